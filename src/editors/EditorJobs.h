#pragma once
// What the trim and crop editors see of the job list: the rows, the selected row, and a
// way to say that a row's texts changed. The main window gives its list view; tests may use
// TJobSelection over a bare job list.

#include "app/JobList.h"

class IEditorJobs {
public:
    virtual ~IEditorJobs() = default;
    virtual TJobList& Jobs() = 0;
    // The selected (and focused) row, -1 when none.
    virtual int SelectedRow() const = 0;
    // Makes a row the selected and focused one.
    virtual void SelectRow(int row) = 0;
    // The texts of a row changed (the list redraws it).
    virtual void RowChanged(int row) = 0;
};

// A job list with a remembered selection and no view.
class TJobSelection : public IEditorJobs {
public:
    explicit TJobSelection(TJobList& jobs, int selected = -1) : m_jobs(jobs), m_selected(selected) {}
    TJobList& Jobs() override { return m_jobs; }
    int SelectedRow() const override { return m_selected; }
    void SelectRow(int row) override { m_selected = row; }
    void RowChanged(int row) override { ++ChangedRows, LastChangedRow = row; }

    int ChangedRows = 0;
    int LastChangedRow = -1;

private:
    TJobList& m_jobs;
    int m_selected;
};

// The row an editor works on: the selected row; with none selected and rows present, row 0
// becomes the selected one. -1 for an empty list.
inline int EditorRow(IEditorJobs& jobs) {
    int row = jobs.SelectedRow();
    if (row >= 0 && row < jobs.Jobs().Count()) return row;
    if (jobs.Jobs().Count() == 0) return -1;
    jobs.SelectRow(0);
    row = jobs.SelectedRow();
    return row >= 0 && row < jobs.Jobs().Count() ? row : -1;
}
