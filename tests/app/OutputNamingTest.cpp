// Output file names and the output folder: the "_(new)" numbering, the folder of the
// settings, and the fall-back to the default folder when a folder cannot be made.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/OutputNaming.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/ScriptedDialogs.h"

namespace {

void Touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write("x");
}

class OutputNamingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The default folder is ~/videoconverter: keep it in scratch space.
        savedHome = qgetenv("HOME");
        home = dir.filePath("home");
        ASSERT_TRUE(QDir().mkpath(home));
        qputenv("HOME", QFile::encodeName(home));
        ASSERT_EQ(Paths::DefaultFolder(), home + "/videoconverter");
    }
    void TearDown() override { qputenv("HOME", savedHome); }

    QString SettingsFile() const { return dir.filePath("settings.ini"); }
    void SetOutPutDir(const QString& folder) {
        ASSERT_TRUE(IniFile(SettingsFile()).WriteString("settings", "OutPutDir", folder));
    }
    QString StoredOutPutDir() const {
        return IniFile(SettingsFile()).ReadString("settings", "OutPutDir", "<none>");
    }

    QTemporaryDir dir;
    QByteArray savedHome;
    QString home;
    ScriptedDialogs dialogs;
};

TEST_F(OutputNamingTest, NamesCountUpPastExistingOutputs) {
    const QString out = dir.filePath("out");
    ASSERT_TRUE(QDir().mkpath(out));
    const QString source = "/media/films/clip.wmv";
    EXPECT_EQ(OutputFileNameIn(out, source, ".mp4"), out + "/clip_(new).mp4");
    Touch(out + "/clip_(new).mp4");
    EXPECT_EQ(OutputFileNameIn(out + "/", source, ".mp4"), out + "/clip_(new_1).mp4");
    Touch(out + "/clip_(new_1).mp4");
    EXPECT_EQ(OutputFileNameIn(out, source, ".mp4"), out + "/clip_(new_2).mp4");
    // Another ending, or another source name, starts again.
    EXPECT_EQ(OutputFileNameIn(out, source, ".avi"), out + "/clip_(new).avi");
    EXPECT_EQ(OutputFileNameIn(out, "/media/clip2.wmv", ".mp4"), out + "/clip2_(new).mp4");
    // Only the last extension of the source goes; a folder with the name counts as taken.
    EXPECT_EQ(OutputFileNameIn(out, "/m/my.clip.v2.wmv", ".mp4"), out + "/my.clip.v2_(new).mp4");
    ASSERT_TRUE(QDir().mkpath(out + "/take_(new).mp4"));
    EXPECT_EQ(OutputFileNameIn(out, "/m/take.mov", ".mp4"), out + "/take_(new_1).mp4");
    // A gap in the numbers is not filled backwards: the first free name from the start.
    Touch(out + "/gap_(new).mp4");
    Touch(out + "/gap_(new_2).mp4");
    EXPECT_EQ(OutputFileNameIn(out, "/m/gap.avi", ".mp4"), out + "/gap_(new_1).mp4");
}

TEST_F(OutputNamingTest, FolderOfTheSettingsIsMadeWithItsParents) {
    const QString out = dir.filePath("a/b/c");
    SetOutPutDir(out);
    EXPECT_EQ(ResolveOutputFolder(SettingsFile(), dialogs), out + "/");
    EXPECT_TRUE(QFileInfo(out).isDir());
    Touch(out + "/clip_(new).mp4");
    Touch(out + "/clip_(new_1).mp4");
    EXPECT_EQ(OutputFileName(SettingsFile(), "/x/clip.wmv", ".mp4", dialogs),
              out + "/clip_(new_2).mp4");
    EXPECT_EQ(dialogs.MessageCount(), 0);
    EXPECT_EQ(StoredOutPutDir(), out) << "a folder that could be made is not rewritten";

    // Without a stored folder: the default one, made quietly and not stored.
    QFile::remove(SettingsFile());
    EXPECT_EQ(ResolveOutputFolder(SettingsFile(), dialogs), home + "/videoconverter/");
    EXPECT_TRUE(QFileInfo(home + "/videoconverter").isDir());
    EXPECT_EQ(dialogs.MessageCount(), 0);
    EXPECT_EQ(StoredOutPutDir(), "<none>");
}

TEST_F(OutputNamingTest, FolderThatCannotBeMadeFallsBackToTheDefaultFolder) {
    // Tests may run as root, so no permission stops mkdir: a path below a regular file
    // cannot be made by anybody.
    const QString file = dir.filePath("plain-file");
    Touch(file);
    const QString cases[] = {file + "/sub", file};
    for (const QString& bad : cases) {
        dialogs.Clear();
        QDir(home + "/videoconverter").removeRecursively();
        SetOutPutDir(bad);
        const QString fallback = home + "/videoconverter";
        EXPECT_EQ(OutputFileName(SettingsFile(), "/x/clip.wmv", ".mp4", dialogs),
                  fallback + "/clip_(new).mp4")
            << bad.toStdString();
        ASSERT_EQ(dialogs.MessageCount(), 1) << bad.toStdString();
        const ScriptedDialogs::TCall message = dialogs.Messages().front();
        EXPECT_EQ(message.text, "Cannot create output directory:" + bad +
                                    ".It will create default directory " + fallback + "!");
        EXPECT_EQ(message.caption, "Warning");
        EXPECT_EQ(message.buttons, TMsgButtons::OK);
        EXPECT_TRUE(QFileInfo(fallback).isDir()) << bad.toStdString();
        EXPECT_EQ(StoredOutPutDir(), fallback) << bad.toStdString();
        // The next use finds the stored fall-back and asks nothing.
        EXPECT_EQ(ResolveOutputFolder(SettingsFile(), dialogs), fallback + "/");
        EXPECT_EQ(dialogs.MessageCount(), 1);
    }
    EXPECT_TRUE(QFileInfo(file).isFile()) << "the file in the way is left alone";
}

}  // namespace
