// The file information window: the facts of the first video and audio streams of a file,
// the name and duration texts, and the empty window for files without pictures.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "engine/MediaEngine.h"
#include "fixtures/Fixtures.h"
#include "media/ui/FileInfoWindow.h"

// Lets gtest print a QString in failure messages as its quoted text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

class FileInfoWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // Every test needs the media libraries. The ASSERT ends the test here and prints the
        // loader's error text when they cannot be loaded.
        ASSERT_TRUE(Fixtures::LoadMediaLibs(&error)) << error;
    }
    // Shows the window for a file the way the main window does (modal), and reads it
    // while it is up.
    void ShowFor(TfrmFileInfo& window, const QString& file) {
        // SourceFile is set before show(), because the tests read the filled boxes as soon as
        // show() returns. A window is reused for another file by setting SourceFile again and
        // showing it again after close().
        window.SourceFile = file;
        window.show();
    }
    // Reads the nine edit boxes in a fixed order, so that a whole window can be compared with one
    // list, for example nine empty strings.
    static QStringList Boxes(const TfrmFileInfo& w) {
        QStringList texts;
        for (QLineEdit* box : {w.edtFormat, w.edtResloution, w.edtBitRate, w.edtFrameRate, w.edtTotalFrame,
                               w.edtAudioForamt, w.edtAudioBitRate, w.edtSampleRate, w.edtChannel})
            texts << box->text();
        return texts;
    }
};

TEST_F(FileInfoWindowTest, ShowsTheFactsOfTheFirstVideoAndAudioStreams) {
    // The expected facts of each container: the demuxer's name list, the size as WxH, and the
    // frame rate split into numerator and denominator (30000/1001 for the MP4).
    const struct {
        const char* fixture;
        const char* format;
        const char* size;
        const char* rateNum;
        const char* rateDen;
        const char* audioFormat;
    } cases[] = {
        {"mp4_h264_aac.mp4", "mov,mp4,m4a,3gp,3g2,mj2", "320x240", "30000", "1001", "aac"},
        {"avi_mpeg4_mp3.avi", "avi", "352x288", "25", "1", "mp3"},
        {"asf_wmv2_wma2.asf", "asf", "320x240", "25", "1", "wmav2"},
    };
    // One window serves all three files, so each showing must replace every value left by the
    // previous file.
    TfrmFileInfo window;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const Fixtures::TFixtureFacts* facts = Fixtures::Facts(c.fixture);
        ShowFor(window, Fixtures::Path(c.fixture));
        EXPECT_EQ(window.size(), QSize(420, 460));
        EXPECT_EQ(window.windowTitle(), "File infomation");
        // The whole path of the job, cut when long.
        const QString path = Fixtures::Path(c.fixture);
        // The name label is checked against NameText of the full path. NameText keeps at least the
        // first 40 characters whether it cuts or not, so the label must start with them.
        EXPECT_EQ(window.lblSourceName->text(), TfrmFileInfo::NameText(path));
        EXPECT_TRUE(window.lblSourceName->text().startsWith(path.left(40))) << path.toStdString();
        // The fixture's reported duration is in microseconds, the unit DurationText takes.
        EXPECT_EQ(window.lblFileLength->text(), TfrmFileInfo::DurationText(facts->ReportedDurationUs));
        EXPECT_EQ(window.edtFormat->text(), c.format);
        EXPECT_EQ(window.edtResloution->text(), c.size);
        // The frame rate's numerator is expected in edtFrameRate and its denominator in
        // edtTotalFrame.
        EXPECT_EQ(window.edtFrameRate->text(), c.rateNum);
        EXPECT_EQ(window.edtTotalFrame->text(), c.rateDen);
        EXPECT_EQ(window.edtAudioForamt->text(), c.audioFormat);
        EXPECT_EQ(window.edtSampleRate->text(), QString::number(facts->SampleRate));
        EXPECT_EQ(window.edtChannel->text(), QString::number(facts->Channels));
        // The audio bit rate differs per file and is not in the table. It only has to parse as a
        // positive integer, and the numeric flag tells a parse failure apart from a real zero.
        bool numeric = false;
        EXPECT_GT(window.edtAudioBitRate->text().toInt(&numeric), 0);
        EXPECT_TRUE(numeric) << window.edtAudioBitRate->text().toStdString();
        EXPECT_TRUE(window.edtFormat->isReadOnly());
        window.close();
    }
}

TEST_F(FileInfoWindowTest, FilesWithoutPicturesLeaveTheWindowEmpty) {
    TfrmFileInfo window;
    // A file with pictures first, so that the empty showing must also clear what it showed.
    ShowFor(window, Fixtures::Path("avi_mpeg4_mp3.avi"));
    // Guards the test's premise: the window really showed values that the empty showings below
    // must clear.
    ASSERT_FALSE(window.edtFormat->text().isEmpty());
    window.close();
    // Nine empty strings, one for each box that Boxes reads.
    const QStringList empty(9, QString());
    // An audio-only file, a text-only MP4 and an empty path all count as files without pictures.
    for (const QString& file : {Fixtures::Path("audio_only.mp3"), Fixtures::Path("text.mp4"), QString()}) {
        SCOPED_TRACE(file.toStdString());
        ShowFor(window, file);
        EXPECT_EQ(window.lblSourceName->text(), "");
        EXPECT_EQ(window.lblFileLength->text(), "");
        EXPECT_EQ(Boxes(window), empty);
        window.close();
    }
}

TEST_F(FileInfoWindowTest, VideoWithoutSoundHasEmptyAudioBoxes) {
    TfrmFileInfo window;
    ShowFor(window, Fixtures::Path("video_only.mp4"));
    EXPECT_EQ(window.edtResloution->text(), "176x144");
    EXPECT_EQ(window.edtFrameRate->text(), "15");
    // The box's objectName in the message tells which of the four audio boxes kept a value.
    for (QLineEdit* box : {window.edtAudioForamt, window.edtAudioBitRate, window.edtSampleRate, window.edtChannel})
        EXPECT_EQ(box->text(), "") << box->objectName().toStdString();
}

TEST_F(FileInfoWindowTest, LongNamesAreCut) {
    const QString name45 = QString(41, 'a') + ".avi";
    const QString name46 = QString(42, 'b') + ".avi";
    ASSERT_EQ(name45.size(), 45);
    ASSERT_EQ(name46.size(), 46);
    // Names of up to 45 characters pass unchanged. A 46-character name keeps its first 40
    // characters followed by "...avi  ": 42 'b's plus ".avi" become 40 'b's, "...avi" and two
    // spaces.
    EXPECT_EQ(TfrmFileInfo::NameText(name45), name45);
    EXPECT_EQ(TfrmFileInfo::NameText(name46), QString(40, 'b') + "...avi  ");

    // The job's path is what counts, folder included: "d/" and a 44-character name make 46
    // characters, cut although the name alone would fit. Relative to a scratch folder, so
    // that the lengths do not depend on where the build lies.
    const QString folder = Fixtures::ScratchDir(QStringLiteral("file_info_long_name"));
    ASSERT_TRUE(QDir(folder).mkpath(QStringLiteral("d")));
    const QString short45 = "d/" + QString(39, 'c') + ".avi";
    const QString long46 = "d/" + QString(40, 'e') + ".avi";
    // Cut, and narrow enough for the narrowed label of 270 pixels.
    const QString narrow46 = "d/" + QString(40, 'i') + ".avi";
    ASSERT_EQ(short45.size(), 45);
    ASSERT_EQ(long46.size(), 46);
    ASSERT_EQ(narrow46.size(), 46);
    // Each name is a copy of the AVI fixture, so the probe of a relative path finds a real file.
    for (const QString& name : {short45, long46, narrow46})
        ASSERT_TRUE(QFile::copy(Fixtures::Path("avi_mpeg4_mp3.avi"), folder + "/" + name));
    const QString previous = QDir::currentPath();
    // The current folder becomes the scratch folder so that the relative names resolve. It is
    // restored once all three showings are read.
    ASSERT_TRUE(QDir::setCurrent(folder));
    TfrmFileInfo window;
    ShowFor(window, long46);
    const QString cutText = window.lblSourceName->text();
    // The label's size hint and actual width are read while the window is still up, before
    // close().
    const int cutNeeds = window.lblSourceName->sizeHint().width();
    const int cutWidth = window.lblSourceName->width();
    const QString cutFormat = window.edtFormat->text();
    window.close();
    ShowFor(window, short45);
    const QString wholeText = window.lblSourceName->text();
    const int wholeWidth = window.lblSourceName->width();
    window.close();
    ShowFor(window, narrow46);
    const QString narrowText = window.lblSourceName->text();
    const int narrowWidth = window.lblSourceName->width();
    window.close();
    QDir::setCurrent(previous);

    EXPECT_EQ(cutFormat, "avi") << "the relative path was probed";
    // "d/" plus 38 'e's makes the 40 kept characters, so the cut counts the folder part too.
    EXPECT_EQ(cutText, "d/" + QString(38, 'e') + "...avi  ");
    // This font needs more than the 270 pixels of a cut name here; the label gives it room.
    EXPECT_GT(cutNeeds, 270);
    EXPECT_EQ(cutWidth, cutNeeds) << "the cut name shows whole";
    EXPECT_EQ(wholeText, short45);
    EXPECT_GT(wholeWidth, 270);
    EXPECT_EQ(narrowText, "d/" + QString(38, 'i') + "...avi  ");
    EXPECT_EQ(narrowWidth, 270);
}

// Every button and every non-empty label whose size hint is wider than its actual width is
// collected by its text, so a failure names the clipped captions.
TEST_F(FileInfoWindowTest, EveryCaptionFitsItsControl) {
    TfrmFileInfo window;
    ShowFor(window, Fixtures::Path("mp4_h264_aac.mp4"));
    QStringList clipped;
    for (const QAbstractButton* b : window.findChildren<QAbstractButton*>())
        if (b->sizeHint().width() > b->width()) clipped << b->text();
    for (const QLabel* l : window.findChildren<QLabel*>())
        if (!l->text().isEmpty() && l->sizeHint().width() > l->width()) clipped << l->text();
    EXPECT_EQ(clipped, QStringList());
}

TEST_F(FileInfoWindowTest, BoxesKeepTheTooltipColourUnderASkin) {
    // The skins are application style sheets with rules for edit boxes.
    const QString before = qApp->styleSheet();
    qApp->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid #4a72b8; border-radius: 2px; }"));
    TfrmFileInfo window;
    ShowFor(window, Fixtures::Path("mp4_h264_aac.mp4"));
    const QColor tooltip = QApplication::palette().color(QPalette::ToolTipBase);
    // If the tooltip colour were white, a box drawn on a plain white ground would pass by chance.
    ASSERT_NE(tooltip, QColor(Qt::white)) << "the check needs a ground other than white";
    for (QLineEdit* box : {window.edtFormat, window.edtChannel}) {
        const QImage image = box->grab().toImage();
        // Samples a pixel six in from the right edge at half height, inside the 1-pixel border of
        // the style rule. It must show the tooltip ground.
        EXPECT_EQ(image.pixelColor(image.width() - 6, image.height() / 2), tooltip) << box->objectName().toStdString();
    }
    window.close();
    qApp->setStyleSheet(before);
}

TEST_F(FileInfoWindowTest, Texts) {
    // Microseconds are shown as seconds with three decimals, cut rather than rounded: 61005999
    // gives "61.005", not "61.006".
    EXPECT_EQ(TfrmFileInfo::DurationText(2040000), "2.040 Second");
    EXPECT_EQ(TfrmFileInfo::DurationText(61005999), "61.005 Second");
    // Only the first "Audio:" stream line counts, so the mp3 of stream #2 is ignored.
    EXPECT_EQ(TfrmFileInfo::AudioFormatText(
                  "Format Long Name: AVI (Audio Video Interleaved)\r\n"
                  "Stream #0, 1/25: Video: mpeg4, yuv420p, 352x288\r\n"
                  "Stream #1, 1/44100: Audio: aac, 44100 Hz, stereo, s16, 128 kb/s\r\n"
                  "Stream #2, 1/48000: Audio: mp3, 48000 Hz, mono\r\n"),
              "aac");
    // The codec word ends at the first space, which drops "(LC)" and the tag that follows it.
    EXPECT_EQ(TfrmFileInfo::AudioFormatText("Stream #1, 1/48000: Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz"),
              "aac");
    EXPECT_EQ(TfrmFileInfo::AudioFormatText("Stream #0: Video: h264, 320x240"), "");
}

// While the window is shown, its engine holds one task. Clicking btn1 must remove that task and
// hide the window.
TEST_F(FileInfoWindowTest, ClosingClearsTheEnginesTask) {
    TfrmFileInfo window;
    ShowFor(window, Fixtures::Path("mp4_h264_aac.mp4"));
    EXPECT_EQ(window.CCAVC().TaskCount(), 1);
    window.btn1->click();
    EXPECT_EQ(window.CCAVC().TaskCount(), 0);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(FileInfoWindowTest, Screenshot) {
    TfrmFileInfo window;
    ShowFor(window, Fixtures::Path("mp4_h264_aac.mp4"));
    const QString folder = QStringLiteral(KELTO_BUILD_DIR "/screenshots");
    QDir().mkpath(folder);
    const QImage image = window.grab().toImage();
    // grab() returns device pixels, so the expected size is scaled by the image's device pixel
    // ratio for high-DPI screens.
    EXPECT_EQ(image.size(), QSize(420, 460) * image.devicePixelRatio());
    EXPECT_TRUE(image.save(folder + "/file_info_window.png"));
}

}  // namespace
