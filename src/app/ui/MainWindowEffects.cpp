// The main window's openers of the watermark and effects dialog and of the file
// information window.

#include <QAction>

#include "app/ui/JobListView.h"
#include "app/ui/MainWindow.h"
#include "effects/ui/WaterMarkWindow.h"
#include "media/ui/FileInfoWindow.h"

void TfrmMain::ConnectEffectsWindows() {
    for (QAction* a : {WaterMark1, WaterMark2}) connect(a, &QAction::triggered, this, &TfrmMain::WaterMark1Click);
    connect(Infomation1, &QAction::triggered, this, &TfrmMain::Infomation1Click);
}

void TfrmMain::WaterMark1Click() {
    // The dialog edits one job: without rows there is nothing to edit, and without a
    // selected row the first row is selected and used.
    if (m_jobs.Count() == 0) return;
    int row = lvFiles->SelectedRow();
    if (row < 0 || row >= m_jobs.Count()) {
        row = 0;
        lvFiles->SelectRow(row);
    }
    // Only one player may have a file open at a time.
    StopPreview();
    delete m_waterMark;
    m_waterMark = new TfrmWaterMark(m_jobs, row, this);
    m_waterMark->exec();
}

void TfrmMain::Infomation1Click() {
    if (!m_fileInfo) m_fileInfo = new TfrmFileInfo(this);
    QString file;
    if (m_jobs.Count() > 0) {
        const int row = lvFiles->SelectedRow();
        file = m_jobs.Row(row >= 0 && row < m_jobs.Count() ? row : 0).Record.SourceFile;
    }
    m_fileInfo->SourceFile = file;
    m_fileInfo->exec();
}
