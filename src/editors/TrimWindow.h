#pragma once
// The trim editor: plays one job's file with the job's effects and crop frame drawn on it,
// lets the user mark the start and the end of the part to convert, and stores the start
// and the length in the job's record ("Ok").

#include <QDialog>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "app/JobRecord.h"
#include "media/PreviewPlayer.h"

class IEditorJobs;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QToolButton;
class TTrackBar;
class TVideoSurfaceWidget;

class TfrmTrim : public QDialog {
    Q_OBJECT
public:
    TfrmTrim(IEditorJobs& jobs, QWidget* parent = nullptr);
    ~TfrmTrim() override;

    TVideoSurfaceWidget* imgPreview = nullptr;
    TTrackBar* trcPreview = nullptr;
    QLabel *lblSourceName = nullptr, *lblPTS = nullptr, *lblLength = nullptr;
    QToolButton *imgbtnPlay = nullptr, *imgbtnpause = nullptr;
    QTabWidget* pageEdit = nullptr;
    QWidget* tabCrop = nullptr;
    QLineEdit *edtStart = nullptr, *edtEnd = nullptr, *edtTrimLength = nullptr;
    QPushButton *btnOk1 = nullptr, *btnOk2 = nullptr, *btnReset = nullptr;
    QPushButton *btnOk = nullptr, *btnCancel = nullptr, *btnDefault = nullptr;
    TPreviewPlayer Player;

    // The marks and the file's duration (microseconds).
    int64_t StartMark() const { return m_start; }
    int64_t EndMark() const { return m_end; }
    int64_t Duration() const { return m_duration; }
    // The length the conversion will take with the current marks (what "Trim Length:" and,
    // after "Ok", the job's "Trimmed Length" show).
    int64_t TrimmedLength() const;
    bool Ended() const { return m_ended.load(); }
    // The row the window works on (-1 before it was shown or for an empty list).
    int Row() const { return m_row; }
    // Pictures the hook has drawn on since the window was made.
    int HookedPictures() const { return m_hooked.load(); }

    // Handlers.
    void FormShow();
    void btnOk1Click();
    void btnOk2Click();
    void btnResetClick();
    void btnDefaultClick() { btnResetClick(); }
    void btnOkClick();
    void btnCancelClick();
    void imgbtnPlayClick();
    void imgbtnpauseClick();
    // A left-button release over the track bar: seek to the bar's position.
    void trcPreviewRelease();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void OpenRow(int row);
    void PlayerFileOpen(int64_t ADuration, int& AScreenWidth, int& AScreenHeight);
    void PlayerPosition(int64_t APTS);
    void PlayerState(TPlayState AState);
    void PlayerHook(Bitmap24& ABitmap);
    void SetSelection(int from, int to);
    void ShowTrimLength();
    void ClearMarks();

    IEditorJobs& m_jobs;
    int m_row = -1;
    int64_t m_start = 0;
    int64_t m_end = 0;
    int64_t m_duration = 0;
    std::atomic<bool> m_ended{false};
    std::atomic<int> m_hooked{0};
    // The record the hook draws with (a copy taken when the file opens; the list cannot
    // change while the window is modal).
    std::mutex m_hookMutex;
    TlvFilesRecord m_hookRecord;
    bool m_filterInstalled = false;
};
