// The main window's part in the trim and crop editors: the menu items that open them on the
// selected row of the job list.

#include <QAction>

#include "app/ui/JobListView.h"
#include "app/ui/MainWindow.h"
#include "editors/CropWindow.h"
#include "editors/EditorJobs.h"
#include "editors/TrimWindow.h"

namespace {

// The job list and its view, as the editors use them.
class TMainWindowJobs : public QObject, public IEditorJobs {
public:
    TMainWindowJobs(TJobList& jobs, TJobListView* view, QObject* parent) : QObject(parent), m_jobs(jobs), m_view(view) {}
    TJobList& Jobs() override { return m_jobs; }
    int SelectedRow() const override { return m_view->SelectedRow(); }
    void SelectRow(int row) override { m_view->SelectRow(row); }
    void RowChanged(int row) override { m_view->Model()->RowChanged(row); }

private:
    TJobList& m_jobs;
    TJobListView* m_view;
};

}  // namespace

void TfrmMain::ConnectEditors() {
    m_editorJobs = new TMainWindowJobs(m_jobs, lvFiles, this);
    for (QAction* a : {Trim1, Trim2}) connect(a, &QAction::triggered, this, &TfrmMain::Trim1Click);
    for (QAction* a : {Crop1, Crop2}) connect(a, &QAction::triggered, this, &TfrmMain::Crop1Click);
}

void TfrmMain::Trim1Click() {
    StopPreview();
    if (!m_frmTrim) m_frmTrim = new TfrmTrim(*m_editorJobs, this);
    m_frmTrim->exec();
}

void TfrmMain::Crop1Click() {
    StopPreview();
    delete m_frmCrop;
    m_frmCrop = new TfrmCrop(*m_editorJobs, this);
    m_frmCrop->exec();
}
