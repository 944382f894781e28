/*
 * Runs the trim dialog. Each show made by the application takes the editor's row, opens that job's
 * file in the preview player and loads the record's trim into the start and end marks. The
 * player's callbacks fill in the duration, the time label and the end-of-file state, and its
 * picture hook draws the job's effects and crop frame from a copy of the record. An
 * application-wide event filter turns releases on the track bar into seeks, and Ok stores the
 * result of TrimFromMarks in the record; done stops the player and removes the filter.
 */
#include "editors/TrimWindow.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>

#include "editors/EditorJobs.h"
#include "editors/EditorTexts.h"
#include "editors/TrimMarks.h"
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
constexpr int kAnyFrame = 4;  // seek flag: land on any picture, not only key pictures

QLineEdit* MakeTimeBox(const QString& name, const QRect& rect, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setGeometry(rect);
    edit->setEnabled(false);  // display only
    return edit;
}

}  // namespace

TfrmTrim::TfrmTrim(IEditorJobs& jobs, QWidget* parent) : QDialog(parent), m_jobs(jobs) {
    setObjectName(QStringLiteral("frmTrim"));
    setWindowTitle(QStringLiteral("Trim"));
    setModal(true);
    QFont small = font();
    small.setPointSize(8);
    setFont(small);
    setFixedSize(kWidth, kHeight);

    imgPreview = new TVideoSurfaceWidget(this);
    imgPreview->setObjectName(QStringLiteral("imgPreview"));
    imgPreview->setGeometry(10, 10, 372, 260);
    imgPreview->setAutoFillBackground(true);

    trcPreview = new TTrackBar(this);
    trcPreview->setObjectName(QStringLiteral("trcPreview"));
    trcPreview->setGeometry(10, 275, 372, 25);

    imgbtnPlay = new QToolButton(this);
    imgbtnPlay->setObjectName(QStringLiteral("imgbtnPlay"));
    imgbtnPlay->setToolTip(QStringLiteral("play"));
    imgbtnPlay->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    imgbtnPlay->setGeometry(10, 305, 28, 24);
    imgbtnpause = new QToolButton(this);
    imgbtnpause->setObjectName(QStringLiteral("imgbtnpause"));
    imgbtnpause->setToolTip(QStringLiteral("pause"));
    imgbtnpause->setIcon(style()->standardIcon(QStyle::SP_MediaPause));
    imgbtnpause->setGeometry(42, 305, 28, 24);

    lblPTS = PlacedLabel(QString(), QRect(80, 305, 150, 24), this, QStringLiteral("lblPTS"));
    lblLength = PlacedLabel(QString(), QRect(232, 305, 150, 24), this, QStringLiteral("lblLength"));
    PlacedLabel(QStringLiteral("Source Name:"), QRect(10, 340, 80, 20), this);
    lblSourceName = PlacedLabel(QString(), QRect(92, 340, kSourceNameWidth, 20), this, QStringLiteral("lblSourceName"));

    pageEdit = new QTabWidget(this);
    pageEdit->setObjectName(QStringLiteral("pageEdit"));
    pageEdit->setGeometry(392, 10, 213, 320);
    tabCrop = new QWidget;
    tabCrop->setObjectName(QStringLiteral("tabCrop"));
    pageEdit->addTab(tabCrop, QStringLiteral("Trim"));

    PlacedLabel(QStringLiteral("Set Start Time:"), QRect(10, 12, 190, 18), tabCrop);
    edtStart = MakeTimeBox(QStringLiteral("edtStart"), QRect(10, 32, 100, 22), tabCrop);
    PlacedLabel(QStringLiteral("(HH:MM:SS)"), QRect(115, 34, 80, 18), tabCrop);
    btnOk1 = PlacedButton(QStringLiteral("&Ok"), QStringLiteral("btnOk1"), QRect(10, 58, 75, 24), tabCrop);
    PlacedLabel(QStringLiteral("Set End Time:"), QRect(10, 94, 190, 18), tabCrop);
    edtEnd = MakeTimeBox(QStringLiteral("edtEnd"), QRect(10, 114, 100, 22), tabCrop);
    PlacedLabel(QStringLiteral("(HH:MM:SS)"), QRect(115, 116, 80, 18), tabCrop);
    btnOk2 = PlacedButton(QStringLiteral("&Ok"), QStringLiteral("btnOk2"), QRect(10, 140, 75, 24), tabCrop);
    PlacedLabel(QStringLiteral("Trim Length:"), QRect(10, 176, 190, 18), tabCrop);
    edtTrimLength = MakeTimeBox(QStringLiteral("edtTrimLength"), QRect(10, 196, 100, 22), tabCrop);
    PlacedLabel(QStringLiteral("(HH:MM:SS)"), QRect(115, 198, 80, 18), tabCrop);
    btnReset = PlacedButton(QStringLiteral("&Reset"), QStringLiteral("btnReset"), QRect(10, 236, 75, 24), tabCrop);

    btnOk = PlacedButton(QStringLiteral("Ok"), QStringLiteral("btnOk"), QRect(362, 395, 75, 26), this);
    btnCancel = PlacedButton(QStringLiteral("Cancel"), QStringLiteral("btnCancel"), QRect(446, 395, 75, 26), this);
    btnDefault = PlacedButton(QStringLiteral("&Default"), QStringLiteral("btnDefault"), QRect(530, 395, 75, 26), this);
    // With auto-default off, none of the three becomes the button Enter presses when it takes
    // focus.
    btnOk->setAutoDefault(false);
    btnCancel->setAutoDefault(false);
    btnDefault->setAutoDefault(false);

    connect(btnOk1, &QPushButton::clicked, this, &TfrmTrim::btnOk1Click);
    connect(btnOk2, &QPushButton::clicked, this, &TfrmTrim::btnOk2Click);
    connect(btnReset, &QPushButton::clicked, this, &TfrmTrim::btnResetClick);
    connect(btnDefault, &QPushButton::clicked, this, &TfrmTrim::btnDefaultClick);
    connect(btnOk, &QPushButton::clicked, this, &TfrmTrim::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmTrim::btnCancelClick);
    connect(imgbtnPlay, &QToolButton::clicked, this, &TfrmTrim::imgbtnPlayClick);
    connect(imgbtnpause, &QToolButton::clicked, this, &TfrmTrim::imgbtnpauseClick);

    Player.SetHook(true);
    Player.OnFileOpen = [this](TCustomPlayer*, int64_t duration, int, int, int& sw, int& sh) {
        PlayerFileOpen(duration, sw, sh);
    };
    Player.OnPosition = [this](TCustomPlayer*, int64_t pts) { PlayerPosition(pts); };
    Player.OnState = [this](TCustomPlayer*, TPlayState state) { PlayerState(state); };
    Player.OnHook = [this](TCustomPlayer*, Bitmap24& picture, int64_t) { PlayerHook(picture); };
    FormCreate();
}

TfrmTrim::~TfrmTrim() {
    // This covers a window destroyed without done having run, which otherwise removes the filter.
    if (m_filterInstalled) qApp->removeEventFilter(this);
    Player.Stop(true);
    // The player is stopped first, then the callbacks are cleared so none of them reaches the
    // window being destroyed.
    Player.OnFileOpen = nullptr;
    Player.OnPosition = nullptr;
    Player.OnState = nullptr;
    Player.OnHook = nullptr;
}

void TfrmTrim::FormCreate() {
    if (!Player.AVLibLoaded()) Player.LoadAVLib(Paths::LibAVFolder());
}

void TfrmTrim::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous shows come from the window system (e.g. restoring the window). Only the
    // application's own show reloads the row, so the marks survive the others.
    if (!event->spontaneous()) FormShow();
}

void TfrmTrim::FormShow() {
    resize(kWidth, kHeight);
    if (parentWidget()) setStyleSheet(parentWidget()->window()->styleSheet());
    // The boxes are disabled, so the light base and black text are set for the disabled group as
    // well as the normal one.
    QPalette light = edtTrimLength->palette();
    light.setColor(QPalette::Base, palette().color(QPalette::Light));
    light.setColor(QPalette::Disabled, QPalette::Base, palette().color(QPalette::Light));
    light.setColor(QPalette::Text, Qt::black);
    light.setColor(QPalette::Disabled, QPalette::Text, Qt::black);
    edtTrimLength->setPalette(light);
    lblSourceName->clear();
    lblPTS->clear();
    lblLength->clear();
    if (!m_filterInstalled) {
        qApp->installEventFilter(this);
        m_filterInstalled = true;
    }
    m_row = EditorRow(m_jobs);
    // A negative row opens nothing, and the marks keep their values.
    if (m_row >= 0) OpenRow(m_row);
}

void TfrmTrim::ClearMarks() {
    // Nothing of an earlier showing may reach this job's record through "Ok".
    m_start = 0;
    m_end = 0;
    m_duration = 0;
    edtStart->clear();
    edtEnd->clear();
    edtTrimLength->clear();
    SetSelection(0, 0);
    imgbtnPlay->setEnabled(false);
    imgbtnpause->setEnabled(false);
}

void TfrmTrim::OpenRow(int row) {
    // Without the AV library nothing can play, so the marks are cleared rather than left over from
    // an earlier showing.
    if (!Player.AVLibLoaded() && !Player.LoadAVLib(Paths::LibAVFolder())) {
        ClearMarks();
        return;
    }
    const TJobRow& job = m_jobs.Jobs().Row(row);
    {
        std::lock_guard<std::mutex> lock(m_hookMutex);
        m_hookRecord = job.Record;
    }
    // m_ended is cleared so the hook draws again after an earlier end of file.
    m_ended = false;
    if (!Player.Open(job.Caption, imgPreview, false)) {
        ClearMarks();
        return;
    }
    const TlvFilesRecord& rec = job.Record;
    ShowSourceName(*lblSourceName, rec.SourceFile, kSourceNameWidth);
    // A negative TrimStart keeps m_start as it is. The end is start plus length when a length is
    // stored (2 s + 3 s = 5 s), and otherwise m_duration.
    if (rec.TrimStart >= 0) m_start = rec.TrimStart;
    m_end = rec.TrimDuration > 0 ? rec.TrimStart + rec.TrimDuration : m_duration;
    imgbtnPlay->setEnabled(false);
    imgbtnpause->setEnabled(true);
    edtStart->setText(TrimTimeText(m_start));
    edtEnd->setText(TrimTimeText(m_end));
    ShowTrimLength();
    if (m_duration > 0) {
        // After PlayerFileOpen the bar's maximum equals its width, one step per pixel. Multiplying
        // before dividing keeps the fraction: max 372, start 5 s and duration 20 s give 372 *
        // 5,000,000 / 20,000,000 = 93.
        const int64_t max = trcPreview->maximum();
        SetSelection(int(max * m_start / m_duration), int(max * m_end / m_duration));
    }
}

int64_t TfrmTrim::TrimmedLength() const {
    // The stored values come first, then the length the batch driver takes from them: start 8 s
    // and end 3 s in a 10 s file give a stored length of 0 and a converted length of 2 s.
    const TTrimChoice choice = TrimFromMarks(m_start, m_end, m_duration);
    return ConvertedLength(choice.Start, choice.Duration, m_duration);
}

void TfrmTrim::ShowTrimLength() { edtTrimLength->setText(TrimTimeText(TrimmedLength())); }

void TfrmTrim::SetSelection(int from, int to) {
    trcPreview->SetSelStart(from);
    trcPreview->SetSelEnd(to);
}

void TfrmTrim::PlayerFileOpen(int64_t ADuration, int& AScreenWidth, int& AScreenHeight) {
    // The player draws at the preview's size. Opening a file resets both marks to 0 and the boxes
    // to zero times.
    AScreenWidth = imgPreview->width();
    AScreenHeight = imgPreview->height();
    m_duration = ADuration;
    edtStart->setText(QStringLiteral("00:00:00"));
    edtEnd->setText(QStringLiteral("00:00:00"));
    edtTrimLength->setText(QStringLiteral("00:00:00"));
    m_start = 0;
    m_end = 0;
    lblLength->setText(QStringLiteral("Duration:    ") + TrimTimeText(m_duration));
    lblPTS->setText(QStringLiteral("0.0"));
    trcPreview->setSingleStep(1);
    trcPreview->setPageStep(1);
    trcPreview->setTickPosition(QSlider::NoTicks);
    // One bar step per pixel of the bar's width; the slider is hidden when the file reports no
    // duration.
    trcPreview->setMaximum(trcPreview->width());
    SetSelection(0, 0);
    trcPreview->SetSliderVisible(m_duration > 0);
    trcPreview->setValue(0);
    trcPreview->setEnabled(true);
}

void TfrmTrim::PlayerPosition(int64_t APTS) { lblPTS->setText(QStringLiteral("Time:    ") + TrimTimeText(APTS)); }

bool TfrmTrim::eventFilter(QObject* watched, QEvent* event) {
    // The filter sees every event of the application. Only a left-button release on a widget of
    // this window named trcPreview, in any letter case, seeks, and the event then goes on as
    // QDialog::eventFilter decides.
    if (event->type() == QEvent::MouseButtonRelease && watched->isWidgetType()) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        auto* widget = static_cast<QWidget*>(watched);
        if (mouse->button() == Qt::LeftButton && widget->window() == this &&
            widget->objectName().compare(QStringLiteral("trcPreview"), Qt::CaseInsensitive) == 0)
            trcPreviewRelease();
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmTrim::trcPreviewRelease() {
    // This guards the division. For example, value 186 of 372 in a 20 s file seeks to 10 s, with
    // flags 0 rather than kAnyFrame.
    if (trcPreview->maximum() <= 0) return;
    const double target = double(trcPreview->value()) / trcPreview->maximum() * double(m_duration);
    Player.Seek(0, false, int64_t(target));
}

void TfrmTrim::btnOk1Click() {
    const int64_t pos = Player.Position();
    // A position of 0 or less is ignored, so the mark keeps its value. The selection follows the
    // bar's value, not the player's time.
    if (pos <= 0) return;
    m_start = pos;
    edtStart->setText(TrimTimeText(m_start));
    ShowTrimLength();
    trcPreview->SetSelStart(trcPreview->value());
}

void TfrmTrim::btnOk2Click() {
    const int64_t pos = Player.Position();
    // The end may land before the start; TrimFromMarks then converts from the start to the end of
    // the file.
    if (pos <= 0) return;
    m_end = pos;
    edtEnd->setText(TrimTimeText(m_end));
    ShowTrimLength();
    trcPreview->SetSelEnd(trcPreview->value());
}

void TfrmTrim::btnResetClick() {
    m_start = 0;
    m_end = m_duration;
    edtStart->setText(QStringLiteral("00:00:00"));
    edtEnd->setText(TrimTimeText(m_duration));
    ShowTrimLength();
    SetSelection(0, trcPreview->maximum());
}

void TfrmTrim::btnOkClick() {
    // The row is checked against the list again. The record gets the pair from TrimFromMarks even
    // when it is not Valid, which is then (0, 0).
    if (m_row >= 0 && m_row < m_jobs.Jobs().Count()) {
        TJobRow& job = m_jobs.Jobs().Row(m_row);
        TlvFilesRecord& rec = job.Record;
        const TTrimChoice choice = TrimFromMarks(m_start, m_end, m_duration);
        rec.TrimStart = choice.Start;
        rec.TrimDuration = choice.Duration;
        if (choice.Valid) {
            // The column shows what the conversion will really take.
            job.TrimmedLength = QString::number(ConvertedLength(choice.Start, choice.Duration, m_duration) / 1000000);
            m_jobs.RowChanged(m_row);
        }
    }
    accept();
}

void TfrmTrim::btnCancelClick() { reject(); }

void TfrmTrim::imgbtnPlayClick() {
    Player.Resume();
    // Playing again turns the hook's drawing and the bar back on; both were turned off at the end
    // of the file.
    m_ended = false;
    imgbtnPlay->setEnabled(false);
    imgbtnpause->setEnabled(true);
    trcPreview->setEnabled(true);
}

void TfrmTrim::imgbtnpauseClick() {
    Player.Pause();
    imgbtnpause->setEnabled(false);
    imgbtnPlay->setEnabled(true);
}

void TfrmTrim::PlayerState(TPlayState AState) {
    // Only the end of the file is handled. The player is rewound to 0 on any picture and paused,
    // the hook stops drawing, and the selection is cleared and the bar disabled, while m_start and
    // m_end keep their values.
    if (AState != psEnd) return;
    trcPreview->setValue(0);
    Player.Seek(kAnyFrame, false, 0);
    Player.Pause();
    m_ended = true;
    imgbtnPlay->setEnabled(true);
    imgbtnpause->setEnabled(false);
    SetSelection(0, 0);
    trcPreview->setEnabled(false);
    lblPTS->setText(QStringLiteral("00:00:00"));
    lblLength->setText(QStringLiteral("00:00:00"));
}

void TfrmTrim::PlayerHook(Bitmap24& ABitmap) {
    if (m_ended.load()) return;
    TlvFilesRecord rec;
    {
        std::lock_guard<std::mutex> lock(m_hookMutex);
        rec = m_hookRecord;
    }
    // DrawCropFrame needs the canvas lock held. If the watermark image cannot be read,
    // ApplyFrameEffects leaves the picture as it was and returns false, which is not checked here,
    // so the crop frame is still drawn.
    Bitmap24::CanvasLock canvas(ABitmap);
    ApplyFrameEffects(ABitmap, rec.Effects());
    DrawCropFrame(ABitmap, rec);
    ++m_hooked;
}

void TfrmTrim::done(int result) {
    // The filter is removed here and the flag cleared, so the next FormShow installs it again.
    Player.Stop(false);
    if (m_filterInstalled) {
        qApp->removeEventFilter(this);
        m_filterInstalled = false;
    }
    QDialog::done(result);
}
