// The progress window: the fit-to-box rule and the "File:" text, the labels a progress report
// fills, the preview box and the snapshots of the conversion preview, and the window as the
// driver's view on real conversions of generated media (percentages and "100%", Pause and
// Resume, Cancel during the first of three files, the after-conversion choices), with a
// screenshot.
//
// Format 204 (AVI, MPEG-4 video, MP3 sound) of the shipped profile file, with the frame size
// of the source and 25 pictures a second from the settings.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImageReader>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVariant>
#include <QToolButton>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/BatchDriver.h"
#include "app/JobList.h"
#include "app/ui/ProgressWindow.h"
#include "engine/MediaEngine.h"
#include "fixtures/Fixtures.h"
#include "platform/Bitmap24.h"
#include "platform/IniFile.h"
#include "platform/MainThread.h"
#include "platform/Paths.h"
#include "platform/RecordingShell.h"
#include "platform/ScriptedDialogs.h"

namespace {

using namespace std::chrono_literals;

// Format code written into each test's settings and used to name the "formatInfo" section that
// Para fills.
constexpr int kFormat = 204;
// Colour the preview box shows where no picture is drawn; the tests compare canvas and snapshot
// pixels against it to tell margin from picture.
const QColor kBackground(166, 202, 240);

// ---------------------------------------------------------------------------------------
// Pure rules.

TEST(ProgressWindowRules, FitPictureRectKeepsTheShapeWithEvenMargins) {
    // One case per row: the box to fit into, the picture's width and height, and the rectangle
    // FitPictureRect must return.
    const struct {
        QRect box;
        int width, height;
        QRect expected;
    } cases[] = {
        // Taller than the box in proportion: full height, (389 - 640 / (360 / 210)) / 2 = 7.83 -> 8.
        {QRect(0, 0, 389, 210), 640, 360, QRect(8, 0, 373, 210)},
        // Wider: full width, (210 - 200 / (800 / 389)) / 2 = 56.4 -> 56 above and below.
        {QRect(0, 0, 389, 210), 800, 200, QRect(0, 56, 389, 98)},
        // The box's own shape fills it; a smaller picture is stretched up.
        {QRect(0, 0, 389, 210), 389, 210, QRect(0, 0, 389, 210)},
        // (389 - 176 / (144 / 210)) / 2 = 66.2 -> 66.
        {QRect(0, 0, 389, 210), 176, 144, QRect(66, 0, 257, 210)},
        // A box that does not start at the origin keeps its offset.
        {QRect(10, 20, 100, 100), 200, 100, QRect(10, 45, 100, 50)},
    };
    // Each case prints its picture size and box size on failure, so a wrong rectangle names the
    // case that produced it.
    for (const auto& c : cases) {
        EXPECT_EQ(FitPictureRect(c.box, c.width, c.height), c.expected)
            << c.width << "x" << c.height << " in " << c.box.width() << "x" << c.box.height();
    }
    // A picture with no width or no height has no shape to keep, so the rule gives an empty
    // rectangle instead of dividing by zero.
    EXPECT_TRUE(FitPictureRect(QRect(0, 0, 389, 210), 0, 100).isEmpty());
    EXPECT_TRUE(FitPictureRect(QRect(0, 0, 389, 210), 100, 0).isEmpty());
}

// The cut point and tail traced from the cases below: 44 leading characters, then "..", then the
// extension with its dot, so ".mpeg" yields "...mpeg" and no extension yields "..".
TEST(ProgressWindowRules, SourceNameIsShortenedFrom51Characters) {
    const QString folder = "/home/ann/videos/";  // 17 characters
    // 17 + 28 + 5 characters of ".mpeg" make exactly 50, the longest name that is kept whole.
    const QString fifty = folder + QString(28, 'a') + ".mpeg";
    ASSERT_EQ(fifty.size(), 50);
    EXPECT_EQ(ShortSourceName(fifty), fifty);
    // One more 'a' gives 51 characters; 44 + 2 + 5 also makes 51, so the shortened name is no
    // shorter here, only cut at a fixed place.
    const QString fiftyOne = folder + QString(29, 'a') + ".mpeg";
    ASSERT_EQ(fiftyOne.size(), 51);
    EXPECT_EQ(ShortSourceName(fiftyOne), fiftyOne.left(44) + "...mpeg");
    const QString noExtension = folder + QString(60, 'b');
    EXPECT_EQ(ShortSourceName(noExtension), noExtension.left(44) + "..");
}

// ---------------------------------------------------------------------------------------
// The window in a scratch world.

class ProgressWindowTest : public ::testing::Test {
protected:
    // Each test gets its own scratch folder named after its suite and test, so files from one test
    // never show up in another's folder listings.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = Fixtures::ScratchDir(QStringLiteral("progress_%1_%2").arg(info->test_suite_name(), info->name()));
        // The old values are saved so TearDown can put them back; the fallback snapshot folder is
        // derived from HOME, and redirecting it keeps that folder inside the scratch folder.
        oldConfig = qgetenv("XDG_CONFIG_HOME");
        oldHome = qgetenv("HOME");
        QDir().mkpath(dir + "/home");
        qputenv("XDG_CONFIG_HOME", (dir + "/config").toUtf8());
        qputenv("HOME", (dir + "/home").toUtf8());
        settings = dir + "/settings.ini";
        out = dir + "/out";
        snaps = dir + "/snaps";
        // The window reads the snapshot options from this settings file, which Store and Para
        // write into.
        window = std::make_unique<TfrmProgress>();
        window->SetSettingsFile(settings);
    }
    // A running batch is stopped and waited for before anything is freed, since its worker still
    // reports to the window and uses the engine.
    void TearDown() override {
        if (driver && driver->Running()) {
            driver->Stop();
            MainThread::WaitFor([this] { return !driver->Running(); }, 10s);
        }
        // The driver goes first because it was built on references to the engine, the job list and
        // the window.
        driver.reset();
        window.reset();
        engine.reset();
        qputenv("XDG_CONFIG_HOME", oldConfig);
        qputenv("HOME", oldHome);
    }

    // Every value is written as text under "settings"; numbers such as 0 and 1 become "0" and "1"
    // through QVariant::toString.
    void Store(const QString& key, const QVariant& value) {
        IniFile(settings).WriteString("settings", key, value.toString());
    }
    // Sorted by name, so expected file lists can be compared in alphabetical order.
    QStringList Files(const QString& folder) const {
        return QDir(folder).entryList(QDir::Files, QDir::Name);
    }
    // A picture of two colours side by side, so that its place in the box can be seen.
    static std::unique_ptr<Bitmap24> Picture(int width, int height) {
        auto b = std::make_unique<Bitmap24>(width, height);
        b->Fill(QColor(200, 0, 0));
        // Starting at width / 2 and spanning width - width / 2 columns covers the right half even
        // for an odd width.
        b->FillRect(QRect(width / 2, 0, width - width / 2, height), QColor(0, 0, 200));
        return b;
    }

    // The folders named here are only paths; the window or the conversion creates them when it
    // writes.
    QString dir, settings, out, snaps;
    std::unique_ptr<TfrmProgress> window;
    std::unique_ptr<TMediaEngine> engine;
    TJobList jobs;
    ScriptedDialogs dialogs;
    // Declared after dialogs so the scope is built after and torn down before the dialogs it
    // installs; the same holds for scopedShell and shell.
    ScopedCurrentDialogs scopedDialogs{dialogs};
    RecordingShell shell;
    ScopedCurrentShell scopedShell{shell};
    std::unique_ptr<TBatchDriver> driver;

private:
    QByteArray oldConfig, oldHome;
};

// The layout is fixed in pixels, so these exact rectangles pin where every control sits after
// FormShow.
TEST_F(ProgressWindowTest, WindowSizePlacesAndTexts) {
    window->FormShow();
    EXPECT_EQ(window->size(), QSize(450, 490));
    EXPECT_EQ(window->imgPreview->geometry(), QRect(26, 111, 389, 210));
    // The canvas is the same size as imgPreview, which is what the drawing and the small snapshot
    // rely on.
    EXPECT_EQ(window->PreviewCanvas().size(), QSize(389, 210));
    EXPECT_EQ(window->lblOutput->geometry(), QRect(110, 364, 283, 15));
    EXPECT_EQ(window->progbarFile->geometry(), QRect(26, 384, 370, 12));
    // Each caption shows its whole text on its row and ends before its value begins.
    const struct {
        const char* name;
        QString text;
        int top;
        QLabel* value;
    } texts[] = {{"lbl1", "Current Time:", 329, window->lblTime},
                 {"lbl3", "File Size:", 329, window->lblSize},
                 {"lbl2", "Length:", 346, window->lblLength},
                 {"lbl4", "Progress:", 346, window->lblProgress},
                 {"lbl5", "File:", 364, window->lblOutput}};
    for (const auto& t : texts) {
        auto* label = window->findChild<QLabel*>(t.name);
        ASSERT_NE(label, nullptr) << t.name;
        EXPECT_EQ(label->text(), t.text);
        EXPECT_EQ(label->y(), t.top) << t.name;
        EXPECT_EQ(t.value->y(), t.top) << t.name;
        // The label must be at least as wide as its text in its own font, otherwise the caption
        // would be cut off.
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(t.text)) << t.name;
        // The caption's last pixel column must lie left of the value label's first one, so the two
        // never overlap.
        EXPECT_LT(label->geometry().right(), t.value->x()) << t.name;
        EXPECT_GE(label->x(), 0) << t.name;
    }
    const struct {
        const char* name;
        QString text;
        QRect geometry;
    } buttons[] = {{"btnPause", "Pause", {112, 445, 80, 27}},
                   {"btnResume", "Resume", {209, 445, 80, 27}},
                   {"btnCancel", "Cancel", {306, 445, 80, 27}}};
    for (const auto& b : buttons) {
        auto* button = window->findChild<QPushButton*>(b.name);
        ASSERT_NE(button, nullptr) << b.name;
        EXPECT_EQ(button->text(), b.text);
        EXPECT_EQ(button->geometry(), b.geometry);
    }
    EXPECT_EQ(window->ckShutDown->text(), "Shut down computer after conversion");
    EXPECT_EQ(window->ckOpen->text(), "Open the output folder after conversion");
    EXPECT_EQ(window->imgbtnSnap->toolTip(), "Save snapshot picture");
    EXPECT_EQ(window->imgbtnSnap->geometry(), QRect(52, 434, 47, 41));
    EXPECT_EQ(window->Timer1->interval(), 100);
}

TEST_F(ProgressWindowTest, ShowResetsTheWindowButKeepsShutDown) {
    // Before any show the shut-down choice is off; opening the folder is ticked only by FormShow.
    EXPECT_FALSE(window->ShutDownWhenDone()) << "clear at first";
    window->FormShow();
    EXPECT_TRUE(window->OpenFolderWhenDone());
    window->ckOpen->setChecked(false);
    window->ckShutDown->setChecked(true);
    // Pausing disables Pause and enables Resume; the second FormShow must undo this.
    window->btnPauseClick();
    EXPECT_FALSE(window->btnPause->isEnabled());
    EXPECT_TRUE(window->btnResume->isEnabled());
    TProgressInfo info;
    info.TaskIndex = 0;
    info.CurrentDuration = 2000000;
    info.TotalDuration = 4000000;
    // Fills the labels and the bar so that the reset below has something to clear.
    window->FileProgress(0, 50, info);
    auto picture = Picture(64, 48);
    window->PreviewPicture(*picture);
    window->Timer1Timer();
    // (194, 105) is the middle of the 389 x 210 canvas; asserting a picture there first makes the
    // later background check prove a reset rather than an empty start.
    ASSERT_NE(window->PreviewCanvas().pixelColor(194, 105), kBackground);

    window->FormShow();
    EXPECT_TRUE(window->OpenFolderWhenDone()) << "ticked at every show";
    EXPECT_TRUE(window->ShutDownWhenDone()) << "kept from the previous run";
    EXPECT_TRUE(window->btnPause->isEnabled());
    EXPECT_FALSE(window->btnResume->isEnabled());
    EXPECT_EQ(window->progbarFile->value(), 0);
    for (QLabel* l : {window->lblTime, window->lblSize, window->lblLength, window->lblProgress, window->lblOutput})
        EXPECT_EQ(l->text(), "") << l->objectName().toStdString();
    EXPECT_EQ(window->PreviewCanvas().pixelColor(194, 105), kBackground);
    EXPECT_TRUE(window->Timer1->isActive());
    // A timer tick after showing must not bring back the picture handed over before the show.
    window->Timer1Timer();
    EXPECT_EQ(window->PreviewCanvas().pixelColor(194, 105), kBackground)
        << "the picture of an earlier batch is not drawn again";
}

TEST_F(ProgressWindowTest, TimerDrawsTheNewestPictureFittedIntoTheBox) {
    window->FormShow();
    // A tick with no picture yet must leave the canvas untouched.
    window->Timer1Timer();
    EXPECT_EQ(window->PreviewCanvas().pixelColor(194, 105), kBackground) << "no picture yet: nothing drawn";

    // 640 x 360 spans the full height with 8 columns of background on either side.
    auto picture = Picture(640, 360);
    window->PreviewPicture(*picture);
    window->Timer1Timer();
    // 640 x 360 becomes 373 x 210 at x = 8, covering columns 8 to 380, so column 7 and column 381
    // are margin while 10 falls in the red half and 378 in the blue half.
    const QImage& canvas = window->PreviewCanvas();
    for (int y : {0, 105, 209}) {
        EXPECT_EQ(canvas.pixelColor(7, y), kBackground) << y;
        EXPECT_EQ(canvas.pixelColor(381, y), kBackground) << y;
        EXPECT_EQ(canvas.pixelColor(10, y), QColor(200, 0, 0)) << y;
        EXPECT_EQ(canvas.pixelColor(378, y), QColor(0, 0, 200)) << y;
    }
    // The picture is a copy: the engine reuses its bitmap for the next picture.
    picture->Fill(Qt::green);
    // The bitmap was refilled with green after the hand-over, yet the canvas stays red, so the
    // window drew its own copy.
    window->Timer1Timer();
    EXPECT_EQ(window->PreviewCanvas().pixelColor(10, 105), QColor(200, 0, 0));

    // A wide picture gets margins above and below instead; the old picture is painted over.
    auto wide = Picture(800, 200);
    window->PreviewPicture(*wide);
    window->Timer1Timer();
    // 800 x 200 becomes 389 x 98 starting at row 56, covering rows 56 to 153, so rows 55 and 154
    // are margin.
    EXPECT_EQ(window->PreviewCanvas().pixelColor(5, 55), kBackground);
    EXPECT_EQ(window->PreviewCanvas().pixelColor(5, 56), QColor(200, 0, 0));
    EXPECT_EQ(window->PreviewCanvas().pixelColor(5, 154), kBackground);
}

TEST_F(ProgressWindowTest, SnapshotWritesTheFilesTheSettingsAskFor) {
    Store("SnapOutPutDir", snaps);
    window->FormShow();
    // With no picture drawn yet the click writes nothing.
    window->imgbtnSnapClick();
    EXPECT_TRUE(Files(snaps).isEmpty()) << "no picture: the button does nothing";

    auto picture = Picture(320, 240);
    window->PreviewPicture(*picture);
    window->Timer1Timer();
    // Each case is a set of values for the four switches and the sorted files one click must
    // write; the last case picks sizes but no image type, so nothing is written.
    const struct {
        int full, small, bmp, jpg;
        QStringList files;
    } cases[] = {
        {1, 1, 1, 1, {"Snapshot_full.bmp", "Snapshot_full.jpg", "Snapshot_small.bmp", "Snapshot_small.jpg"}},
        {1, 1, 0, 1, {"Snapshot_full.jpg", "Snapshot_small.jpg"}},
        {1, 0, 1, 0, {"Snapshot_full.bmp"}},
        {0, 1, 1, 1, {"Snapshot_small.bmp", "Snapshot_small.jpg"}},
        {1, 1, 0, 0, {}},
    };
    for (const auto& c : cases) {
        // The folder is emptied before each case so that names stay unnumbered and only that
        // case's files are listed.
        QDir(snaps).removeRecursively();
        Store("snapFullSize", c.full);
        Store("snapSmallSize", c.small);
        Store("snapBmp", c.bmp);
        Store("snapJpg", c.jpg);
        window->imgbtnSnapClick();
        EXPECT_EQ(Files(snaps), c.files) << c.full << c.small << c.bmp << c.jpg;
    }
    // One message saying where the files went for each snapshot that wrote any; no warning.
    ASSERT_EQ(dialogs.MessageCount(), 4);
    for (const auto& message : dialogs.Messages()) EXPECT_EQ(message.icon, TMsgIcon::Information) << message.text.toStdString();
    // The last message comes from the case with only the small size in both formats.
    EXPECT_EQ(dialogs.Messages().last().text, "The snapshot was saved in " + snaps + "/:\nSnapshot_small.bmp\nSnapshot_small.jpg");

    // Full size is the picture's own; small is the box with its margins.
    QDir(snaps).removeRecursively();
    Store("snapBmp", 1);
    Store("snapJpg", 1);
    window->imgbtnSnapClick();
    const struct {
        const char* name;
        QSize size;
    } sizes[] = {{"Snapshot_full.bmp", {320, 240}},
                 {"Snapshot_small.bmp", {389, 210}},
                 {"Snapshot_full.jpg", {320, 240}},
                 {"Snapshot_small.jpg", {389, 210}}};
    // QImageReader reads only the header, giving each file's stored size without decoding it.
    for (const auto& s : sizes) EXPECT_EQ(QImageReader(snaps + "/" + s.name).size(), s.size) << s.name;
    // 320 x 240 fitted into 389 x 210 is 280 x 210 with about 54 columns of margin each side:
    // column 5 is margin, column 150 lies in the red half, column 240 in the blue half.
    const QImage small(snaps + "/Snapshot_small.bmp");
    EXPECT_EQ(small.pixelColor(5, 105), kBackground);
    EXPECT_EQ(small.pixelColor(150, 105), QColor(200, 0, 0));
    EXPECT_EQ(small.pixelColor(240, 105), QColor(0, 0, 200));

    // "jpgCmp" is the JPEG quality; earlier snapshots are kept, the next ones are numbered.
    Store("snapBmp", 0);
    Store("jpgCmp", 95);
    // Snapshot_full.jpg already exists from the previous click, so this click writes
    // Snapshot_full_1.jpg and the next writes Snapshot_full_2.jpg.
    window->imgbtnSnapClick();
    const qint64 fine = QFileInfo(snaps + "/Snapshot_full_1.jpg").size();
    Store("jpgCmp", 5);
    window->imgbtnSnapClick();
    const qint64 coarse = QFileInfo(snaps + "/Snapshot_full_2.jpg").size();
    // The first file still holds its picture, so numbering did not overwrite it.
    EXPECT_EQ(QImageReader(snaps + "/Snapshot_full.jpg").size(), QSize(320, 240));
    // Quality 95 must give a larger file than quality 5 for the same picture.
    EXPECT_GT(fine, coarse);
}

TEST_F(ProgressWindowTest, SnapshotFolderThatCannotBeMadeFallsBackToTheDefault) {
    // A file stands where a folder would have to be made.
    QFile blocker(dir + "/blocker");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A folder cannot be made under a plain file, so creating this path fails.
    const QString bad = dir + "/blocker/snaps";
    Store("SnapOutPutDir", bad);
    Store("snapBmp", 0);
    auto picture = Picture(160, 120);
    window->FormShow();
    window->PreviewPicture(*picture);
    window->Timer1Timer();
    window->imgbtnSnapClick();

    // The fallback lies under the HOME that SetUp redirected into the scratch folder.
    const QString fallback = dir + "/home/videoconverter";
    // The first message is the warning about the fallback; the second is the usual note of where
    // the files were saved.
    ASSERT_EQ(dialogs.MessageCount(), 2) << "the fallback, then where the snapshot went";
    const auto message = dialogs.Messages().first();
    EXPECT_EQ(message.text, "Cannot create output directory:" + bad + ".It will create default directory " +
                                fallback + "!");
    EXPECT_EQ(message.caption, "Warning");
    EXPECT_EQ(message.buttons, TMsgButtons::OK);
    EXPECT_EQ(Files(fallback), QStringList({"Snapshot_full.jpg", "Snapshot_small.jpg"}));
    // The fallback is written back into the settings as the new snapshot folder.
    EXPECT_EQ(IniFile(settings).ReadString("settings", "SnapOutPutDir", ""), fallback);
}

// ---------------------------------------------------------------------------------------
// The window as the driver's view on real conversions.

class ProgressWindowBatchTest : public ProgressWindowTest {
protected:
    // The media libraries are loaded once for the whole suite; each SetUp only checks the result
    // so every test fails with the same error text.
    static void SetUpTestSuite() { loaded_ = Fixtures::LoadMediaLibs(&loadError_); }

    void SetUp() override {
        ProgressWindowTest::SetUp();
        // SetUp of the base class has already run, so a failed load still leaves a fixture
        // TearDown can clean up.
        ASSERT_TRUE(loaded_) << loadError_;
        profile = Paths::Join(Paths::DataFolder(), "keltozuz3ivformat.ini");
        ASSERT_TRUE(QFileInfo::exists(profile)) << profile.toStdString();
        IniFile ini(settings);
        ini.WriteInteger("settings", "FormatCode", kFormat);
        ini.WriteString("settings", "OutPutDir", out);
        Para("paraVideoSize", "as source");
        Para("paraFrameRate", "25");
        engine = std::make_unique<TMediaEngine>();
        engine->SetProgressInterval(100);
        // Keeps every Progress text a row showed, in order, for tests that do not install their
        // own handler.
        window->OnRowChanged = [this](int row) { texts[row].push_back(jobs.Row(row).Progress); };
        window->OnBatchEnded = [this] { ++ended; };
    }

    void Para(const char* key, const QString& value) {
        // Writes into the section of the chosen format, such as "formatInfo204", where per-format
        // options like the frame size and picture rate live.
        IniFile(settings).WriteString(QString("formatInfo%1").arg(kFormat), key, value);
    }
    QString Copy(const char* fixture, const QString& name) {
        const QString path = dir + "/" + name;
        // The fixture is copied under the name the test needs, since output names and the "File:"
        // label come from the source's name.
        EXPECT_TRUE(QFile::copy(Fixtures::Path(fixture), path)) << path.toStdString();
        return path;
    }
    void Add(const QStringList& files) {
        // AddFiles returns how many rows it added; every given file must become a row.
        ASSERT_EQ(jobs.AddFiles(files, *engine, settings, profile, dialogs), files.size());
        // The window is the driver's view, so progress reports, finished files and the batch end
        // arrive at its handlers.
        driver = std::make_unique<TBatchDriver>(*engine, jobs, *window, dialogs, shell);
        window->SetDriver(driver.get());
        window->SetJobs(&jobs);
    }
    // Starts the batch and shows the window as the main window's Start does; a guard cancels
    // a batch that hangs.
    int Run(int expectedTasks) {
        TBatchSettings s;
        s.SettingsFile = settings;
        s.ProfileFile = profile;
        s.CodecThreads = 1;
        // Start returns the number of tasks it began, matched against what the test expects.
        EXPECT_EQ(driver->Start(s), expectedTasks);
        bool guardFired = false;
        QTimer guard;
        guard.setSingleShot(true);
        // If the batch never ends, cancelling through the window ends the modal loop so the test
        // fails instead of hanging.
        QObject::connect(&guard, &QTimer::timeout, [&] {
            guardFired = true;
            window->btnCancelClick();
        });
        guard.start(90s);
        // Blocks in the window's own event loop until the batch end closes the window.
        const int result = window->RunModal();
        EXPECT_FALSE(guardFired) << "the batch did not end in time";
        return result;
    }
    // Runs fn from the window's event loop once, soon.
    void Later(std::function<void()> fn) { QTimer::singleShot(0, window.get(), std::move(fn)); }
    bool HasPercentBelow100(int row) const {
        auto it = texts.find(row);
        if (it == texts.end()) return false;
        // A text ending in '%' other than "100%" proves a percentage appeared before the row
        // finished.
        for (const QString& t : it->second)
            if (t.endsWith('%') && t != "100%") return true;
        return false;
    }

    QString profile;
    std::map<int, std::vector<QString>> texts;  // the "Progress" texts of each row as they changed
    int ended = 0;

private:
    static inline bool loaded_ = false;
    static inline std::string loadError_;
};

TEST_F(ProgressWindowBatchTest, ProgressReportFillsTheLabels) {
    const QString longName = Copy("video_only.mp4", QString(60, 'x') + ".avi");
    Add({Copy("video_only.mp4", "a.mp4"), longName, Copy("video_only.mp4", "c.mp4")});
    std::vector<int> changed;
    window->OnRowChanged = [&](int row) { changed.push_back(row); };
    window->FormShow();

    TProgressInfo info;
    info.TaskIndex = 1;
    // 3999999 counts as 3 seconds, so the label truncates at a million units a second instead of
    // rounding up to 4.
    info.CurrentDuration = 3999999;
    info.TotalDuration = 8000000;
    info.TotalSize = 1234567;
    // 1234567 gives "1234 kb", a division by 1000 with the remainder dropped; task index 1 shows
    // as "[2/3]".
    window->FileProgress(1, 49, info);
    EXPECT_EQ(window->lblTime->text(), "3 Second");
    EXPECT_EQ(window->lblLength->text(), "8 Second");
    EXPECT_EQ(window->lblSize->text(), "1234 kb");
    EXPECT_EQ(window->lblProgress->text(), "[2/3]");
    EXPECT_EQ(window->lblOutput->text(), longName.left(44) + "...avi");
    // 283 is lblOutput's fixed width from the layout test.
    EXPECT_LE(QFontMetrics(window->lblOutput->font()).horizontalAdvance(window->lblOutput->text()), 283)
        << "the shortened name fits its fixed width";
    EXPECT_EQ(window->progbarFile->value(), 49);
    EXPECT_EQ(changed, std::vector<int>{1});

    // An unknown length leaves the bar and the row as they are; the rest still follows.
    info.TaskIndex = 2;
    info.CurrentDuration = 12500000;
    info.TotalDuration = 0;
    info.TotalSize = 999;
    // A percentage of -1 is the unknown case: the bar keeps 49 and OnRowChanged is not called,
    // while the labels still take the new values; 999 becomes "0 kb".
    window->FileProgress(2, -1, info);
    EXPECT_EQ(window->progbarFile->value(), 49);
    EXPECT_EQ(window->lblTime->text(), "12 Second");
    EXPECT_EQ(window->lblLength->text(), "0 Second");
    EXPECT_EQ(window->lblSize->text(), "0 kb");
    EXPECT_EQ(window->lblProgress->text(), "[3/3]");
    EXPECT_EQ(window->lblOutput->text(), ShortSourceName(dir + "/c.mp4"));
    EXPECT_EQ(changed, std::vector<int>{1});

    // Finishing a file sets the bar to 100 and reports the row, even when its percentage was
    // unknown.
    window->FileFinished(2);
    EXPECT_EQ(window->progbarFile->value(), 100);
    EXPECT_EQ(changed, (std::vector<int>{1, 2}));
}

TEST_F(ProgressWindowBatchTest, BatchShowsPercentagesAndEndsWith100PercentOnEachRow) {
    Add({Copy("clip_8s.mp4", "a.mp4"), Copy("clip_8s.mp4", "b.mp4")});
    QStringList labelsSeen;
    window->OnRowChanged = [&](int row) {
        texts[row].push_back(jobs.Row(row).Progress);
        EXPECT_TRUE(window->isVisible()) << "the window is shown while the batch runs";
        // Labels are sampled only while the row is still running, so they show the task that was
        // being converted.
        if (jobs.Row(row).Progress != "100%")
            labelsSeen << window->lblProgress->text() + " " + window->lblOutput->text() + " " +
                              window->lblLength->text();
    };
    Run(2);
    EXPECT_FALSE(window->isVisible()) << "the final event closes the window";
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(driver->Running());
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(jobs.Row(row).Progress, "100%") << row;
        ASSERT_FALSE(texts[row].empty()) << row;
        EXPECT_EQ(texts[row].back(), "100%") << row;
        EXPECT_TRUE(HasPercentBelow100(row)) << "row " << row << " showed no percentage on its way";
    }
    EXPECT_EQ(window->progbarFile->value(), 100);
    EXPECT_TRUE(labelsSeen.contains("[1/2] " + ShortSourceName(dir + "/a.mp4") + " 8 Second"))
        << labelsSeen.join('|').toStdString();
    EXPECT_TRUE(labelsSeen.contains("[2/2] " + ShortSourceName(dir + "/b.mp4") + " 8 Second"))
        << labelsSeen.join('|').toStdString();
    // Each output takes its source's base name with "_(new)" and the format's extension.
    EXPECT_EQ(Files(out), QStringList({"a_(new).avi", "b_(new).avi"}));
    // The newest conversion picture is at the output size.
    EXPECT_EQ(window->PreviewWorkPicture().size(), QSize(160, 120));
}

TEST_F(ProgressWindowBatchTest, AfterConversionChoicesActOnceAfterTheLastTask) {
    Add({Copy("video_only.mp4", "a.mp4"), Copy("video_only.mp4", "b.mp4")});
    const struct {
        bool open, shutDown;
    } cases[] = {{true, false}, {false, true}, {true, true}, {false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "open " << c.open << ", shut down " << c.shutDown);
        shell.Clear();
        std::vector<int> callsAtFinish;
        window->OnRowChanged = [&](int row) {
            // Records how many shell calls had already happened at the moment each row reached
            // 100%.
            if (jobs.Row(row).Progress == "100%") callsAtFinish.push_back(int(shell.Calls().size()));
        };
        // The user changes the boxes while the batch runs (showing ticks "open").
        Later([&] {
            window->ckOpen->setChecked(c.open);
            window->ckShutDown->setChecked(c.shutDown);
        });
        Run(2);
        // Both rows must finish with no shell call yet, so the folder opens and the power-off
        // happens only after the last task.
        EXPECT_EQ(callsAtFinish, (std::vector<int>{0, 0})) << "nothing happens before the last task has ended";
        QStringList opened = shell.Arguments(RecordingShell::TKind::OpenFolder);
        EXPECT_EQ(opened.size(), c.open ? 1 : 0);
        if (!opened.isEmpty()) {
            // Canonical paths compare equal however the folder was spelled.
            EXPECT_EQ(QDir(opened.first()).canonicalPath(), QDir(out).canonicalPath());
        }
        EXPECT_EQ(shell.PowerOffCount(), c.shutDown ? 1 : 0);
    }
}

TEST_F(ProgressWindowBatchTest, CancelDuringTheFirstOfThreeLeavesNoFinishedRow) {
    // Big pictures make the 8-second clip slow enough to be cancelled in its first task.
    Para("paraVideoSize", "1280x720");
    Add({Copy("clip_8s.mp4", "a.mp4"), Copy("clip_8s.mp4", "b.mp4"), Copy("clip_8s.mp4", "c.mp4")});
    int cancelledAt = -1;
    window->OnRowChanged = [&](int row) {
        texts[row].push_back(jobs.Row(row).Progress);
        // Only the first report triggers a cancel; later reports are just recorded.
        if (cancelledAt >= 0) return;
        cancelledAt = row;
        // As a user would: a click handled by the window's event loop.
        Later([this] { window->btnCancel->click(); });
    };
    Run(3);
    EXPECT_EQ(cancelledAt, 0);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(driver->Running());
    // The window stops its drawing timer when the batch ends.
    EXPECT_FALSE(window->Timer1->isActive());
    for (int row = 0; row < 3; ++row) {
        EXPECT_NE(jobs.Row(row).Progress, "100%") << row;
        for (const QString& t : texts[row]) EXPECT_NE(t, "100%") << row;
    }
    EXPECT_TRUE(texts[1].empty() && texts[2].empty()) << "the other files never ran";
    ASSERT_FALSE(texts[0].empty());
    EXPECT_EQ(texts[0].back(), "Cancelled") << "the running row says how it ended";
    EXPECT_TRUE(shell.Calls().isEmpty()) << "no folder opens after a cancelled batch";

    // The window serves the next batch.
    Para("paraVideoSize", "as source");
    // Unticking the first two rows leaves only the third to run, hence Run(1).
    jobs.Row(0).Checked = false;
    jobs.Row(1).Checked = false;
    window->OnRowChanged = [&](int row) { texts[row].push_back(jobs.Row(row).Progress); };
    Run(1);
    EXPECT_EQ(jobs.Row(2).Progress, "100%");
    EXPECT_EQ(ended, 2);
}

TEST_F(ProgressWindowBatchTest, BatchThatEndedBeforeTheWindowShowsDoesNotBlock) {
    Add({Copy("video_only.mp4", "a.mp4")});
    TBatchSettings s;
    s.SettingsFile = settings;
    s.ProfileFile = profile;
    s.CodecThreads = 1;
    ASSERT_EQ(driver->Start(s), 1);
    // The events are served before the window is shown (as when starting pumps the queue).
    ASSERT_TRUE(MainThread::WaitFor([this] { return ended > 0; }, 60s));
    bool shown = false;
    // Runs from RunModal's loop only if it starts one; cancelling then keeps the test from waiting
    // for a batch end that already passed.
    QTimer::singleShot(0, window.get(), [&] {
        shown = window->isVisible();
        if (shown) window->btnCancelClick();
    });
    window->RunModal();
    // Serves the single shot in case RunModal returned before running it, so shown is settled
    // before the check.
    QApplication::processEvents();
    EXPECT_FALSE(shown) << "the window waited for a batch that had already ended";
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->Timer1->isActive());
    EXPECT_EQ(jobs.Row(0).Progress, "100%");
}

TEST_F(ProgressWindowBatchTest, PauseHoldsTheConversionUntilResume) {
    Para("paraVideoSize", "640x480");
    Add({Copy("clip_8s.mp4", "a.mp4")});
    std::vector<bool> pausedStates;
    // Pausing and resuming must each be reported once, in that order.
    window->OnPausedChanged = [&](bool paused) { pausedStates.push_back(paused); };
    size_t reportsAtPause = 0;
    size_t reportsAfterWait = 0;
    bool paused = false;
    window->OnRowChanged = [&](int row) {
        texts[row].push_back(jobs.Row(row).Progress);
        if (paused) return;
        paused = true;
        Later([&] {
            window->btnPause->click();
            EXPECT_FALSE(window->btnPause->isEnabled());
            EXPECT_TRUE(window->btnResume->isEnabled());
            // A report on its way may still come; after that nothing moves.
            MainThread::Sleep(300ms);
            // The count taken 300 ms after pausing and the count after a further 700 ms must match
            // while the conversion is held.
            reportsAtPause = texts[0].size();
            MainThread::Sleep(700ms);
            reportsAfterWait = texts[0].size();
            window->btnResume->click();
            EXPECT_TRUE(window->btnPause->isEnabled());
            EXPECT_FALSE(window->btnResume->isEnabled());
        });
    };
    Run(1);
    EXPECT_GT(reportsAtPause, 0u);
    EXPECT_EQ(reportsAfterWait, reportsAtPause) << "progress went on while paused";
    EXPECT_EQ(pausedStates, (std::vector<bool>{true, false}));
    EXPECT_EQ(jobs.Row(0).Progress, "100%");
}

TEST_F(ProgressWindowBatchTest, SnapshotOfTheConversionPreviewAndScreenshot) {
    Store("SnapOutPutDir", snaps);
    Store("snapBmp", 0);
    Store("snapJpg", 1);
    // Big pictures keep the conversion running while the picture is drawn and saved.
    Para("paraVideoSize", "1280x720");
    Add({Copy("clip_8s.mp4", "a.mp4")});
    bool snapped = false;
    window->OnRowChanged = [&](int row) {
        texts[row].push_back(jobs.Row(row).Progress);
        // Waits until the window holds a conversion picture, so the snapshot has something to
        // save.
        if (snapped || window->PreviewWorkPicture().isNull()) return;
        snapped = true;
        Later([this] {
            // Let the timer draw the picture, then save it and take the screenshot.
            MainThread::Sleep(250ms);
            window->imgbtnSnap->click();
            // The screenshot is written under the build folder named by KELTO_BUILD_DIR and read
            // back below.
            const QString folder = QStringLiteral(KELTO_BUILD_DIR) + "/screenshots";
            QDir().mkpath(folder);
            EXPECT_TRUE(window->grab().save(folder + "/progress_window.png"));
            EXPECT_NE(jobs.Row(0).Progress, "100%") << "the screenshot shows a running conversion";
        });
    };
    Run(1);
    ASSERT_TRUE(snapped) << "no preview picture arrived during the conversion";
    EXPECT_EQ(Files(snaps), QStringList({"Snapshot_full.jpg", "Snapshot_small.jpg"}));
    EXPECT_EQ(QImageReader(snaps + "/Snapshot_full.jpg").size(), QSize(1280, 720));
    EXPECT_EQ(QImageReader(snaps + "/Snapshot_small.jpg").size(), QSize(389, 210));
    // The small snapshot shows the testsrc2 picture with its side margins, not an empty box.
    const QImage small(snaps + "/Snapshot_small.jpg");
    // JPEG is lossy, so the margin colour is checked within 8 of each channel instead of exactly.
    const QColor margin = small.pixelColor(5, 105);
    EXPECT_NEAR(margin.red(), 166, 8);
    EXPECT_NEAR(margin.green(), 202, 8);
    EXPECT_NEAR(margin.blue(), 240, 8);
    int notBackground = 0;
    // The grid samples 27 columns by 19 rows, 513 points; over 200 of them must differ from the
    // background by a summed channel distance above 40.
    for (int x = 60; x < 330; x += 10)
        for (int y = 10; y < 200; y += 10) {
            const QColor c = small.pixelColor(x, y);
            if (std::abs(c.red() - 166) + std::abs(c.green() - 202) + std::abs(c.blue() - 240) > 40) ++notBackground;
        }
    EXPECT_GT(notBackground, 200);
    const QImage shot(QStringLiteral(KELTO_BUILD_DIR) + "/screenshots/progress_window.png");
    // The screenshot is the whole window, 450 x 490.
    EXPECT_EQ(shot.size(), QSize(450, 490));
}

}  // namespace
