#pragma once
// The crop editor: plays one job's file in a small hidden player, paints every picture
// (with the job's effects and its crop frame) fitted into the preview image, and lets the
// user cut margins off with a rectangle tracker over the preview or with four spin boxes.
// "Ok" stores the margins in source pixels (even), in preview pixels, and the zoom word.

#include <QDialog>
#include <QImage>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "app/JobRecord.h"
#include "media/PreviewPlayer.h"

class IEditorJobs;
class QComboBox;
class QGroupBox;
class QLabel;
class QMouseEvent;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimer;
class QToolButton;
class TCustomRectTracker;
class TRectTracker;
class TTrackBar;
class TVideoSurfaceWidget;

// An image control with its own canvas (a picture of the control's size) that it shows.
class TImageCanvas : public QWidget {
    Q_OBJECT
public:
    explicit TImageCanvas(QWidget* parent = nullptr);
    QImage& Canvas() { return m_canvas; }
    void Fill(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage m_canvas;
};

class TfrmCrop : public QDialog {
    Q_OBJECT
public:
    TfrmCrop(IEditorJobs& jobs, QWidget* parent = nullptr);
    ~TfrmCrop() override;

    TImageCanvas* imgPreview = nullptr;
    TRectTracker* RectTracker = nullptr;  // child of imgPreview: its coordinates are the image's
    TVideoSurfaceWidget* pan1 = nullptr;
    QLabel *lblSourceName = nullptr, *lblPTS = nullptr, *lblLength = nullptr;
    QToolButton *imgbtnPlay = nullptr, *imgbtnpause = nullptr;
    QTabWidget* pageEdit = nullptr;
    QWidget* tabCrop = nullptr;
    QGroupBox* grpCropSize = nullptr;
    QSpinBox *spedUp = nullptr, *spedLeft = nullptr, *spedDown = nullptr, *spedRight = nullptr;
    QPushButton* btnReset = nullptr;
    QComboBox* cmbZoom = nullptr;
    QPushButton *btnOk = nullptr, *btnCancel = nullptr, *btnDefault = nullptr;
    TTrackBar* trcPreview = nullptr;
    QTimer* Timer = nullptr;
    TPreviewPlayer Player;

    // The picture's area in the preview image (where the tracker may go).
    QRect PreviewArea() const { return m_area; }
    QSize VideoSize() const { return QSize(m_videoWidth, m_videoHeight); }
    int64_t Duration() const { return m_duration; }
    bool PausedMark() const { return m_paused.load(); }
    bool StoppedMark() const { return m_stopped.load(); }
    int Row() const { return m_row; }
    // The newest hooked picture (a copy).
    QImage PreviewBitmap() const;
    int HookedPictures() const { return m_hooked.load(); }

    // Handlers.
    void FormShow();
    void RectTrackerMouseDown();
    void RectTrackerMouseMove();
    void spedUpChange() { VerticalChange(true); }
    void spedDownChange() { VerticalChange(false); }
    void spedLeftChange() { HorizontalChange(true); }
    void spedRightChange() { HorizontalChange(false); }
    void btnResetClick();
    void btnDefaultClick() { btnResetClick(); }
    void btnOkClick();
    void btnCancelClick();
    void imgbtnPlayClick();
    void imgbtnpauseClick();
    void TimerTimer();
    void trcPreviewChange();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void FormCreate();
    void OpenRow(int row);
    void PlayerFileOpen(int64_t ADuration);
    void PlayerPosition(int64_t APTS);
    void PlayerState(TPlayState AState);
    void PlayerHook(Bitmap24& ABitmap);
    void VerticalChange(bool upChanged);
    void HorizontalChange(bool leftChanged);
    void SetSpin(QSpinBox* box, int value);
    void NoVideo();

    IEditorJobs& m_jobs;
    int m_row = -1;
    bool m_opened = false;  // the row's file opened in the player
    QRect m_area;
    int m_maxWidth = 0, m_maxHeight = 0;
    int m_videoWidth = 0, m_videoHeight = 0;
    int m_pressLeft = 0, m_pressTop = 0;
    int m_up = 0, m_down = 0, m_left = 0, m_right = 0;
    bool m_dragging = false;
    std::atomic<bool> m_paused{true};
    std::atomic<bool> m_stopped{true};
    bool m_settingTrack = false;
    int64_t m_duration = 0;
    mutable std::mutex m_previewMutex;
    QImage m_preview;
    std::atomic<int> m_hooked{0};
    std::mutex m_hookMutex;
    TlvFilesRecord m_hookRecord;
    double m_scaledTop = 0, m_scaledBottom = 0, m_scaledLeft = 0, m_scaledRight = 0;
};
