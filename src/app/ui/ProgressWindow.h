#pragma once
// The modal window shown while a batch converts: a live picture of the frames being
// encoded, the time reached, the length, the size written, which task of how many runs,
// the source being converted and a bar for the current file; Pause, Resume and Cancel, the
// two after-conversion choices and a snapshot button. It is the driver's view.

#include <QDialog>
#include <QImage>
#include <QRect>
#include <QString>

#include <functional>

#include "app/BatchDriver.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;
class TJobList;

// The background of the preview box, RGB(166, 202, 240).
inline constexpr unsigned kPreviewBackground = 0xA6CAF0;

// Where a picture of width x height goes inside the box so that it fits without changing its
// shape: the full width with a margin above and below, or the full height with a margin
// left and right (margins rounded). An empty rectangle when the picture has no pixels.
QRect FitPictureRect(const QRect& box, int width, int height);
// The source path as the "File:" label shows it: whole when shorter than 51 characters,
// otherwise its first 44 characters, ".." and its extension (with the dot).
QString ShortSourceName(const QString& path);

// The text of the box that lists a batch's failed and incomplete files ("PATH: reason" lines).
QString BatchProblemsText(const QStringList& lines);

class TfrmProgress : public QDialog, public IBatchView {
    Q_OBJECT
public:
    explicit TfrmProgress(QWidget* parent = nullptr);
    ~TfrmProgress() override;

    void SetDriver(TBatchDriver* driver);  // pause/resume/stop go through it
    void SetJobs(const TJobList* jobs);    // for file names and counts
    // The settings file of the snapshot keys (default: the program's settings file).
    void SetSettingsFile(const QString& path);
    std::function<void(int row)> OnRowChanged;  // a row's "Progress" text changed (main thread)
    std::function<void()> OnBatchEnded;         // after the final event
    std::function<void(const QString&)> OnLog;  // a failure or warning for the log
    // Pause or Resume was pressed here (true: paused), for the main window's own pair.
    std::function<void(bool paused)> OnPausedChanged;
    // Shows the window modally until the batch ends (BatchEnded closes it) or is cancelled.
    // Returns at once when the batch has already ended.
    int RunModal();

    // IBatchView
    void FileProgress(int row, int percent, const TProgressInfo& info) override;
    void FileFinished(int row) override;
    void FileIncomplete(int row, const QString& warning) override;
    void FileFailed(int row, const QString& message) override;
    void LogLine(const QString& line) override;
    // One warning box listing the failed and incomplete files; returns when it is closed.
    void BatchProblems(const QStringList& lines) override;
    void BatchEnded() override;
    void PreviewPicture(const Bitmap24& picture) override;
    bool OpenFolderWhenDone() const override;
    bool ShutDownWhenDone() const override;

    // Handlers.
    void FormShow();
    void btnPauseClick();
    void btnResumeClick();
    void btnCancelClick();
    void Timer1Timer();
    void imgbtnSnapClick();

    // What the preview box shows (its own size) and the newest conversion picture.
    const QImage& PreviewCanvas() const { return m_canvas; }
    const QImage& PreviewWorkPicture() const { return m_picture; }

    QWidget* imgPreview = nullptr;
    QLabel *lbl1 = nullptr, *lblTime = nullptr, *lbl2 = nullptr, *lblLength = nullptr, *lbl3 = nullptr,
           *lblSize = nullptr, *lbl4 = nullptr, *lblProgress = nullptr, *lbl5 = nullptr, *lblOutput = nullptr;
    QProgressBar* progbarFile = nullptr;
    QCheckBox *ckShutDown = nullptr, *ckOpen = nullptr;
    QToolButton* imgbtnSnap = nullptr;
    QPushButton *btnPause = nullptr, *btnResume = nullptr, *btnCancel = nullptr;
    QTimer* Timer1 = nullptr;

public slots:
    // Closing by Cancel, the close button or Escape: stops the batch first.
    void reject() override;

private:
    void FormCloseQuery();
    void SetPaused(bool paused);
    int TaskCount() const;

    TBatchDriver* m_driver = nullptr;
    const TJobList* m_jobs = nullptr;
    QString m_settingsFile;
    QImage m_canvas;   // the preview box's picture
    QImage m_picture;  // the newest picture of the running conversion
    bool m_ended = false;    // the final event came and RunModal has not returned since
    bool m_closing = false;  // inside FormCloseQuery (stopping waits and serves events)
};
