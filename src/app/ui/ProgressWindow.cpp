/*
 * The batch progress dialog. The batch driver's events (FileProgress, FileFinished, FileFailed,
 * BatchEnded, PreviewPicture) update labels and the bar and store the latest frame; a 100 ms timer
 * draws that frame, fitted, into a canvas that TPreviewBox paints. RunModal shows the dialog, runs
 * it, then waits for the driver to stop. Cancel, Escape and the close button pass through reject
 * and FormCloseQuery, which stops the driver; m_closing keeps BatchEnded from closing the dialog a
 * second time during that stop. The On* callbacks pass rows, log lines, pause state and the end of
 * the batch to the owner.
 */
#include "app/ui/ProgressWindow.h"

#include "app/GlobalObject.h"
#include "app/JobList.h"
#include "app/Snapshots.h"
#include "platform/Bitmap24.h"
#include "platform/Dialogs.h"
#include "platform/MainThread.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kWidth = 450;
constexpr int kHeight = 490;
const QColor kBackground = QColor::fromRgb(kPreviewBackground);

// The picture box: paints the canvas that the window keeps for it.
class TPreviewBox : public QWidget {
public:
    // The box holds a reference to the window's canvas, not a copy, so each fill and draw into it
    // shows on the next repaint.
    TPreviewBox(QWidget* parent, const QImage& canvas) : QWidget(parent), m_canvas(canvas) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawImage(0, 0, m_canvas);
    }

private:
    const QImage& m_canvas;
};

// Every label is 15 pixels high; the callers give only position and width.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y, int width) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(x, y, width, 15);
    return label;
}

// The "File:" value has a fixed width that a 50-character path must fit: the font is
// narrowed, and made smaller when narrowing is not enough.
void FitLabelText(QLabel* label, const QFont& base, const QString& text) {
    QFont font = base;
    const int room = label->width() - 2;
    const int advance = QFontMetrics(font).horizontalAdvance(text);
    // The stretch shrinks in proportion but not below 70: room 281 and advance 400 give 281 * 100
    // / 400 = 70.
    if (advance > room) font.setStretch(std::max(70, room * 100 / advance));
    // Then the pixel size drops one step at a time while the text is too wide; starting from 11 it
    // stops at 8.
    for (int pixels = base.pixelSize(); pixels > 8 && QFontMetrics(font).horizontalAdvance(text) > room; --pixels)
        font.setPixelSize(pixels - 1);
    label->setFont(font);
    label->setText(text);
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, int x, int y) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(x, y, 80, 27);
    // Push buttons in a dialog are auto-default, so without this Enter would press Pause or
    // Cancel.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

QRect FitPictureRect(const QRect& box, int width, int height) {
    if (width <= 0 || height <= 0 || box.width() <= 0 || box.height() <= 0) return QRect();
    // Edges as the old canvas had them: right and bottom lie just outside the box.
    int left = box.left(), top = box.top(), right = box.left() + box.width(), bottom = box.top() + box.height();
    const double a = double(width) / box.width();
    const double b = double(height) / box.height();
    if (a >= b) {
        const int c = int(std::lround((box.height() - height / a) / 2));
        top += c;
        bottom -= c;
    } else {
        const int c = int(std::lround((box.width() - width / b) / 2));
        left += c;
        right -= c;
    }
    return QRect(left, top, right - left, bottom - top);
}

QString ShortSourceName(const QString& path) {
    // Paths of up to 50 characters stay whole; a longer one keeps its first 44 characters, "..",
    // and its suffix, so "....mp4" comes to 50.
    if (path.size() < 51) return path;
    const QString suffix = QFileInfo(path).suffix();
    return path.left(44) + QStringLiteral("..") + (suffix.isEmpty() ? QString() : QStringLiteral(".") + suffix);
}

// Starts on the global default settings file; SetSettingsFile can change it before a run.
TfrmProgress::TfrmProgress(QWidget* parent) : QDialog(parent), m_settingsFile(TGlobalObject::DefaultSettingsFile()) {
    setObjectName(QStringLiteral("frmProgress"));
    setWindowTitle(QStringLiteral("Progress"));
    // No minimise or maximise buttons, only the close button.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(kWidth, kHeight);

    // The canvas has the picture box's size, so the box paints it at 0,0 without scaling.
    m_canvas = QImage(389, 210, QImage::Format_RGB32);
    m_canvas.fill(kBackground);
    imgPreview = new TPreviewBox(this, m_canvas);
    imgPreview->setObjectName(QStringLiteral("imgPreview"));
    imgPreview->setGeometry(26, 111, 389, 210);

    lbl1 = MakeLabel(this, "lbl1", QStringLiteral("Current Time:"), 40, 329, 68);
    lblTime = MakeLabel(this, "lblTime", QString(), 110, 329, 100);
    lbl3 = MakeLabel(this, "lbl3", QStringLiteral("File Size:"), 216, 329, 48);
    lblSize = MakeLabel(this, "lblSize", QString(), 266, 329, 150);
    lbl2 = MakeLabel(this, "lbl2", QStringLiteral("Length:"), 67, 346, 41);
    lblLength = MakeLabel(this, "lblLength", QString(), 110, 346, 100);
    lbl4 = MakeLabel(this, "lbl4", QStringLiteral("Progress:"), 214, 346, 50);
    lblProgress = MakeLabel(this, "lblProgress", QString(), 266, 346, 150);
    lbl5 = MakeLabel(this, "lbl5", QStringLiteral("File:"), 84, 364, 24);
    lblOutput = MakeLabel(this, "lblOutput", QString(), 110, 364, 283);
    const QFont small = [this] {
        QFont f = font();
        f.setPixelSize(11);
        return f;
    }();
    for (QLabel* l : {lbl1, lblTime, lbl2, lblLength, lbl3, lblSize, lbl4, lblProgress, lbl5, lblOutput})
        l->setFont(small);
    // A caption ends where the design's ends (just before its value), however wide this
    // platform's font draws it; the texts are right-aligned there.
    for (QLabel* l : {lbl1, lbl2, lbl5, lbl3, lbl4}) {
        const int right = l->x() + l->width();
        // Captions only ever grow leftward, keeping a pixel spare, so they never overlap their
        // values.
        const int width = std::max(l->width(), l->fontMetrics().horizontalAdvance(l->text()) + 1);
        l->setGeometry(right - width, l->y(), width, l->height());
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }

    progbarFile = new QProgressBar(this);
    progbarFile->setObjectName(QStringLiteral("progbarFile"));
    progbarFile->setGeometry(26, 384, 370, 12);
    progbarFile->setRange(0, 100);
    progbarFile->setValue(0);
    progbarFile->setTextVisible(true);
    progbarFile->setAlignment(Qt::AlignCenter);
    progbarFile->setFont(small);

    ckShutDown = new QCheckBox(QStringLiteral("Shut down computer after conversion"), this);
    ckShutDown->setObjectName(QStringLiteral("ckShutDown"));
    ckShutDown->setGeometry(26, 397, 300, 17);
    ckOpen = new QCheckBox(QStringLiteral("Open the output folder after conversion"), this);
    ckOpen->setObjectName(QStringLiteral("ckOpen"));
    ckOpen->setGeometry(26, 414, 300, 17);

    imgbtnSnap = new QToolButton(this);
    imgbtnSnap->setObjectName(QStringLiteral("imgbtnSnap"));
    imgbtnSnap->setGeometry(52, 434, 47, 41);
    imgbtnSnap->setToolTip(QStringLiteral("Save snapshot picture"));
    imgbtnSnap->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    imgbtnSnap->setIconSize(QSize(32, 32));
    imgbtnSnap->setAutoRaise(true);

    btnPause = MakeButton(this, "btnPause", QStringLiteral("Pause"), 112, 445);
    btnResume = MakeButton(this, "btnResume", QStringLiteral("Resume"), 209, 445);
    btnCancel = MakeButton(this, "btnCancel", QStringLiteral("Cancel"), 306, 445);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // The preview is redrawn at most ten times a second, however often the engine delivers frames.
    Timer1->setInterval(100);

    connect(btnPause, &QPushButton::clicked, this, [this] { btnPauseClick(); });
    connect(btnResume, &QPushButton::clicked, this, [this] { btnResumeClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    connect(imgbtnSnap, &QToolButton::clicked, this, [this] { imgbtnSnapClick(); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

TfrmProgress::~TfrmProgress() = default;

void TfrmProgress::SetDriver(TBatchDriver* driver) { m_driver = driver; }
void TfrmProgress::SetJobs(const TJobList* jobs) { m_jobs = jobs; }
void TfrmProgress::SetSettingsFile(const QString& path) { m_settingsFile = path; }

int TfrmProgress::RunModal() {
    FormShow();
    // The final event may have come while the batch was being started (a run of files that
    // all fail at once); there is nothing left to show then.
    if (m_driver ? !m_driver->Running() : m_ended) {
        // FormShow started the timer; it is stopped because exec never runs.
        Timer1->stop();
        m_ended = false;
        return QDialog::Rejected;
    }
    const int result = exec();
    // Cancel returns once the running task has stopped; the final event is on its way, and
    // the batch is over only when it has been handled.
    if (m_driver) MainThread::WaitFor([this] { return !m_driver->Running(); }, std::chrono::seconds(30));
    // Cleared so that the next RunModal without a driver does not see this batch's end.
    m_ended = false;
    return result;
}

void TfrmProgress::FormShow() {
    setFixedSize(kWidth, kHeight);
    for (QLabel* l : {lblTime, lblSize, lblLength, lblProgress, lblOutput}) l->clear();
    // Open folder is ticked again at every showing, while Shut down keeps its last state.
    ckOpen->setChecked(true);
    btnPause->setEnabled(true);
    btnResume->setEnabled(false);
    // A picture of an earlier batch is not shown again.
    m_picture = QImage();
    m_canvas.fill(kBackground);
    imgPreview->update();
    progbarFile->setRange(0, 100);
    progbarFile->setValue(0);
    Timer1->start();
}

int TfrmProgress::TaskCount() const {
    // The driver's own task list wins when it has rows; otherwise the checked jobs are counted.
    if (m_driver && !m_driver->TaskRows().empty()) return int(m_driver->TaskRows().size());
    return m_jobs ? m_jobs->CheckedCount() : 0;
}

void TfrmProgress::FileProgress(int row, int percent, const TProgressInfo& info) {
    // A negative percent or an unknown total leaves the bar where it was.
    if (info.TotalDuration > 0 && percent >= 0) progbarFile->setValue(std::clamp(percent, 0, 100));
    // Integer division truncates: 2,500,000 microseconds shows "2 Second", 1,536,000 bytes "1536
    // kb".
    lblTime->setText(QString::number(info.CurrentDuration / 1000000) + QStringLiteral(" Second"));
    lblLength->setText(QString::number(info.TotalDuration / 1000000) + QStringLiteral(" Second"));
    lblSize->setText(QString::number(info.TotalSize / 1000) + QStringLiteral(" kb"));
    // TaskIndex is zero-based: index 0 of 3 tasks shows "[1/3]".
    lblProgress->setText(QStringLiteral("[%1/%2]").arg(info.TaskIndex + 1).arg(TaskCount()));
    if (m_jobs && row >= 0 && row < m_jobs->Count())
        FitLabelText(lblOutput, lbl5->font(), ShortSourceName(m_jobs->Row(row).Caption));
    // Reports with a negative percent update the labels but do not announce a row change.
    if (percent >= 0 && OnRowChanged) OnRowChanged(row);
}

void TfrmProgress::FileFinished(int row) {
    progbarFile->setValue(100);
    if (OnRowChanged) OnRowChanged(row);
}

void TfrmProgress::FileIncomplete(int row, const QString& warning) {
    (void)warning;  // kept in the row's tooltip and the log
    // For display an incomplete file counts as finished: the bar goes to 100.
    FileFinished(row);
}

void TfrmProgress::FileFailed(int row, const QString& message) {
    (void)message;  // kept in the row's tooltip and the log
    // A row whose task never started shows nothing new.
    const bool shows = m_jobs && row >= 0 && row < m_jobs->Count() && !m_jobs->Row(row).Progress.isEmpty();
    if (shows && OnRowChanged) OnRowChanged(row);
}

void TfrmProgress::LogLine(const QString& line) {
    if (OnLog) OnLog(line);
}

QString BatchProblemsText(const QStringList& lines) {
    // Entries are separated by a blank line.
    return QStringLiteral("Some files were not converted completely:\n\n") + lines.join(QStringLiteral("\n\n"));
}

void TfrmProgress::BatchProblems(const QStringList& lines) {
    // An empty list shows no box at all.
    if (lines.isEmpty()) return;
    CurrentDialogs().MessageBox(BatchProblemsText(lines), QStringLiteral("Warning"), TMsgButtons::OK, TMsgIcon::Warning);
}

void TfrmProgress::BatchEnded() {
    // Read by RunModal when no driver is set.
    m_ended = true;
    Timer1->stop();
    // While Cancel waits for the batch to stop, the Cancel path closes the window itself.
    if (isVisible() && !m_closing) reject();
    // The owner is told even when the dialog is hidden or closing.
    if (OnBatchEnded) OnBatchEnded();
}

void TfrmProgress::PreviewPicture(const Bitmap24& picture) {
    // Delivered on the main thread while the worker waits, so the picture holds still.
    if (picture.Empty()) return;
    // Copied, because the picture may change once the worker goes on.
    m_picture = picture.Image().copy();
}

bool TfrmProgress::OpenFolderWhenDone() const { return ckOpen->isChecked(); }
bool TfrmProgress::ShutDownWhenDone() const { return ckShutDown->isChecked(); }

void TfrmProgress::SetPaused(bool paused) {
    // Exactly one of Pause and Resume is enabled at a time.
    btnPause->setEnabled(!paused);
    btnResume->setEnabled(paused);
    if (OnPausedChanged) OnPausedChanged(paused);
}

void TfrmProgress::btnPauseClick() {
    if (m_driver) m_driver->Pause();
    SetPaused(true);
}

void TfrmProgress::btnResumeClick() {
    if (m_driver) m_driver->Resume();
    SetPaused(false);
}

// QDialog's close handling calls reject, so Cancel and the close button take the same path.
void TfrmProgress::btnCancelClick() { close(); }

// Also reached by Escape; the running task is stopped before the dialog closes.
void TfrmProgress::reject() {
    FormCloseQuery();
    QDialog::reject();
}

void TfrmProgress::FormCloseQuery() {
    // Stop serves engine events, and BatchEnded may call reject in the middle of it; the flag
    // makes that nested call return at once.
    if (m_closing) return;
    m_closing = true;
    Timer1->stop();
    // Waits for the running task; the engine's events are served meanwhile.
    if (m_driver && m_driver->Running()) m_driver->Stop();
    m_closing = false;
}

void TfrmProgress::Timer1Timer() {
    // Before the first picture the canvas keeps its background.
    if (m_picture.isNull() || m_picture.width() <= 0 || m_picture.height() <= 0) return;
    // Refilled first, so the bars beside the fitted picture are background and nothing of a larger
    // earlier picture stays.
    m_canvas.fill(kBackground);
    const QRect target = FitPictureRect(m_canvas.rect(), m_picture.width(), m_picture.height());
    if (!target.isEmpty()) {
        QPainter p(&m_canvas);
        // Smooth scaling when the frame is shrunk into the box.
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, m_picture);
    }
    imgPreview->update();
}

void TfrmProgress::imgbtnSnapClick() {
    if (m_picture.isNull() || m_picture.width() <= 0 || m_picture.height() <= 0) return;
    // The full frame is saved together with the canvas, bars included, as its small version.
    SaveSnapshots(m_settingsFile, CurrentDialogs(), m_picture, m_canvas);
}
