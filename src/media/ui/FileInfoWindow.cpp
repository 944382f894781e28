/*
 * Builds the file information dialog with fixed pixel placement and fills it in each time it is
 * shown. Every showing clears all fields, then probes SourceFile through the window's own engine.
 * The container probe gives the name, duration and format, and a task added to the engine supplies
 * an input probe for the facts of the first video and audio streams. The engine's tasks are
 * cleared before each new probe, when the dialog finishes and when it is destroyed. A file without
 * a video stream leaves the window empty.
 */
#include "media/ui/FileInfoWindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

#include "engine/EngineOptions.h"
#include "engine/MediaEngine.h"
#include "media/AVProbe.h"
#include "media/ui/PlacedControls.h"
#include "platform/Paths.h"

namespace {

constexpr int kWidth = 420;
constexpr int kHeight = 460;
constexpr int kNameWidth = 310;     // the name label as designed
constexpr int kCutNameWidth = 270;  // ... and while it shows a cut name

// One read-only box in the tooltip colour with its label in front.
QLineEdit* MakeBox(const QString& label, const QString& name, int y, QWidget* parent) {
    // The label sits 4 pixels lower than the 22-pixel box, so its text lines up with the text in
    // the box.
    PlacedLabel(label, QRect(16, y + 4, 110, 16), parent);
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setGeometry(130, y, 240, 22);
    edit->setReadOnly(true);
    // A style sheet of the box's own: the skins are style sheets, which a palette would not
    // get past.
    const QPalette palette = QApplication::palette();
    edit->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; }")
                            .arg(palette.color(QPalette::ToolTipBase).name(), palette.color(QPalette::ToolTipText).name()));
    return edit;
}

}  // namespace

TfrmFileInfo::TfrmFileInfo(QWidget* parent) : QDialog(parent), m_engine(std::make_unique<TMediaEngine>()) {
    setObjectName(QStringLiteral("frmFileInfo"));
    setWindowTitle(QStringLiteral("File infomation"));
    // Every child created below inherits this 8-point font.
    QFont small = font();
    small.setPointSize(8);
    setFont(small);
    setFixedSize(kWidth, kHeight);

    PlacedLabel(QStringLiteral("File Name:"), QRect(16, 16, 70, 16), this);
    // FormShow narrows this label for a cut name and widens it back to kNameWidth on each showing.
    lblSourceName = PlacedLabel(QString(), QRect(90, 16, kNameWidth, 16), this);
    lblSourceName->setObjectName(QStringLiteral("lblSourceName"));
    PlacedLabel(QStringLiteral("Duration:"), QRect(16, 40, 70, 16), this);
    lblFileLength = PlacedLabel(QString(), QRect(90, 40, 310, 16), this);
    lblFileLength->setObjectName(QStringLiteral("lblFileLength"));

    grpbx1 = new QGroupBox(QStringLiteral("Video "), this);
    grpbx1->setObjectName(QStringLiteral("grpbx1"));
    grpbx1->setGeometry(12, 68, 396, 172);
    edtFormat = MakeBox(QStringLiteral("Format:"), QStringLiteral("edtFormat"), 24, grpbx1);
    edtResloution = MakeBox(QStringLiteral("Resloution:"), QStringLiteral("edtResloution"), 54, grpbx1);
    edtBitRate = MakeBox(QStringLiteral("Bit Rate:"), QStringLiteral("edtBitRate"), 84, grpbx1);
    edtFrameRate = MakeBox(QStringLiteral("Frame Rate:"), QStringLiteral("edtFrameRate"), 114, grpbx1);
    edtTotalFrame = MakeBox(QStringLiteral("Total Frame:"), QStringLiteral("edtTotalFrame"), 144, grpbx1);

    grpbx2 = new QGroupBox(QStringLiteral("Audio"), this);
    grpbx2->setObjectName(QStringLiteral("grpbx2"));
    grpbx2->setGeometry(12, 248, 396, 146);
    edtAudioForamt = MakeBox(QStringLiteral("Format:"), QStringLiteral("edtAudioForamt"), 24, grpbx2);
    edtAudioBitRate = MakeBox(QStringLiteral("Bit Rate:"), QStringLiteral("edtAudioBitRate"), 54, grpbx2);
    edtSampleRate = MakeBox(QStringLiteral("Sample Rate:"), QStringLiteral("edtSampleRate"), 84, grpbx2);
    edtChannel = MakeBox(QStringLiteral("Channel:"), QStringLiteral("edtChannel"), 114, grpbx2);

    btn1 = new QPushButton(QStringLiteral("&Ok"), this);
    btn1->setObjectName(QStringLiteral("btn1"));
    btn1->setGeometry(170, 412, 80, 28);
    btn1->setDefault(true);
    connect(btn1, &QPushButton::clicked, this, &TfrmFileInfo::btn1Click);
}

TfrmFileInfo::~TfrmFileInfo() { m_engine->ClearTasks(); }

void TfrmFileInfo::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

// done runs for Ok, Esc and the close button alike, so the engine's tasks are cleared however the
// dialog ends.
void TfrmFileInfo::done(int result) {
    FormCloseQuery();
    QDialog::done(result);
}

void TfrmFileInfo::btn1Click() { accept(); }

void TfrmFileInfo::FormCloseQuery() { m_engine->ClearTasks(); }

// Example: a 60-character name ending in ".mkv" becomes its first 40 characters followed by
// "...mkv  ". A name without an extension ends in ".." and two blanks.
QString TfrmFileInfo::NameText(const QString& name) {
    if (name.size() < 46) return name;
    const QString suffix = QFileInfo(name).suffix();
    return name.left(40) + ".." + (suffix.isEmpty() ? QString() : "." + suffix) + "  ";
}

// Example: 83456789 becomes "83.456 Second", and 5000 becomes "0.005 Second", because the
// milliseconds are padded to three digits.
QString TfrmFileInfo::DurationText(int64_t us) {
    return QStringLiteral("%1.%2 Second").arg(us / 1000000).arg((us / 1000) % 1000, 3, 10, QLatin1Char('0'));
}

// Example: for a description containing "Audio: mp3, 44100 Hz", the text between "Audio: " and the
// comma is "mp3", and its first word is returned.
QString TfrmFileInfo::AudioFormatText(const QString& description) {
    const int at = description.indexOf(QStringLiteral("Audio:"));
    if (at < 0) return QString();
    const QString rest = description.mid(at);
    const int comma = rest.indexOf(',');
    const int start = 7;  // past "Audio: "
    // No comma, or a comma inside "Audio: " itself, leaves no name to show.
    if (comma < start) return QString();
    // This library generation follows the codec name with its profile and tag
    // ("aac (LC) (mp4a / 0x6134706D)"); the box shows the name alone.
    return rest.mid(start, comma - start).section(QLatin1Char(' '), 0, 0);
}

void TfrmFileInfo::ClearBoxes() {
    for (QLineEdit* box : {edtFormat, edtResloution, edtBitRate, edtFrameRate, edtTotalFrame, edtAudioForamt,
                           edtAudioBitRate, edtSampleRate, edtChannel})
        box->clear();
}

void TfrmFileInfo::FormShow() {
    // Undoes a narrowed name label left over from the previous showing.
    setFixedSize(kWidth, kHeight);
    lblSourceName->clear();
    lblSourceName->resize(kNameWidth, lblSourceName->height());
    lblFileLength->clear();
    ClearBoxes();
    // An empty SourceFile, or a library that cannot be loaded, leaves the window cleared.
    if (SourceFile.isEmpty()) return;
    if (!m_engine->LoadAVLib(Paths::LibAVFolder())) return;

    // Drops the task of an earlier showing before a new one is added for this file.
    m_engine->ClearTasks();
    TInputOptions options;
    options.FileName = SourceFile;
    const int task = m_engine->AddTask(SourceFile, &options);
    TAVProbe& probe = m_engine->AVProbe();
    probe.LoadFile(SourceFile);
    // Returns before anything is shown, so an audio-only file shows neither its name nor its audio
    // facts.
    if (probe.VideoStreamCount() <= 0) return;

    // The job's file as the list holds it, folder included; a long one is cut.
    lblSourceName->setText(NameText(SourceFile));
    // A cut name narrows the label, though never below what the text needs in this font.
    if (SourceFile.size() >= 46)
        lblSourceName->resize(std::clamp(lblSourceName->sizeHint().width(), kCutNameWidth, kNameWidth),
                              lblSourceName->height());
    TFileStreamInfo file;
    probe.GetFileStreamInfo(file);
    lblFileLength->setText(DurationText(file.Duration));
    edtFormat->setText(QString::fromStdString(probe.GetFormatName()));

    // The stream facts come from the task's input probe, which has read the streams'
    // parameters as a conversion would.
    TAVProbe* input = task >= 0 ? m_engine->InputProbe(task, 0) : nullptr;
    TVideoStreamInfo video;
    if (input && probe.IsVideoStream(probe.FirstVideoStream()) &&
        input->GetVideoStreamInfo(probe.FirstVideoStream(), video)) {
        edtResloution->setText(QStringLiteral("%1x%2").arg(video.Width).arg(video.Height));
        edtBitRate->setText(QString::number(video.BitRate));
        edtFrameRate->setText(QString::number(video.FrameRateNum));
        edtTotalFrame->setText(QString::number(video.FrameRateDen));
    }
    // If any piece is missing, it returns with the audio boxes empty; the video boxes filled in
    // above stay.
    TAudioStreamInfo audio;
    if (!input || !probe.IsAudioStream(probe.FirstAudioStream()) ||
        !input->GetAudioStreamInfo(probe.FirstAudioStream(), audio))
        return;
    edtAudioBitRate->setText(QString::number(audio.BitRate));
    edtSampleRate->setText(QString::number(audio.SampleRate));
    edtChannel->setText(QString::number(audio.Channels));
    // The codec name comes from the container probe's description text, not from the input probe.
    edtAudioForamt->setText(AudioFormatText(QString::fromStdString(probe.GetFormatInfo())));
}
