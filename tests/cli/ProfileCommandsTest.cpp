// kelto-cli formats, format and param, run as separate processes on a settings folder of
// their own (XDG_CONFIG_HOME) and the profile file shipped beside the program.

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

#include "cli/CliRunner.h"
#include "platform/IniFile.h"

namespace {

// Each test gets a new fixture object and so its own empty temporary folder; settings written by
// one run of the program are read by the later runs of the same test, but never carry over to
// another test.
class ProfileCommandsTest : public ::testing::Test {
protected:
    // Runs the kelto-cli program that sits beside the test binary, with XDG_CONFIG_HOME pointed at
    // the test's folder, and waits for it to end before it reads stdout and stderr.
    TCliRun Run(const QStringList& args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", config.path());
        p.setProcessEnvironment(env);
        p.setProgram(QCoreApplication::applicationDirPath() + "/kelto-cli");
        p.setArguments(args);
        p.start();
        TCliRun r;
        // If the program does not start within 10 s, the TCliRun goes back as it was constructed,
        // with no output read.
        if (!p.waitForStarted(10000)) return r;
        p.waitForFinished(60000);
        // A crash is turned into -1, so it can never pass for the 0, 1 or 2 exit codes the tests
        // compare against.
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput().toStdString();
        r.err = p.readAllStandardError().toStdString();
        return r;
    }
    // The settings file the program writes inside the temporary folder; tests read it directly to
    // check what a command saved.
    QString SettingsFile() const { return config.filePath("kelto-converter/keltozuz3ivconverter.ini"); }
    QString Saved(const QString& section, const QString& key) const {
        return IniFile(SettingsFile()).ReadString(section, key, "<none>");
    }
    // A failed ASSERT_EQ here only leaves this helper; the failure is recorded, but the calling
    // test goes on.
    void Choose(int code) { ASSERT_EQ(Run({"format", QString::number(code)}).status, 0); }

    QTemporaryDir config;
};

TEST_F(ProfileCommandsTest, FormatsListsTheCatalogueAndMarksTheCurrentFormat) {
    TCliRun r = Run({"formats"});
    ASSERT_EQ(r.status, 0) << r.err;
    const QStringList lines = QString::fromStdString(r.out).split('\n', Qt::SkipEmptyParts);
    // The shipped profile file yields 24 catalogue entries, one line each, with four tab-separated
    // fields: code, group, name and extension.
    ASSERT_EQ(lines.size(), 24);
    EXPECT_EQ(lines[0], "0\tWindows Meida Video\tWMV Video(*.wmv)\twmv");
    // The leading '*' marks the current format; with no settings file yet, code 100 is the current
    // one.
    EXPECT_EQ(lines[1], "*100\tMobile Phone\tMobile Phone 3GP h263 Video(*.3gp)\t3gp");
    EXPECT_EQ(lines[23], "306\tGeneral Audio formates\tAC-3 Audio Codec (*.ac3)\tac3");
    // The extension comes from the profile file and is the one the name shows.
    for (const QString& line : lines) {
        const QStringList fields = line.split('\t');
        ASSERT_EQ(fields.size(), 4) << line.toStdString();
        EXPECT_TRUE(fields[2].endsWith("(*." + fields[3] + ")")) << line.toStdString();
    }
    // Only choosing a format creates the settings file; listing the formats leaves the folder
    // empty.
    EXPECT_FALSE(QFile::exists(SettingsFile())) << "listing writes nothing";

    Choose(105);
    r = Run({"formats"});
    EXPECT_NE(r.out.find("*105\tMobile Phone\tNokia N Series MPEG-4 Video(*.mp4)\tmp4\n"), std::string::npos);
    EXPECT_EQ(r.out.find("*100"), std::string::npos);
}

TEST_F(ProfileCommandsTest, FormatShowsAndChoosesTheCurrentFormat) {
    TCliRun r = Run({"format"});
    ASSERT_EQ(r.status, 0) << r.err;
    // With no settings saved, the current format is 100, shown as its code and name.
    EXPECT_EQ(r.out, "100\tMobile Phone 3GP h263 Video(*.3gp)\n");

    r = Run({"format", "209"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "209\tDV - PAL -Digital Video Format (*.dv)\n");
    // Choosing a format stores its code and its full name under the [settings] section.
    EXPECT_EQ(Saved("settings", "FormatCode"), "209");
    EXPECT_EQ(Saved("settings", "FormatName"), "DV - PAL -Digital Video Format (*.dv)");

    // The "--" makes "-1" reach the program as a code rather than an option; 107 is a number but
    // not in the catalogue, and all three end with exit code 2.
    for (const char* bad : {"107", "abc", "-1"}) {
        r = Run({"format", "--", bad});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("unknown format code"), std::string::npos) << bad;
    }
    EXPECT_EQ(Run({"format", "1", "2"}).status, 2);
    // Neither the refused codes nor the call with two codes changed the saved format.
    EXPECT_EQ(Saved("settings", "FormatCode"), "209");
}

TEST_F(ProfileCommandsTest, TypedFrameSizeIsCorrectedWithTheWindowsMessage) {
    Choose(203);
    const TCliRun r = Run({"param", "VideoSize", "321x240"});
    ASSERT_EQ(r.status, 0) << r.err;
    // An odd width of 321 is brought down to 320; the message goes to stderr and the command still
    // exits with 0.
    EXPECT_NE(r.err.find("Frame Size must be a multiple of 2.\nThe correct value:320x240"), std::string::npos) << r.err;
    EXPECT_EQ(Saved("formatInfo203", "paraVideoSize"), "320x240");
    EXPECT_EQ(Saved("formatInfo203", "iVideoSize"), "0");
    // rfind with a start of 0 checks that stdout begins with the corrected value.
    EXPECT_EQ(r.out.rfind("VideoSize: 320x240\n", 0), 0u) << r.out;
}

// List boxes take the item's caption and store its value: "100%" is saved as 256, "Pan and Scan"
// as pan and "h264" as libx264; choosing that encoder also writes paraGop 250.
TEST_F(ProfileCommandsTest, ParamSetsListBoxesByItemAndRefusesWhatTheWindowRefuses) {
    Choose(203);
    TCliRun r = Run({"param", "Volume", "100%"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Saved("formatInfo203", "paraVolume"), "256");
    r = Run({"param", "zoom", "Pan and Scan"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Saved("formatInfo203", "paraZoom"), "pan");
    r = Run({"param", "VideoEncoder", "h264"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Saved("formatInfo203", "paraVideoEncoder"), "libx264");
    EXPECT_EQ(Saved("formatInfo203", "paraGop"), "250");

    r = Run({"param", "VideoBitRate", "abc"});
    // Refused values end with exit code 1 and save nothing, as the missing key shows.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Please enter numerical."), std::string::npos) << r.err;
    EXPECT_EQ(Saved("formatInfo203", "paraVideoBitRate"), "<none>");
    r = Run({"param", "FrameRate", "99"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not an item of FrameRate"), std::string::npos) << r.err;

    // Usage errors end with 2: an unknown parameter, a second value, and --default given together
    // with a parameter name.
    EXPECT_EQ(Run({"param", "Bogus"}).status, 2);
    EXPECT_EQ(Run({"param", "VideoSize", "320x240", "more"}).status, 2);
    EXPECT_EQ(Run({"param", "--default", "VideoSize"}).status, 2);

    // Shown afterwards, with the choice marked.
    r = Run({"param", "Volume"});
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Volume: 100%\n"), std::string::npos) << r.out;
    // The chosen item is marked with "  * " and the others are indented by four spaces.
    EXPECT_NE(r.out.find("  * 100%\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("    125%\n"), std::string::npos) << r.out;
}

TEST_F(ProfileCommandsTest, AudioFormatShowsItsVideoGroupDisabled) {
    // Format 300 is audio only, so its video group and each video parameter are shown as disabled.
    Choose(300);
    TCliRun r = Run({"param"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("300\tMP3 MPEG Layer-3 Audio (*.mp3)\nVideo Options (disabled)\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("FrameRate:  (disabled)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nAudio Options\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("AudioEncoder: mp3\n  * mp3\n"), std::string::npos) << r.out;

    r = Run({"param", "VideoSize", "640x480"});
    EXPECT_EQ(r.status, 1);
    // Setting a disabled parameter ends with exit code 1 and leaves the key unwritten.
    EXPECT_NE(r.err.find("VideoSize is disabled"), std::string::npos) << r.err;
    EXPECT_EQ(Saved("formatInfo300", "paraVideoSize"), "<none>");
}

// --default writes the profile's default values with nothing on stderr; for the audio format no
// video keys are written, while format 209 gets both video and audio defaults.
TEST_F(ProfileCommandsTest, DefaultSavesTheProfileDefaultsWithoutMessages) {
    Choose(300);
    TCliRun r = Run({"param", "--default"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Saved("formatInfo300", "paraAudioEncoder"), "libmp3lame");
    EXPECT_EQ(Saved("formatInfo300", "paraSampleRate"), "44100");
    EXPECT_EQ(Saved("formatInfo300", "paraVolume"), "256");
    EXPECT_EQ(Saved("formatInfo300", "paraVideoEncoder"), "<none>");

    Choose(209);
    r = Run({"param", "--default"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Saved("formatInfo209", "paraVideoSize"), "720x576");
    EXPECT_EQ(Saved("formatInfo209", "paraFrameRate"), "25");
    EXPECT_EQ(Saved("formatInfo209", "paraVideoEncoder"), "dvvideo");
    EXPECT_EQ(Saved("formatInfo209", "paraAudioEncoder"), "pcm_s16le");
    EXPECT_EQ(Saved("formatInfo209", "paraSampleRate"), "48000");
}

}  // namespace
