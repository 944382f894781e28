// The main window's preview group: the player on pan1, Play, Pause, Stop and snapshot, the
// position bar, the time labels, the volume bar and "Mute".

#include "app/ui/PreviewPane.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QSlider>
#include <QToolButton>

#include <cmath>
#include <functional>
#include <optional>

#include "app/Snapshots.h"
#include "app/SettingsKeys.h"
#include "app/ui/JobListView.h"
#include "app/ui/MainWindow.h"
#include "media/ui/TrackBar.h"
#include "engine/MediaLib.h"
#include "media/PreviewPlayer.h"
#include "media/ui/VideoSurfaceWidget.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Shell.h"

namespace {

const QString kZeroTime = QStringLiteral("00:00:00");

// The selection of the position bar (always 0..0 here) and its thumb.
void SetBarSelectionAndThumb(QSlider* bar, std::optional<bool> thumbVisible) {
    auto* track = qobject_cast<TTrackBar*>(bar);
    if (!track) return;
    track->SetSelStart(0);
    track->SetSelEnd(0);
    if (thumbVisible) track->SetSliderVisible(*thumbVisible);
}

// Calls a function for every mouse button release a widget gets, before the widget itself
// handles it (the place the bar shows at that moment is the one the user chose).
class TMouseUpFilter : public QObject {
public:
    TMouseUpFilter(QObject* parent, std::function<void(QMouseEvent*)> onRelease)
        : QObject(parent), m_onRelease(std::move(onRelease)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) m_onRelease(static_cast<QMouseEvent*>(event));
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(QMouseEvent*)> m_onRelease;
};

}  // namespace

QString PreviewLengthText(int64_t microseconds) {
    int64_t seconds = std::llround(double(microseconds) / 1000000.0);
    if (seconds < 0) seconds = 0;
    return QString::asprintf("%lld:%.2d:%.2d", static_cast<long long>(seconds / 3600), int(seconds / 60 % 60),
                             int(seconds % 60));
}

QString PreviewTimeText(int64_t t) {
    const int64_t h = t / 3600000000LL;
    const int64_t m = t / 60000000LL % 60;
    const int64_t s = t / 1000000LL % 60;
    const int64_t ms = t % 1000000LL * 1000 / 1000000LL;
    return QString::asprintf("%.2d:%.2d:%.2d.%.3d", int(h), int(m), int(s), int(ms));
}

// ---------------------------------------------------------------------------- set-up

void TfrmMain::CreatePreview() {
    Player = std::make_unique<TPreviewPlayer>();
    Player->SetHook(true);
    Player->SetTriggerEventInMainThread(true);
    // The hook stays switched on, but the main window leaves every picture as it is: no
    // handler is bound, so the pictures reach the screen untouched.
    Player->OnFileOpen = [this](TCustomPlayer* sender, int64_t duration, int fw, int fh, int& sw, int& sh) {
        PlayerFileOpen(sender, duration, fw, fh, sw, sh);
    };
    Player->OnPosition = [this](TCustomPlayer* sender, int64_t pts) { PlayerPosition(sender, pts); };
    Player->OnState = [this](TCustomPlayer* sender, TPlayState state) { PlayerState(sender, state); };

    Screen = new TVideoSurfaceWidget(pan1);
    Screen->setObjectName(QStringLiteral("Screen"));
    Screen->setGeometry(0, 0, pan1->width(), pan1->height());
    Screen->hide();

    trcPreview->setSingleStep(1);
    trcPreview->setRange(0, trcPreview->width());
    trcVolume->setRange(0, 128);

    connect(imgbtnPlay, &QToolButton::clicked, this, &TfrmMain::imgbtnPlayClick);
    connect(imgbtnPAuse, &QToolButton::clicked, this, &TfrmMain::imgbtnPauseClick);
    connect(imgbtnStop, &QToolButton::clicked, this, &TfrmMain::imgbtnStopClick);
    connect(imgbtnSnap, &QToolButton::clicked, this, &TfrmMain::imgbtnSnapClick);
    connect(ckMute, &QCheckBox::clicked, this, &TfrmMain::ckMuteClick);
    connect(trcVolume, &QSlider::valueChanged, this, &TfrmMain::trcVolumeChange);
    trcVolume->installEventFilter(new TMouseUpFilter(trcVolume, [this](QMouseEvent*) { trcVolumeMouseUp(); }));
    trcPreview->installEventFilter(new TMouseUpFilter(trcPreview, [this](QMouseEvent* event) {
        if (event->button() == Qt::LeftButton && trcPreview->rect().contains(event->position().toPoint()))
            trcPreviewMouseUp();
    }));
}

void TfrmMain::ClosePreview() {
    if (!Player) return;
    Player->OnFileOpen = nullptr;
    Player->OnPosition = nullptr;
    Player->OnState = nullptr;
    Player->Stop(true);
}

void TfrmMain::SetPreviewButtons(TPreviewStep step) {
    switch (step) {
        case TPreviewStep::Shown:
        case TPreviewStep::Stopped:
            imgbtnPlay->setEnabled(true);
            imgbtnPAuse->setEnabled(false);
            imgbtnStop->setEnabled(false);
            imgbtnSnap->setEnabled(false);
            trcPreview->setEnabled(false);
            break;
        case TPreviewStep::Opened:
            imgbtnPlay->setEnabled(false);
            imgbtnPAuse->setEnabled(true);
            imgbtnStop->setEnabled(true);
            imgbtnSnap->setEnabled(true);
            trcPreview->setEnabled(true);
            break;
        case TPreviewStep::Paused:
            imgbtnPlay->setEnabled(true);
            imgbtnPAuse->setEnabled(false);
            imgbtnStop->setEnabled(true);
            imgbtnSnap->setEnabled(true);
            break;
        case TPreviewStep::Resumed:
            imgbtnPlay->setEnabled(false);
            imgbtnPAuse->setEnabled(true);
            imgbtnSnap->setEnabled(true);
            break;
    }
}

void TfrmMain::ResetPreviewBar() {
    trcPreview->setValue(0);
    SetBarSelectionAndThumb(trcPreview, std::nullopt);
    trcPreview->setEnabled(false);
    lblTime->setText(kZeroTime);
    lblPTS->setText(kZeroTime);
}

// ---------------------------------------------------------------------------- buttons

void TfrmMain::PreviewRow(int row) {
    if (row < 0 || row >= m_jobs.Count()) return;
    if (lvFiles->SelectedRow() != row) lvFiles->SelectRow(row);
    emit PreviewRequested(row);
    imgbtnPlayClick();
}

void TfrmMain::StopPreview() { imgbtnStopClick(); }

void TfrmMain::imgbtnPlayClick() {
    if (m_previewPaused) {
        m_previewPaused = false;
        m_previewStopped = false;
        SetPreviewButtons(TPreviewStep::Resumed);
        Player->Resume();
        return;
    }
    if (!Player->AVLibLoaded() && !Player->LoadAVLib(Paths::LibAVFolder())) {
        mmoLog->appendPlainText(QString::fromStdString(Player->LastErrMsg()));
        return;
    }
    m_screenPanel = pan1;
    if (m_jobs.Count() == 0) {
        // Add opens the dialog and plays the first file it brought.
        PlayAfterAdd = true;
        btnAddClick();
        return;
    }
    int row = lvFiles->SelectedRow();
    if (row < 0) {
        row = 0;
        lvFiles->SelectRow(row);
        lvFiles->setFocus();
    }
    Screen->Clear();
    Screen->show();
    // A file the player cannot open is reported by the player (its log); the pane still
    // counts as playing, so Stop resets it.
    Player->Open(m_jobs.Row(row).Caption, Screen, false);
    m_previewStopped = false;
    m_previewPaused = false;
    trcPreview->setEnabled(true);
    SetPreviewButtons(TPreviewStep::Opened);
}

void TfrmMain::imgbtnPauseClick() {
    if (m_previewPaused) return;
    Player->Pause();
    m_previewPaused = true;
    m_previewStopped = false;
    SetPreviewButtons(TPreviewStep::Paused);
}

void TfrmMain::imgbtnStopClick() {
    if (m_previewStopped) return;
    Player->Stop(true);
    m_previewStopped = true;
    m_previewPaused = false;
    SetPreviewButtons(TPreviewStep::Stopped);
    ResetPreviewBar();
    // The grey panel shows again.
    Screen->Clear();
    Screen->hide();
    pan1->repaint();
}

// ---------------------------------------------------------------------------- player events

void TfrmMain::PlayerFileOpen(TCustomPlayer*, int64_t ADuration, int AFrameWidth, int AFrameHeight, int& AScreenWidth,
                              int& AScreenHeight) {
    QString description = QString::fromStdString(Player->Probe().GetFormatInfo());
    while (description.endsWith('\n') || description.endsWith('\r')) description.chop(1);
    if (!description.isEmpty()) mmoLog->appendPlainText(description);
    mmoLog->appendPlainText(QString::asprintf("duration: %f, frame size: %dx%d", double(ADuration) / 1000000.0,
                                              AFrameWidth, AFrameHeight));
    if (m_screenPanel) {
        AScreenWidth = m_screenPanel->width();
        AScreenHeight = m_screenPanel->height();
    }
    m_previewDuration = ADuration;
    lblPTS->setText(PreviewLengthText(ADuration));
    // Setting the bar never seeks: only a release of the mouse over it does.
    trcPreview->setSingleStep(1);
    trcPreview->setMaximum(trcPreview->width());
    // A file without a length has nothing to seek in: its bar shows no thumb.
    SetBarSelectionAndThumb(trcPreview, ADuration != 0);
    trcPreview->setValue(0);
}

void TfrmMain::PlayerPosition(TCustomPlayer*, int64_t APTS) {
    // Reports still on their way when the pane stopped (the rewind after the end) leave the
    // stopped labels alone.
    if (m_previewStopped) return;
    lblTime->setText(PreviewTimeText(APTS));
}

void TfrmMain::PlayerState(TCustomPlayer*, TPlayState AState) {
    if (AState != psEnd) return;
    // Back to the first picture, paused; the pane counts as stopped, so Play opens the file
    // again. Paused before the seek, so that the seek brings its picture and nothing plays
    // on from there before the pause would take hold.
    trcPreview->setValue(0);
    Player->Pause();
    Player->Seek(AVSEEK_FLAG_ANY, false, 0);
    m_previewPaused = false;
    m_previewStopped = true;
    SetPreviewButtons(TPreviewStep::Stopped);
    ResetPreviewBar();
}

// ---------------------------------------------------------------------------- bars and boxes

void TfrmMain::trcPreviewMouseUp() {
    if (!trcPreview->isEnabled() || trcPreview->maximum() <= 0 || m_previewDuration <= 0) return;
    const double part = double(trcPreview->value()) / double(trcPreview->maximum());
    Player->Seek(0, false, static_cast<int64_t>(std::trunc(part * double(m_previewDuration))));
}

void TfrmMain::trcVolumeChange() { Player->SetAudioVolume(trcVolume->value()); }

void TfrmMain::trcVolumeMouseUp() {
    IniFile(SettingsFile()).WriteInteger(kSettingsSection, kKeyVolume, trcVolume->value());
}

void TfrmMain::ckMuteClick() {
    const bool mute = ckMute->isChecked();
    Player->SetMute(mute);
    IniFile(SettingsFile()).WriteInteger(kSettingsSection, kKeyMute, mute ? 1 : 0);
}

// ---------------------------------------------------------------------------- snapshot

void TfrmMain::imgbtnSnapClick() {
    QImage full;
    {
        Bitmap24& frame = Player->CurrentFrame();
        if (frame.Width() <= 0) return;
        Bitmap24::CanvasLock lock(frame);
        full = frame.Image().copy();
    }
    // The picture as the panel shows it: its proportions kept, black bars beside it.
    imgPreview->resize(pan1->size());
    const QImage small = FitIntoBox(full, pan1->size());
    imgPreview->setPixmap(QPixmap::fromImage(small));
    // The files get names no earlier snapshot has; the user is told where they went.
    QString folder;
    SaveSnapshots(SettingsFile(), CurrentDialogs(), full, small, &folder);
    CurrentShell().OpenFolder(folder);
}
