/*
 * Runs a modal crop editor over one job of the shared job list. OpenRow opens the job's source in
 * the preview player and restores its saved margins. The player's hook draws the job's effects and
 * crop frame on each picture and publishes a copy under m_previewMutex. A 100 ms timer paints that
 * copy fitted into the preview canvas. The margins m_up, m_down, m_left and m_right are in preview
 * pixels and are kept equal to the four spin boxes and to the tracker's distance from m_area's
 * edges. Dragging writes the spin boxes, and the spin boxes move the tracker. Ok writes the
 * margins back, and done() stops the player for both Ok and Cancel.
 */
#include "editors/CropWindow.h"

#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <cmath>

#include "editors/EditorJobs.h"
#include "editors/EditorTexts.h"
#include "editors/RectTracker.h"
#include "effects/FrameEffects.h"
#include "media/ui/PlacedControls.h"
#include "media/ui/TrackBar.h"
#include "media/ui/VideoSurfaceWidget.h"
#include "platform/Bitmap24.h"
#include "platform/Paths.h"

namespace {

constexpr int kWidth = 615;
constexpr int kHeight = 435;
constexpr int kSourceNameWidth = 510;  // the name label, reaching the window's right margin
const QColor kPreviewGround(166, 202, 240);

// Buttons that Enter in a spin box does not press.
QPushButton* MakeButton(const QString& text, const QString& name, const QRect& rect, QWidget* parent) {
    QPushButton* button = PlacedButton(text, name, rect, parent);
    button->setAutoDefault(false);
    return button;
}

// The range is wide so the box itself never clamps. The Change handlers catch negative values and
// reset them to zero.
QSpinBox* MakeSpin(const QString& name, const QRect& rect, QWidget* parent) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(name);
    box->setGeometry(rect);
    box->setRange(-1000000, 1000000);  // no limits of its own
    box->setSingleStep(1);
    return box;
}

// Margins in source pixels: rounded half to even, then down to an even number.
int32_t EvenPixels(double value) { return int32_t(2 * (int64_t(std::nearbyint(value)) / 2)); }

}  // namespace

// ---------------------------------------------------------------------------- TImageCanvas

TImageCanvas::TImageCanvas(QWidget* parent) : QWidget(parent) {}

// Paints the whole canvas, not just the picture area, so nothing of the previous file's picture
// stays around the new one.
void TImageCanvas::Fill(const QColor& color) {
    m_canvas.fill(color);
    update();
}

// The canvas is null until the first resize. On a real size change the old content is kept at the
// top-left and any new area is white. An equal size returns early, so the painted picture is not
// thrown away.
void TImageCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_canvas.size() == size()) return;
    QImage canvas(size(), QImage::Format_RGB32);
    canvas.fill(Qt::white);
    if (!m_canvas.isNull()) {
        QPainter p(&canvas);
        p.drawImage(0, 0, m_canvas);
    }
    m_canvas = canvas;
}

// Draws unscaled at the origin. resizeEvent keeps the canvas at the widget's size, so it covers
// the control exactly.
void TImageCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, m_canvas);
}

// ---------------------------------------------------------------------------- TfrmCrop

TfrmCrop::TfrmCrop(IEditorJobs& jobs, QWidget* parent) : QDialog(parent), m_jobs(jobs) {
    setObjectName(QStringLiteral("frmCrop"));
    setWindowTitle(QStringLiteral("Crop"));
    setModal(true);
    QFont small = font();
    small.setPointSize(8);
    setFont(small);
    setFixedSize(kWidth, kHeight);

    // The player's own screen, covered by the page control: the user sees the pictures in
    // the preview image instead.
    pan1 = new TVideoSurfaceWidget(this);
    pan1->setObjectName(QStringLiteral("pan1"));
    pan1->setGeometry(420, 60, 33, 41);

    imgPreview = new TImageCanvas(this);
    imgPreview->setObjectName(QStringLiteral("imgPreview"));
    imgPreview->setGeometry(10, 10, 370, 253);
    RectTracker = new TRectTracker(imgPreview);
    RectTracker->setObjectName(QStringLiteral("RectTracker"));
    RectTracker->OnMouseDown = [this](TCustomRectTracker*, QMouseEvent*) { RectTrackerMouseDown(); };
    RectTracker->OnMouseMove = [this](TCustomRectTracker*, QMouseEvent*) { RectTrackerMouseMove(); };

    trcPreview = new TTrackBar(this);
    trcPreview->setObjectName(QStringLiteral("trcPreview"));
    trcPreview->setGeometry(10, 268, 370, 25);
    trcPreview->setTickPosition(QSlider::NoTicks);

    imgbtnPlay = new QToolButton(this);
    imgbtnPlay->setObjectName(QStringLiteral("imgbtnPlay"));
    imgbtnPlay->setToolTip(QStringLiteral("play"));
    imgbtnPlay->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    imgbtnPlay->setGeometry(10, 300, 28, 24);
    imgbtnpause = new QToolButton(this);
    imgbtnpause->setObjectName(QStringLiteral("imgbtnpause"));
    imgbtnpause->setToolTip(QStringLiteral("pause"));
    imgbtnpause->setIcon(style()->standardIcon(QStyle::SP_MediaPause));
    imgbtnpause->setGeometry(42, 300, 28, 24);
    PlacedLabel(QStringLiteral("Time:"), QRect(80, 300, 40, 24), this);
    lblPTS = PlacedLabel(QString(), QRect(120, 300, 90, 24), this, QStringLiteral("lblPTS"));
    PlacedLabel(QStringLiteral("Length:"), QRect(215, 300, 45, 24), this);
    lblLength = PlacedLabel(QString(), QRect(260, 300, 120, 24), this, QStringLiteral("lblLength"));
    PlacedLabel(QStringLiteral("Source File:"), QRect(10, 340, 80, 20), this);
    lblSourceName = PlacedLabel(QString(), QRect(92, 340, kSourceNameWidth, 20), this, QStringLiteral("lblSourceName"));

    pageEdit = new QTabWidget(this);
    pageEdit->setObjectName(QStringLiteral("pageEdit"));
    pageEdit->setGeometry(392, 10, 213, 320);
    tabCrop = new QWidget;
    tabCrop->setObjectName(QStringLiteral("tabCrop"));
    pageEdit->addTab(tabCrop, QStringLiteral("Crop"));
    // pan1 lies inside the page control's rectangle and was created earlier, so raising the page
    // control hides it.
    pageEdit->raise();

    grpCropSize = new QGroupBox(QStringLiteral("Crop Size"), tabCrop);
    grpCropSize->setObjectName(QStringLiteral("grpCropSize"));
    grpCropSize->setGeometry(8, 10, 190, 190);
    PlacedLabel(QStringLiteral("Up"), QRect(12, 28, 50, 20), grpCropSize);
    spedUp = MakeSpin(QStringLiteral("spedUp"), QRect(70, 26, 100, 22), grpCropSize);
    PlacedLabel(QStringLiteral("Left"), QRect(12, 60, 50, 20), grpCropSize);
    spedLeft = MakeSpin(QStringLiteral("spedLeft"), QRect(70, 58, 100, 22), grpCropSize);
    PlacedLabel(QStringLiteral("Down"), QRect(12, 92, 50, 20), grpCropSize);
    spedDown = MakeSpin(QStringLiteral("spedDown"), QRect(70, 90, 100, 22), grpCropSize);
    PlacedLabel(QStringLiteral("Right"), QRect(12, 124, 50, 20), grpCropSize);
    spedRight = MakeSpin(QStringLiteral("spedRight"), QRect(70, 122, 100, 22), grpCropSize);
    btnReset = MakeButton(QStringLiteral("Reset"), QStringLiteral("btnReset"), QRect(70, 154, 75, 24), grpCropSize);
    cmbZoom = new QComboBox(tabCrop);
    cmbZoom->setObjectName(QStringLiteral("cmbZoom"));
    cmbZoom->addItems({QStringLiteral("Full screen"), QStringLiteral("Letterbox")});
    cmbZoom->setGeometry(8, 210, 190, 22);
    // Hidden, yet OpenRow sets its index from the record and btnOkClick reads it back, so the
    // record's zoom word passes through unchanged.
    cmbZoom->hide();

    btnOk = MakeButton(QStringLiteral("Ok"), QStringLiteral("btnOk"), QRect(362, 395, 75, 26), this);
    btnCancel = MakeButton(QStringLiteral("Cancel"), QStringLiteral("btnCancel"), QRect(446, 395, 75, 26), this);
    // Default runs the same reset as the Reset button.
    btnDefault = MakeButton(QStringLiteral("&Default"), QStringLiteral("btnDefault"), QRect(530, 395, 75, 26), this);

    Timer = new QTimer(this);
    Timer->setInterval(100);

    // These fire on user edits and also on the setValue calls in RectTrackerMouseMove. SetSpin
    // suppresses them where a handler must not run.
    connect(spedUp, &QSpinBox::valueChanged, this, &TfrmCrop::spedUpChange);
    connect(spedDown, &QSpinBox::valueChanged, this, &TfrmCrop::spedDownChange);
    connect(spedLeft, &QSpinBox::valueChanged, this, &TfrmCrop::spedLeftChange);
    connect(spedRight, &QSpinBox::valueChanged, this, &TfrmCrop::spedRightChange);
    connect(btnReset, &QPushButton::clicked, this, &TfrmCrop::btnResetClick);
    connect(btnDefault, &QPushButton::clicked, this, &TfrmCrop::btnDefaultClick);
    connect(btnOk, &QPushButton::clicked, this, &TfrmCrop::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmCrop::btnCancelClick);
    connect(imgbtnPlay, &QToolButton::clicked, this, &TfrmCrop::imgbtnPlayClick);
    connect(imgbtnpause, &QToolButton::clicked, this, &TfrmCrop::imgbtnpauseClick);
    connect(trcPreview, &QSlider::valueChanged, this, &TfrmCrop::trcPreviewChange);
    connect(Timer, &QTimer::timeout, this, &TfrmCrop::TimerTimer);

    Player.SetHook(true);
    // The size arguments of the open callback are ignored. The window takes its sizes from the
    // probe in OpenRow instead.
    Player.OnFileOpen = [this](TCustomPlayer*, int64_t duration, int, int, int&, int&) { PlayerFileOpen(duration); };
    Player.OnPosition = [this](TCustomPlayer*, int64_t pts) { PlayerPosition(pts); };
    Player.OnState = [this](TCustomPlayer*, TPlayState state) { PlayerState(state); };
    Player.OnHook = [this](TCustomPlayer*, Bitmap24& picture, int64_t) { PlayerHook(picture); };
    FormCreate();
}

// Callbacks are cleared after the stop so that no later callback refers to this dialog.
TfrmCrop::~TfrmCrop() {
    Player.Stop(true);
    Player.OnFileOpen = nullptr;
    Player.OnPosition = nullptr;
    Player.OnState = nullptr;
    Player.OnHook = nullptr;
}

void TfrmCrop::FormCreate() {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // OpenRow repeats this check before opening, so the player is loaded on either path.
    if (!Player.AVLibLoaded()) Player.LoadAVLib(Paths::LibAVFolder());
}

void TfrmCrop::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only shows asked for by the application reload the row. A spontaneous show from the window
    // system, such as un-minimising, keeps the current state.
    if (!event->spontaneous()) FormShow();
}

// The handlers are not run for this change. The previous block state is restored rather than
// simply unblocking, so a box that was already blocked stays blocked.
void TfrmCrop::SetSpin(QSpinBox* box, int value) {
    const bool blocked = box->blockSignals(true);
    box->setValue(value);
    box->blockSignals(blocked);
}

void TfrmCrop::FormShow() {
    resize(kWidth, kHeight);
    // Takes the style of the parent's top window, so the dialog looks like the main window.
    if (parentWidget()) setStyleSheet(parentWidget()->window()->styleSheet());
    lblSourceName->clear();
    lblPTS->clear();
    lblLength->clear();
    // Until OpenRow succeeds the marks say paused and stopped, so the hook discards every picture.
    m_paused = true;
    m_stopped = true;
    m_settingTrack = false;
    // EditorRow may itself select row 0 when nothing is selected. It yields -1 for an empty list,
    // and then nothing is opened.
    m_row = EditorRow(m_jobs);
    if (m_row >= 0) OpenRow(m_row);
    for (QSpinBox* box : {spedUp, spedLeft, spedDown, spedRight})
        if (auto* edit = box->findChild<QLineEdit*>()) edit->setReadOnly(true);
    RectTracker->update();
    Timer->start();
}

// Zeroes the boxes through SetSpin so the Change handlers do not move a tracker that has no area.
void TfrmCrop::NoVideo() {
    RectTracker->hide();
    RectTracker->setEnabled(false);
    for (QSpinBox* box : {spedUp, spedLeft, spedDown, spedRight}) {
        box->setEnabled(false);
        SetSpin(box, 0);
    }
    m_up = m_down = m_left = m_right = 0;
}

void TfrmCrop::OpenRow(int row) {
    const TlvFilesRecord& rec = m_jobs.Jobs().Row(row).Record;
    {
        std::lock_guard<std::mutex> lock(m_hookMutex);
        // The hook reads this snapshot under the same mutex, so the effects and frame it draws
        // belong to the opened row.
        m_hookRecord = rec;
    }
    // "full" and "lbox" have their entries; "orig" and "cent" name entries the list lacks.
    if (rec.Zoom == QLatin1String("lbox"))
        cmbZoom->setCurrentIndex(1);
    else if (rec.Zoom == QLatin1String("orig") || rec.Zoom == QLatin1String("cent"))
        cmbZoom->setCurrentIndex(-1);
    else
        cmbZoom->setCurrentIndex(0);
    imgPreview->Fill(kPreviewGround);

    if (!Player.AVLibLoaded()) Player.LoadAVLib(Paths::LibAVFolder());
    // btnOkClick checks this: a file that failed to open leaves the record untouched.
    m_opened = Player.Open(rec.SourceFile, pan1, false);
    if (!m_opened) {
        imgbtnPlay->setEnabled(false);
        imgbtnpause->setEnabled(false);
        // Nothing of the file is known: no margins, no sizes, no length.
        NoVideo();
        // Every size is cleared, so the scaling in btnOkClick and the tracker handlers work from
        // zero.
        m_area = QRect();
        m_maxWidth = m_maxHeight = 0;
        m_videoWidth = m_videoHeight = 0;
        m_duration = 0;
        return;
    }
    // Playback starts on open, so Play is disabled and Pause is enabled.
    m_paused = false;
    m_stopped = false;
    imgbtnPlay->setEnabled(false);
    imgbtnpause->setEnabled(true);

    TAVProbe& probe = Player.Probe();
    if (probe.VideoStreamCount() < 1) {
        NoVideo();
        m_videoWidth = m_videoHeight = 0;
    } else {
        TVideoStreamInfo info;
        probe.GetVideoStreamInfo(probe.FirstVideoStream(), info);
        m_videoWidth = info.Width;
        m_videoHeight = info.Height;
        // The current picture only gives the size here: a black picture of that size marks
        // the preview area until the timer paints the first hooked picture (a picture the
        // player has queued but not filled yet would show as green noise).
        QSize frameSize;
        {
            Bitmap24& frame = Player.CurrentFrame();
            Bitmap24::CanvasLock lock(frame);
            frameSize = frame.Image().size();
        }
        QRect area;
        // When the frame has no size yet, area stays empty, both maxima are zero, and btnOkClick
        // then stores the margins unscaled.
        if (!frameSize.isEmpty()) {
            QImage black(frameSize, QImage::Format_RGB32);
            black.fill(Qt::black);
            QPainter painter(&imgPreview->Canvas());
            // PaintFitted returns the drawn rectangle shrunk by one pixel on each side. For
            // example, 720x576 fitted into 370x253 is drawn at 27,0 with size 316x253, so the area
            // is 28,1 with size 314x251.
            area = PaintFitted(painter, imgPreview->rect(), black);
        }
        imgPreview->update();
        m_area = area;
        m_maxWidth = area.width();
        m_maxHeight = area.height();
        // The edit margins are in preview pixels. They are set with signals blocked so
        // VerticalChange and HorizontalChange do not move the tracker before m_area and the
        // remembered margins are in place.
        SetSpin(spedUp, rec.CropEditTop);
        SetSpin(spedDown, rec.CropEditBottom);
        SetSpin(spedLeft, rec.CropEditLeft);
        SetSpin(spedRight, rec.CropEditRight);
        m_up = rec.CropEditTop;
        m_down = rec.CropEditBottom;
        m_left = rec.CropEditLeft;
        m_right = rec.CropEditRight;
        // The tracker is the area less the margins. With area 28,1 314x251, left 10 and right 20,
        // it gets x 38 and width 284.
        RectTracker->setGeometry(m_area.left() + m_left, m_area.top() + m_up, m_area.width() - m_right - m_left,
                                 m_area.height() - m_down - m_up);
        // These are the anchors RectTrackerMouseMove uses when the tracker runs past the right or
        // bottom edge.
        m_pressLeft = RectTracker->x();
        m_pressTop = RectTracker->y();
        RectTracker->setEnabled(true);
        RectTracker->show();
        for (QSpinBox* box : {spedUp, spedLeft, spedDown, spedRight}) box->setEnabled(true);
    }
    ShowSourceName(*lblSourceName, rec.SourceFile, kSourceNameWidth);
    TFileStreamInfo fileInfo;
    // PlayerFileOpen overwrites this with the clock form if it runs afterwards.
    if (probe.GetFileStreamInfo(fileInfo)) lblLength->setText(SecondsText(fileInfo.Duration));
    probe.Close();
}

// The copy is taken under the lock. QImage shares its data implicitly, so this costs no pixel
// copy.
QImage TfrmCrop::PreviewBitmap() const {
    std::lock_guard<std::mutex> lock(m_previewMutex);
    return m_preview;
}

// Records where a drag starts. The move handler rebuilds the tracker from this point when it
// overruns the area.
void TfrmCrop::RectTrackerMouseDown() {
    m_pressTop = RectTracker->y();
    m_pressLeft = RectTracker->x();
}

void TfrmCrop::RectTrackerMouseMove() {
    // While this is set, the spin box writes below reach the Change handlers, which return at once
    // instead of moving the tracker again.
    m_dragging = true;
    TRectTracker* t = RectTracker;
    // The inner rectangle's edges (right and bottom exclusive).
    auto innerLeft = [t] { return t->x() + 2; };
    auto innerTop = [t] { return t->y() + 2; };
    auto innerRight = [t] { return t->x() + t->width() - 2; };
    auto innerBottom = [t] { return t->y() + t->height() - 2; };
    const int pl = m_area.left(), pt = m_area.top();

    if (innerLeft() < pl + 3) t->move(pl + spedLeft->value(), t->y());
    // This holds once the tracker's y is at or above the area's top. For example, with the top at
    // 1 any y of 1 or less snaps back to 1.
    if (innerTop() < pt + 3) t->move(t->x(), pt);
    // Overrunning both the right and bottom edges rebuilds the tracker from the press anchor to
    // the area's far corner. With pl 28, m_maxWidth 314 and anchor x 38, the width becomes 304.
    if (innerRight() - pl > m_maxWidth && innerBottom() - pt > m_maxHeight) {
        t->setGeometry(m_pressLeft, m_pressTop, m_maxWidth + pl - m_pressLeft, m_maxHeight + pt - m_pressTop);
    }
    if (innerRight() - pl > m_maxWidth) t->setGeometry(m_pressLeft, t->y(), m_maxWidth + pl - m_pressLeft, t->height());
    if (innerBottom() - pt > m_maxHeight)
        t->setGeometry(t->x(), m_pressTop, t->width(), m_maxHeight + pt - m_pressTop);

    const int top = t->y(), left = t->x(), w = t->width(), h = t->height();
    // The margins are the tracker's distances from the area's edges, never below zero. Tracker
    // 38,11 284x231 in area 28,1 314x251 gives up 10, down 10, left 10 and right 20.
    m_up = std::max(0, top - pt);
    m_down = std::max(0, m_area.height() + pt - h - top);
    m_left = std::max(0, left - pl);
    m_right = std::max(0, m_area.width() + pl - w - left);
    spedUp->setValue(m_up);
    spedDown->setValue(m_down);
    spedLeft->setValue(m_left);
    spedRight->setValue(m_right);
    m_dragging = false;
}

// The box already holds its new value here, while m_up and m_down still hold the previous ones.
// That is what lets an increase be recognised and undone.
void TfrmCrop::VerticalChange(bool upChanged) {
    if (m_dragging) return;
    QSpinBox* changed = upChanged ? spedUp : spedDown;
    const int remembered = upChanged ? m_up : m_down;
    if (RectTracker->height() <= TCustomRectTracker::kMinSize && changed->value() >= remembered) {
        // A tracker this small may only grow.
        SetSpin(changed, remembered);
        m_up = spedUp->value();
        m_down = spedDown->value();
        return;
    }
    // The box range allows negatives, so a step below zero is put back to zero without re-entering
    // this handler.
    if (changed->value() < 0) SetSpin(changed, 0);
    const int top = m_area.top() + spedUp->value();
    // With area top 1, height 251, up 10 and down 10, the tracker gets top 11 and height 231.
    const int height = m_area.height() + m_area.top() - spedDown->value() - top;
    RectTracker->setGeometry(RectTracker->x(), top, RectTracker->width(), height);
    m_up = spedUp->value();
    m_down = spedDown->value();
    // The anchor follows the new top, so a later drag past the bottom rebuilds from here.
    m_pressTop = m_up + m_area.top();
}

// Mirrors VerticalChange for the left and right margins and the tracker's width.
void TfrmCrop::HorizontalChange(bool leftChanged) {
    if (m_dragging) return;
    QSpinBox* changed = leftChanged ? spedLeft : spedRight;
    const int remembered = leftChanged ? m_left : m_right;
    if (RectTracker->width() <= TCustomRectTracker::kMinSize && changed->value() >= remembered) {
        SetSpin(changed, remembered);
        m_left = spedLeft->value();
        m_right = spedRight->value();
        return;
    }
    if (changed->value() < 0) SetSpin(changed, 0);
    const int left = m_area.left() + spedLeft->value();
    const int width = m_area.width() + m_area.left() - spedRight->value() - left;
    RectTracker->setGeometry(left, RectTracker->y(), width, RectTracker->height());
    m_left = spedLeft->value();
    m_right = spedRight->value();
    m_pressLeft = m_left + m_area.left();
}

// The tracker covers the whole picture area again, and the drag anchors return to its corner.
void TfrmCrop::btnResetClick() {
    for (QSpinBox* box : {spedUp, spedLeft, spedDown, spedRight}) SetSpin(box, 0);
    m_up = m_down = m_left = m_right = 0;
    RectTracker->setGeometry(m_area);
    m_pressLeft = m_area.left();
    m_pressTop = m_area.top();
}

void TfrmCrop::btnOkClick() {
    // A file that did not open showed nothing to crop: the job keeps the crop it had.
    if (m_opened && m_row >= 0 && m_row < m_jobs.Jobs().Count()) {
        TlvFilesRecord& rec = m_jobs.Jobs().Row(m_row).Record;
        // CropEdit values stay in preview pixels, for OpenRow to restore the tracker. The Crop
        // values below are in source pixels.
        rec.CropEditTop = spedUp->value();
        rec.CropEditLeft = spedLeft->value();
        rec.CropEditBottom = spedDown->value();
        rec.CropEditRight = spedRight->value();
        m_scaledTop = spedUp->value();
        m_scaledBottom = spedDown->value();
        m_scaledLeft = spedLeft->value();
        m_scaledRight = spedRight->value();
        // Scaling is skipped when the sizes match, or when there is no picture area, which also
        // avoids a division by zero.
        if (m_videoHeight != m_maxHeight && m_maxHeight > 0) {
            m_scaledTop = m_scaledTop * m_videoHeight / m_maxHeight;
            m_scaledBottom = m_scaledBottom * m_videoHeight / m_maxHeight;
        }
        if (m_videoWidth != m_maxWidth && m_maxWidth > 0) {
            m_scaledLeft = m_scaledLeft * m_videoWidth / m_maxWidth;
            m_scaledRight = m_scaledRight * m_videoWidth / m_maxWidth;
        }
        // For a video 720 wide shown 314 wide, a left margin of 10 scales to about 22.93. That
        // rounds to 23, then goes down to the even value 22.
        rec.CropTop = EvenPixels(m_scaledTop);
        rec.CropBottom = EvenPixels(m_scaledBottom);
        rec.CropLeft = EvenPixels(m_scaledLeft);
        rec.CropRight = EvenPixels(m_scaledRight);
        // An index of -1, set for orig or cent, matches neither branch, so the record keeps its
        // zoom word.
        if (cmbZoom->currentIndex() == 0)
            rec.Zoom = QStringLiteral("full");
        else if (cmbZoom->currentIndex() == 1)
            rec.Zoom = QStringLiteral("lbox");
    }
    accept();
}

void TfrmCrop::btnCancelClick() { reject(); }

// A paused player resumes. A stopped one reopens the row's file. If the reopen fails, both buttons
// are disabled. In any other state the click does nothing.
void TfrmCrop::imgbtnPlayClick() {
    if (m_paused.load()) {
        Player.Resume();
        m_paused = false;
        m_stopped = false;
        imgbtnPlay->setEnabled(false);
        imgbtnpause->setEnabled(true);
    } else if (m_stopped.load()) {
        if (m_row >= 0 && m_row < m_jobs.Jobs().Count() &&
            Player.Open(m_jobs.Jobs().Row(m_row).Record.SourceFile, pan1, false)) {
            m_paused = false;
            m_stopped = false;
            imgbtnPlay->setEnabled(false);
            imgbtnpause->setEnabled(true);
        } else {
            imgbtnPlay->setEnabled(false);
            imgbtnpause->setEnabled(false);
        }
    }
}

void TfrmCrop::imgbtnpauseClick() {
    // The marks are set before pausing, so the hook stops publishing pictures straight away.
    m_paused = true;
    m_stopped = false;
    Player.Pause();
    imgbtnPlay->setEnabled(true);
    imgbtnpause->setEnabled(false);
}

void TfrmCrop::PlayerFileOpen(int64_t ADuration) {
    m_duration = ADuration;
    lblLength->setText(ClockText(ADuration));
    lblPTS->setText(QStringLiteral("0.0"));
    // This guard keeps the setMaximum and setValue calls below from seeking through
    // trcPreviewChange.
    m_settingTrack = true;
    trcPreview->setPageStep(5);
    trcPreview->setTickPosition(QSlider::NoTicks);
    // The maximum equals the bar's pixel width, giving one step per pixel.
    trcPreview->setMaximum(trcPreview->width());
    trcPreview->SetSelStart(0);
    trcPreview->SetSelEnd(0);
    trcPreview->SetSliderVisible(ADuration > 0);
    trcPreview->setValue(0);
    m_settingTrack = false;
}

void TfrmCrop::PlayerPosition(int64_t APTS) { lblPTS->setText(ClockText(APTS)); }

// Seeks to value divided by maximum times the duration. With a duration of 60,000,000 µs, maximum
// 370 and value 185, it seeks to 30,000,000 µs. A position that comes to 0 in integer arithmetic,
// such as value 0, does not seek.
void TfrmCrop::trcPreviewChange() {
    if (m_settingTrack) return;
    if (QGuiApplication::mouseButtons() & Qt::LeftButton) return;  // a drag does not seek
    const int64_t max = trcPreview->maximum();
    if (max <= 0) return;
    if (m_duration * trcPreview->value() / max > 0)
        Player.Seek(0, false, int64_t(double(trcPreview->value()) / double(max) * double(m_duration)));
}

void TfrmCrop::PlayerState(TPlayState AState) {
    if (AState == psPause) {
        m_paused = true;
        m_stopped = false;
        imgbtnPlay->setEnabled(true);
        imgbtnpause->setEnabled(false);
    } else if (AState == psEnd) {
        imgbtnPlay->setEnabled(true);
        imgbtnpause->setEnabled(false);
        m_stopped = true;
        Player.Seek(0, false, 0);
        Player.Pause();
    }
}

void TfrmCrop::PlayerHook(Bitmap24& ABitmap) {
    // While paused or stopped no picture is published, so the timer keeps repainting the last one.
    if (m_paused.load() || m_stopped.load()) return;
    TlvFilesRecord rec;
    {
        std::lock_guard<std::mutex> lock(m_hookMutex);
        rec = m_hookRecord;
    }
    {
        // Effects and the crop frame are drawn onto the player's own picture while its canvas is
        // locked.
        Bitmap24::CanvasLock canvas(ABitmap);
        ApplyFrameEffects(ABitmap, rec.Effects());
        DrawCropFrame(ABitmap, rec);
    }
    // A deep copy is taken, so the published image does not depend on the player's buffer.
    QImage copy = ABitmap.Image().copy();
    {
        std::lock_guard<std::mutex> lock(m_previewMutex);
        m_preview = std::move(copy);
    }
    // Counts the pictures published.
    ++m_hooked;
}

void TfrmCrop::TimerTimer() {
    const QImage picture = PreviewBitmap();
    // Before the first hooked picture nothing is painted, so the black placeholder from OpenRow
    // stays.
    if (picture.isNull()) return;
    QPainter painter(&imgPreview->Canvas());
    PaintFitted(painter, imgPreview->rect(), picture);
    painter.end();
    imgPreview->update();
}

// Ok and Cancel both end here through accept and reject. Clearing the preview keeps a stale
// picture from being painted on the next show.
void TfrmCrop::done(int result) {
    Player.Stop(true);
    {
        std::lock_guard<std::mutex> lock(m_previewMutex);
        m_preview = QImage();
    }
    Player.OnPosition = nullptr;
    Player.OnState = nullptr;
    Player.OnHook = nullptr;
    m_stopped = true;
    Timer->stop();
    QDialog::done(result);
}
