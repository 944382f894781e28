// The parameter boxes: filling them for a format, checking and saving each box, "Default",
// the key filters, the value tables and ParaValue.

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/IniFile.h"
#include "platform/ScriptedDialogs.h"
#include "profiles/ParameterRules.h"
#include "profiles/ProfileFile.h"

namespace {

// 203: a video format with a trailing comma in its sizes, a "null" frame-rate list and
// H.264 extras of every kind (copied and not). 300: an empty video encoder list although
// it has sizes. 204: a "null" video bit rate and an empty sample-rate list.
const char kProfile[] = R"([formatInfo203]
Format=mp4
FileExt=mp4
VideoSize=320x240,640x480,
iVideoSize=1
VideoBitRate=512,768,as source
iVideoBitRate=1
FrameRate=25,29.97
iFrameRate=1
VideoEncoder=mpeg-4,h264
iVideoEncoder=1
AudioBitRate=96,128
iAudioBitRate=1
SampleRate=44100,48000
iSampleRate=1
AudioEncoder=aac,mp3
iAudioEncoder=1
Channel=mono 1 channel,stereo 2 channels
iChannel=1
Volume=50%,100%,150%
iVolume=1
paraBitExact=TRUE
paraMaxBitrate=abc
paraBufferSize=0
paraLevel=-3
paraQscale=
paraGop=250
paraCoder=0

[formatInfo300]
Format=mp3
FileExt=mp3
VideoSize=320x240,640x480
VideoBitRate=null
FrameRate=null
VideoEncoder=
AudioBitRate=128,192
iAudioBitRate=1
SampleRate=44100
AudioEncoder=mp3
Channel=stereo 2 channels
Volume=100%

[formatInfo204]
VideoSize=320x240
VideoBitRate=null
FrameRate=25
VideoEncoder=mpeg-4
AudioBitRate=96
SampleRate=
AudioEncoder=pcm_mulaw ,mp2
Channel=mono 1 channel
Volume=100%
)";

// Each test gets a fresh temporary folder. SetUp writes kProfile as profile.ini, while
// settings.ini does not exist until something saves to it.
class ParameterRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        QFile file(ProfileFile());
        // ASSERT here only ends SetUp; the test body still runs, but against a missing profile.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kProfile);
    }
    QString SettingsFile() const { return dir.filePath("settings.ini"); }
    QString ProfileFile() const { return dir.filePath("profile.ini"); }
    QString Saved(int code, const QString& key) const {
        return IniFile(SettingsFile()).ReadString(FormatSection(code), key, "<none>");
    }
    QStringList SavedKeys(int code) const { return IniFile(SettingsFile()).ReadSection(FormatSection(code)); }
    // The boxes share the fixture's dialogs, so every message they raise is recorded there rather
    // than shown.
    TParameterBoxes Boxes(int code) {
        TParameterBoxes boxes(SettingsFile(), ProfileFile(), &dialogs);
        boxes.Load(code);
        return boxes;
    }

    QTemporaryDir dir;
    // Holds the messages the boxes raise, read back through MessageCount, Messages and
    // MessageTexts. Tests Clear it between cases that must count from zero.
    ScriptedDialogs dialogs;
};

// Splitting keeps empty items and surrounding spaces. An empty string gives no items, while ","
// gives two empty ones. The trailing comma in 203's VideoSize is why that box has three items.
TEST(ChoiceLists, SplitRule) {
    const struct {
        const char* list;
        QStringList items;
    } cases[] = {
        {"320x240,640x480,", {"320x240", "640x480", ""}},
        {"320x240,640x480", {"320x240", "640x480"}},
        {"", {}},
        {"a", {"a"}},
        {",", {"", ""}},
        {" a ,,b", {" a ", "", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitChoiceList(c.list), c.items) << c.list;
}

TEST_F(ParameterRulesTest, ProfileSectionReadsWithItsDefaults) {
    // Value and List read the section's keys. A missing para key reads as "", and a missing list
    // reads as "null".
    const TProfileFormat p = ReadProfileFormat(ProfileFile(), 203);
    EXPECT_TRUE(p.Exists);
    EXPECT_EQ(p.Items("VideoSize").size(), 3);
    EXPECT_EQ(p.DefaultIndex("VideoEncoder"), 1);
    EXPECT_EQ(p.Value("paragop"), "250");  // keys ignore case
    EXPECT_EQ(p.Value("paraNothing"), "");
    EXPECT_EQ(p.List("Nothing"), "null");

    // 105 has no section: Exists is false and Format and FileExt fall back to "null" and "mp4".
    // 204 exists but lacks both keys and gets the same fallbacks.
    const TProfileFormat missing = ReadProfileFormat(ProfileFile(), 105);
    EXPECT_FALSE(missing.Exists);
    EXPECT_EQ(missing.Format, "null");
    EXPECT_EQ(missing.FileExt, "mp4");
    EXPECT_EQ(missing.List("VideoSize"), "null");
    EXPECT_TRUE(missing.Items("VideoSize").isEmpty());
    EXPECT_EQ(missing.DefaultIndex("VideoSize"), 0);
    const TProfileFormat noDefaults = ReadProfileFormat(ProfileFile(), 204);
    EXPECT_EQ(noDefaults.Format, "null");
    EXPECT_EQ(noDefaults.FileExt, "mp4");
}

// The settings override the profile: a frame size that matches no item is shown as text with index
// -1. An iFrameRate of 5 is past the two-item list, so nothing is selected and the text is empty.
// Boxes the settings leave alone take the profile's i-index.
TEST_F(ParameterRulesTest, LoadFillsTheBoxesFromProfileAndSettings) {
    IniFile settings(SettingsFile());
    settings.WriteString("formatInfo203", "paraVideoSize", "500x300");  // no item: shown as text
    settings.WriteString("formatInfo203", "paraAudioBitRate", "128");   // an item: selected
    settings.WriteInteger("formatInfo203", "iFrameRate", 5);            // outside the list
    settings.WriteInteger("formatInfo203", "iVideoEncoder", 1);
    settings.WriteInteger("formatInfo203", "iVolume", 2);
    settings.WriteString("formatInfo203", "paraZoom", "pan");
    // The settings bytes are captured before Load, so the end of the test can prove Load wrote
    // nothing.
    const QByteArray before = [&] {
        QFile f(SettingsFile());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();

    TParameterBoxes boxes = Boxes(203);
    EXPECT_EQ(boxes.Code(), 203);
    const TBoxState& size = boxes.Box(TParamBox::VideoSize);
    EXPECT_EQ(size.Items, QStringList({"320x240", "640x480", ""}));
    // DropDownCount counts the empty trailing item too.
    EXPECT_EQ(size.DropDownCount, 3);
    EXPECT_EQ(size.Text, "500x300");
    EXPECT_EQ(size.ItemIndex, -1);
    // Choices the settings do not hold: the profile's defaults.
    EXPECT_EQ(boxes.Box(TParamBox::VideoBitRate).ItemIndex, 1);
    EXPECT_EQ(boxes.Box(TParamBox::VideoBitRate).Text, "768");
    EXPECT_EQ(boxes.Box(TParamBox::SampleRate).Text, "48000");
    EXPECT_EQ(boxes.Box(TParamBox::SampleRate).ItemIndex, 1);
    EXPECT_EQ(boxes.Box(TParamBox::AudioBitRate).ItemIndex, 1);
    EXPECT_EQ(boxes.Box(TParamBox::FrameRate).ItemIndex, -1);
    EXPECT_EQ(boxes.Box(TParamBox::FrameRate).Text, "");
    EXPECT_EQ(boxes.Box(TParamBox::VideoEncoder).Text, "h264");
    EXPECT_EQ(boxes.Box(TParamBox::Volume).Text, "150%");
    EXPECT_EQ(boxes.Box(TParamBox::Channel).Text, "stereo 2 channels");
    EXPECT_EQ(boxes.Box(TParamBox::AudioEncoder).Text, "mp3");
    // What the boxes show for an untouched choice is what a conversion reads.
    for (TParamBox box : {TParamBox::VideoBitRate, TParamBox::SampleRate, TParamBox::Channel, TParamBox::AudioEncoder})
        EXPECT_EQ(ParaValue(SettingsFile(), ProfileFile(), 203, ParaKey(box), "x"),
                  box == TParamBox::AudioEncoder ? QString("libmp3lame")
                  : box == TParamBox::Channel    ? QString("2")
                                                 : boxes.Box(box).Text)
            << ParamBoxName(box).toStdString();
    const TBoxState& zoom = boxes.Box(TParamBox::Zoom);
    // The zoom items are fixed and do not come from the profile. The stored "pan" selects the
    // third.
    EXPECT_EQ(zoom.Items, QStringList({"Full Screen", "Letter Box", "Pan and Scan"}));
    EXPECT_EQ(zoom.ItemIndex, 2);
    EXPECT_TRUE(boxes.VideoGroupEnabled());
    EXPECT_TRUE(boxes.AudioGroupEnabled());
    for (TParamBox box : kAllParamBoxes) EXPECT_TRUE(boxes.Box(box).Enabled) << ParamBoxName(box).toStdString();

    // Loading saves nothing.
    QFile f(SettingsFile());
    f.open(QIODevice::ReadOnly);
    EXPECT_EQ(f.readAll(), before);
    EXPECT_EQ(dialogs.MessageCount(), 0);
}

// Only the three known words select an item; "center" and any other word select nothing.
TEST_F(ParameterRulesTest, ZoomSelectionFollowsTheStoredWord) {
    const struct {
        const char* stored;
        int index;
    } cases[] = {{"full", 0}, {"lbox", 1}, {"pan", 2}, {"center", -1}, {"odd", -1}};
    for (const auto& c : cases) {
        IniFile(SettingsFile()).WriteString("formatInfo203", "paraZoom", c.stored);
        // Each case rewrites paraZoom, so after the loop 203 stores "odd", which the last check
        // relies on.
        EXPECT_EQ(Boxes(203).Box(TParamBox::Zoom).ItemIndex, c.index) << c.stored;
    }
    // A fresh settings file: "Letter Box", the word new jobs and the conversion take.
    EXPECT_EQ(Boxes(105).Box(TParamBox::Zoom).ItemIndex, 1);
    EXPECT_EQ(FormatZoomWord(SettingsFile(), 105), "lbox");
    // The stored word is returned as it is, even one that selects no item.
    EXPECT_EQ(FormatZoomWord(SettingsFile(), 203), "odd");
}

// An empty VideoEncoder list turns off every box IsVideoBox names, including the frame size box
// with its two items.
TEST_F(ParameterRulesTest, EmptyVideoEncoderListDisablesTheWholeVideoGroup) {
    TParameterBoxes boxes = Boxes(300);
    EXPECT_FALSE(boxes.VideoGroupEnabled());
    EXPECT_TRUE(boxes.AudioGroupEnabled());
    // Even the frame size box, which has items.
    EXPECT_EQ(boxes.Box(TParamBox::VideoSize).Items.size(), 2);
    for (TParamBox box : kAllParamBoxes)
        EXPECT_EQ(boxes.Box(box).Enabled, !IsVideoBox(box)) << ParamBoxName(box).toStdString();
    // "null" lists: empty boxes.
    EXPECT_TRUE(boxes.Box(TParamBox::FrameRate).Items.isEmpty());
    EXPECT_TRUE(boxes.Box(TParamBox::VideoBitRate).Items.isEmpty());

    // A format the profile does not know: every box empty and disabled.
    TParameterBoxes unknown = Boxes(105);
    EXPECT_FALSE(unknown.VideoGroupEnabled());
    EXPECT_FALSE(unknown.AudioGroupEnabled());
    for (TParamBox box : kAllParamBoxes) {
        EXPECT_FALSE(unknown.Box(box).Enabled);
        if (box != TParamBox::Zoom) {
            EXPECT_TRUE(unknown.Box(box).Items.isEmpty());
        }
    }
    EXPECT_EQ(unknown.Box(TParamBox::FrameRate).Text, "");
    // Without settings or profile defaults: the fixed ones, shown as text.
    EXPECT_EQ(unknown.Box(TParamBox::VideoSize).Text, "320x240");
    EXPECT_EQ(unknown.Box(TParamBox::VideoBitRate).Text, "768");
    EXPECT_EQ(unknown.Box(TParamBox::SampleRate).Text, "44100");
    EXPECT_EQ(unknown.Box(TParamBox::AudioBitRate).Text, "96");
}

// Each odd side is made even: 321 loses one and becomes 320, while a side below 2 becomes 2, so
// 0x0 becomes 2x2 and 641x1 becomes 640x2. The correction is saved and reported under the "Input
// Error!" caption. A text matching no item saves index 0 here, and malformed text reverts the box
// to the profile default "640x480" without saving. "As Source" is neither saved nor refused.
TEST_F(ParameterRulesTest, TypedFrameSizeIsCheckedWhenLeavingTheBox) {
    const struct {
        const char* typed;
        const char* saved;  // nullptr: nothing saved
        const char* message;
        const char* caption;
        const char* boxAfter;
        int savedIndex;
    } cases[] = {
        {"321x240", "320x240", "Frame Size must be a multiple of 2.\nThe correct value:320x240", "Input Error!",
         "320x240", 0},
        {"0x0", "2x2", "Frame Size must be a multiple of 2.\nThe correct value:2x2", "Input Error!", "2x2", 0},
        {"641x1", "640x2", "Frame Size must be a multiple of 2.\nThe correct value:640x2", "Input Error!", "640x2", 0},
        {"640x480", "640x480", nullptr, nullptr, "640x480", 1},
        {"500x300", "500x300", nullptr, nullptr, "500x300", 0},
        {"abc", nullptr, "Frame Size is not a valid value!", "", "640x480", 0},
        {"320x", nullptr, "Frame Size is not a valid value!", "", "640x480", 0},
        {"3x2x4", nullptr, "Frame Size is not a valid value!", "", "640x480", 0},
        {"As Source", nullptr, nullptr, nullptr, "As Source", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // The settings file is removed and the messages are cleared for each case, so no case sees
        // an earlier save or message.
        QFile::remove(SettingsFile());
        dialogs.Clear();
        TParameterBoxes boxes = Boxes(203);
        boxes.SetText(TParamBox::VideoSize, c.typed);
        boxes.VideoSizeExit();
        if (c.saved) {
            EXPECT_EQ(Saved(203, "paraVideoSize"), c.saved);
            EXPECT_EQ(Saved(203, "iVideoSize"), QString::number(c.savedIndex));
        } else {
            EXPECT_EQ(SavedKeys(203), QStringList());
        }
        if (c.message) {
            ASSERT_EQ(dialogs.MessageCount(), 1);
            EXPECT_EQ(dialogs.Messages()[0].text, c.message);
            EXPECT_EQ(dialogs.Messages()[0].caption, c.caption);
            EXPECT_EQ(dialogs.Messages()[0].buttons, TMsgButtons::OK);
        } else {
            EXPECT_EQ(dialogs.MessageCount(), 0);
        }
        EXPECT_EQ(boxes.Box(TParamBox::VideoSize).Text, c.boxAfter);
    }
}

// VideoBitRate and SampleRate take whole numbers and their own items ("as source" is item 2), but
// refuse "12.5" and empty text. AudioBitRate takes "96.5". A saved text that matches no item
// stores index -1. A refusal saves no key at all.
TEST_F(ParameterRulesTest, NumberBoxesSaveValidTextsOnly) {
    const struct {
        TParamBox box;
        const char* text;
        bool saved;
        const char* message;
        int savedIndex;
    } cases[] = {
        {TParamBox::VideoBitRate, "1000", true, nullptr, -1},
        {TParamBox::VideoBitRate, "512", true, nullptr, 0},
        {TParamBox::VideoBitRate, "as source", true, nullptr, 2},
        {TParamBox::VideoBitRate, "12.5", false, "Video BitRate is not a valid value!", 0},
        {TParamBox::SampleRate, "22050", true, nullptr, -1},
        {TParamBox::SampleRate, "", false, "Audio SampleRate is not a valid value!", 0},
        {TParamBox::AudioBitRate, "96.5", true, nullptr, -1},
        {TParamBox::AudioBitRate, "abc", false, "Audio BitRate is not a valid value!", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ParamBoxName(c.box).toStdString() + " " + c.text);
        QFile::remove(SettingsFile());
        dialogs.Clear();
        TParameterBoxes boxes = Boxes(203);
        boxes.SetText(c.box, c.text);
        const TSaveResult result = boxes.Change(c.box);
        if (c.saved) {
            EXPECT_EQ(result, TSaveResult::Saved);
            EXPECT_EQ(Saved(203, ParaKey(c.box)), c.text);
            EXPECT_EQ(Saved(203, IndexKey(c.box)), QString::number(c.savedIndex));
            EXPECT_EQ(dialogs.MessageCount(), 0);
        } else {
            EXPECT_EQ(result, TSaveResult::Refused);
            EXPECT_EQ(SavedKeys(203), QStringList());
            EXPECT_EQ(dialogs.MessageTexts(), QStringList({c.message}));
            // The box shows its second item.
            EXPECT_EQ(boxes.Box(c.box).ItemIndex, 1);
        }
    }
}

// All cases share one boxes object, so saves pile up: the last Zoom case leaves "lbox" and the
// AudioEncoder case leaves "libmp3lame", which the checks after the loop rely on. Volume is saved
// as percent times 2.56 (50% → 128), and Zoom saves only its word, with no index key.
TEST_F(ParameterRulesTest, ListBoxesSaveIndexAndTranslatedValue) {
    TParameterBoxes boxes = Boxes(203);
    const struct {
        TParamBox box;
        int index;
        const char* para;  // nullptr: no para key
    } cases[] = {
        {TParamBox::Volume, 1, "256"},
        {TParamBox::Volume, 0, "128"},
        {TParamBox::Channel, 0, "1"},
        {TParamBox::AudioEncoder, 0, "aac"},
        {TParamBox::AudioEncoder, 1, "libmp3lame"},
        {TParamBox::VideoEncoder, 0, "mpeg4"},
        {TParamBox::FrameRate, 1, "29.97"},
        {TParamBox::Zoom, 2, "pan"},
        {TParamBox::Zoom, 1, "lbox"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ParamBoxName(c.box).toStdString() + " " + std::to_string(c.index));
        boxes.SelectItem(c.box, c.index);
        EXPECT_EQ(boxes.Change(c.box), TSaveResult::Saved);
        EXPECT_EQ(Saved(203, ParaKey(c.box)), c.para);
        if (c.box != TParamBox::Zoom) {
            EXPECT_EQ(Saved(203, IndexKey(c.box)), QString::number(c.index));
        }
    }
    // No selection: the index -1 is saved, the value stays as it was; a zoom outside the
    // list saves nothing.
    boxes.SelectItem(TParamBox::AudioEncoder, 7);
    boxes.AudioEncoderChange();
    EXPECT_EQ(Saved(203, "iAudioEncoder"), "-1");
    EXPECT_EQ(Saved(203, "paraAudioEncoder"), "libmp3lame");
    boxes.SelectItem(TParamBox::Zoom, -1);
    EXPECT_EQ(boxes.ZoomChange(), TSaveResult::Skipped);
    EXPECT_EQ(Saved(203, "paraZoom"), "lbox");
    EXPECT_EQ(SavedKeys(203).filter("paraGop").size(), 0) << "mpeg-4 copies no extras";
}

// Choosing "h264" saves its index and its translated value "libx264". It also copies the profile's
// para extras that qualify into the settings.
TEST_F(ParameterRulesTest, ChoosingH264CopiesTheExtrasThatQualify) {
    TParameterBoxes boxes = Boxes(203);
    boxes.SelectItem(TParamBox::VideoEncoder, 1);
    boxes.VideoEncoderChange();
    EXPECT_EQ(Saved(203, "iVideoEncoder"), "1");
    EXPECT_EQ(Saved(203, "paraVideoEncoder"), "libx264");
    EXPECT_EQ(Saved(203, "paraGop"), "250");
    EXPECT_EQ(Saved(203, "paraCoder"), "0");
    EXPECT_EQ(Saved(203, "paraBitExact"), "TRUE");
    // abc, 0, -3 and empty do not qualify.
    for (const char* key : {"paraMaxBitrate", "paraBufferSize", "paraLevel", "paraQscale"})
        EXPECT_EQ(Saved(203, key), "<none>") << key;
}

// The lookups ignore case ("MPEG-4", "WMA1"). The trailing space of "pcm_mulaw " belongs to the
// key, matching profile 204's item, so plain "pcm_mulaw" misses. Stored names such as "libfaac"
// are not items, and a miss yields no value.
TEST(ParameterTables, EncoderChannelVolumeAndZoomValues) {
    const struct {
        const char* item;
        const char* saved;
    } video[] = {{"mpeg-4", "mpeg4"}, {"MPEG-4", "mpeg4"}, {"h264", "libx264"}, {"xvid", "libxvid"},
                 {"wmv2", "wmv2"},    {"dvvideo", "dvvideo"}, {"mpeg2video", "mpeg2video"}},
      audio[] = {{"aac", "aac"},         {"flac", "flac"},          {"ogg", "libvorbis"},
                 {"mp3", "libmp3lame"},  {"ac-3", "ac3"},           {"pcm_s16", "pcm_s16le"},
                 {"pcm_mulaw ", "pcm_mulaw"}, {"wma2", "wmav2"},   {"WMA1", "wmav1"}};
    for (const auto& c : video) EXPECT_EQ(VideoEncoderValue(c.item), QString(c.saved)) << c.item;
    for (const auto& c : audio) EXPECT_EQ(AudioEncoderValue(c.item), QString(c.saved)) << c.item;
    for (const char* item : {"", "h265", "mp4"}) EXPECT_FALSE(VideoEncoderValue(item)) << item;
    for (const char* item : {"", "pcm_mulaw", "libfaac", "vorbis"}) EXPECT_FALSE(AudioEncoderValue(item)) << item;

    // Maps a stored encoder name to this platform's name; a name it does not rename, such as
    // "libmp3lame", passes through.
    EXPECT_EQ(PlatformEncoderName("libfaac"), "aac");
    EXPECT_EQ(PlatformEncoderName("libflac"), "flac");
    EXPECT_EQ(PlatformEncoderName("vorbis"), "libvorbis");
    EXPECT_EQ(PlatformEncoderName("libmp3lame"), "libmp3lame");

    EXPECT_EQ(ChannelValue("as source"), QString("as source"));
    EXPECT_EQ(ChannelValue("mono 1 channel"), QString("1"));
    EXPECT_EQ(ChannelValue("stereo 2 channels"), QString("2"));
    EXPECT_FALSE(ChannelValue("5.1"));

    const struct {
        const char* item;
        const char* saved;
    } volumes[] = {{"25%", "64"},   {"50%", "128"},  {"75%", "192"},  {"100%", "256"},
                   {"125%", "320"}, {"150%", "384"}, {"175%", "448"}, {"200%", "512"},
                   {"250%", "640"}, {"300%", "768"}, {"350%", "896"}, {"400%", "1024"}};
    // Only listed percentages translate, each times 2.56 (25% → 64, 400% → 1024). "33%" and values
    // without a percent sign fail.
    for (const auto& c : volumes) EXPECT_EQ(VolumeValue(c.item), QString(c.saved)) << c.item;
    for (const char* item : {"33%", "100", "loud", "", "%"}) EXPECT_FALSE(VolumeValue(item)) << item;

    EXPECT_EQ(ZoomValue(0), QString("full"));
    EXPECT_EQ(ZoomValue(2), QString("pan"));
    // ZoomValue takes only the indexes 0 to 2.
    EXPECT_FALSE(ZoomValue(3));
    EXPECT_FALSE(ZoomValue(-1));
}

TEST(ParameterTables, KeyFilters) {
    // Digits and backspace (QChar 8) pass the number filter; '.', '-' and space do not.
    for (QChar key : {QChar('0'), QChar('9'), QChar(8)}) EXPECT_TRUE(NumberKeyPasses(key));
    for (QChar key : {QChar('a'), QChar('.'), QChar('-'), QChar(' ')}) EXPECT_FALSE(NumberKeyPasses(key));

    const struct {
        const char* text;
        char key;
        bool passes;
    } sizes[] = {{"", 'a', true},     {"", '.', true},    {"32", 'x', true},   {"32x", 'x', false},
                 {"32x2", '4', true}, {"32x2", 'X', false}, {"32", '?', false}, {"32x2", '\b', true}};
    // The frame-size filter passes any key on empty text, one 'x' after digits, and backspace at
    // any time. A second 'x', an uppercase 'X' and '?' after digits fail.
    for (const auto& c : sizes)
        EXPECT_EQ(FrameSizeKeyPasses(c.text, QChar(c.key)), c.passes) << c.text << " + " << c.key;
}

TEST_F(ParameterRulesTest, KeyPressMessages) {
    TParameterBoxes boxes = Boxes(203);
    // NumberKeyPress returns whether the key passes; a refused key also raises the message.
    EXPECT_FALSE(boxes.NumberKeyPress('k'));
    EXPECT_TRUE(boxes.NumberKeyPress('4'));
    EXPECT_EQ(dialogs.MessageTexts(), QStringList({"Please enter numerical."}));
    boxes.SetText(TParamBox::VideoSize, "32x");
    // The frame-size press returns false like the number press, but raises no message, so the
    // count stays at the one from 'k'.
    EXPECT_FALSE(boxes.FrameSizeKeyPress('x'));
    EXPECT_EQ(dialogs.MessageCount(), 1) << "a refused frame-size key only beeps";
}

// RestoreDefaults saves every box's profile default index and translated value, and overwrites the
// earlier paraVideoSize of "100x100". Choosing the default encoder h264 also copies paraGop.
TEST_F(ParameterRulesTest, DefaultRestoresAndSavesTheProfileDefaults) {
    IniFile(SettingsFile()).WriteString("formatInfo203", "paraVideoSize", "100x100");
    TParameterBoxes boxes = Boxes(203);
    boxes.RestoreDefaults();
    EXPECT_EQ(dialogs.MessageCount(), 0);
    const struct {
        const char* key;
        const char* value;
    } expected[] = {
        {"iVideoEncoder", "1"}, {"paraVideoEncoder", "libx264"}, {"paraGop", "250"},       {"iVideoSize", "1"},
        {"paraVideoSize", "640x480"}, {"iFrameRate", "1"},       {"paraFrameRate", "29.97"}, {"iVideoBitRate", "1"},
        {"paraVideoBitRate", "768"}, {"paraZoom", "lbox"},       {"iAudioEncoder", "1"},   {"paraAudioEncoder", "libmp3lame"},
        {"iAudioBitRate", "1"},    {"paraAudioBitRate", "128"},  {"iSampleRate", "1"},     {"paraSampleRate", "48000"},
        {"iChannel", "1"},         {"paraChannel", "2"},         {"iVolume", "1"},         {"paraVolume", "256"},
    };
    for (const auto& e : expected) EXPECT_EQ(Saved(203, e.key), e.value) << e.key;
    EXPECT_EQ(boxes.Box(TParamBox::Zoom).ItemIndex, 1);
    EXPECT_EQ(boxes.Box(TParamBox::VideoSize).Text, "640x480");
}

TEST_F(ParameterRulesTest, DefaultSkipsTheChecksOfDisabledBoxes) {
    // 204: "null" video bit rate, empty sample-rate list; 300: no video at all.
    TParameterBoxes boxes = Boxes(204);
    boxes.RestoreDefaults();
    EXPECT_EQ(dialogs.MessageCount(), 0) << dialogs.MessageTexts().join("|").toStdString();
    EXPECT_FALSE(boxes.Box(TParamBox::VideoBitRate).Enabled);
    EXPECT_TRUE(boxes.Box(TParamBox::VideoBitRate).Items.isEmpty());
    EXPECT_FALSE(boxes.Box(TParamBox::SampleRate).Enabled);
    EXPECT_EQ(Saved(204, "paraVideoBitRate"), "<none>");
    EXPECT_EQ(Saved(204, "paraSampleRate"), "<none>");
    EXPECT_EQ(Saved(204, "paraAudioEncoder"), "pcm_mulaw");
    EXPECT_EQ(Saved(204, "paraVideoSize"), "320x240");

    // In 300, the empty encoder list saves index -1 and no value. Audio item 1 is 192.
    TParameterBoxes audio = Boxes(300);
    audio.RestoreDefaults();
    EXPECT_EQ(dialogs.MessageCount(), 0) << dialogs.MessageTexts().join("|").toStdString();
    EXPECT_EQ(Saved(300, "paraVideoEncoder"), "<none>");
    EXPECT_EQ(Saved(300, "iVideoEncoder"), "-1");
    EXPECT_EQ(Saved(300, "paraAudioBitRate"), "192");
    EXPECT_EQ(Saved(300, "paraAudioEncoder"), "libmp3lame");
}

// SetByUser runs the window's checks on a whole text. A fixed frame size gives Corrected and a
// list text gives Saved; zoom texts match ignoring case, so "pan and scan" saves "pan". A list
// text that is no item gives NotAnItem and saves nothing, a key the box's filter refuses gives
// Refused with the window's message, and a disabled box gives Disabled.
TEST_F(ParameterRulesTest, SetByUserChecksLikeTheWindow) {
    using R = TParameterBoxes::TUserSetResult;
    TParameterBoxes boxes = Boxes(203);
    EXPECT_EQ(boxes.SetByUser(TParamBox::VideoSize, "321x240"), R::Corrected);
    EXPECT_EQ(Saved(203, "paraVideoSize"), "320x240");
    EXPECT_EQ(boxes.SetByUser(TParamBox::VideoSize, "640x480"), R::Saved);
    EXPECT_EQ(Saved(203, "iVideoSize"), "1");
    EXPECT_EQ(boxes.SetByUser(TParamBox::Volume, "100%"), R::Saved);
    EXPECT_EQ(Saved(203, "paraVolume"), "256");
    EXPECT_EQ(boxes.SetByUser(TParamBox::Zoom, "pan and scan"), R::Saved);
    EXPECT_EQ(Saved(203, "paraZoom"), "pan");
    EXPECT_EQ(boxes.SetByUser(TParamBox::FrameRate, "30"), R::NotAnItem);
    EXPECT_EQ(Saved(203, "paraFrameRate"), "<none>");
    dialogs.Clear();
    // Keys the box would not take refuse the whole value.
    EXPECT_EQ(boxes.SetByUser(TParamBox::VideoBitRate, "12k"), R::Refused);
    EXPECT_EQ(boxes.SetByUser(TParamBox::VideoSize, "32xx2"), R::Refused);
    EXPECT_EQ(dialogs.MessageTexts(), QStringList({"Please enter numerical.", "Frame Size is not a valid value!"}));
    EXPECT_EQ(Saved(203, "paraVideoBitRate"), "<none>");
    EXPECT_EQ(boxes.SetByUser(TParamBox::AudioBitRate, "as source"), R::Refused) << "cannot be typed, is no item";

    TParameterBoxes audio = Boxes(300);
    EXPECT_EQ(audio.SetByUser(TParamBox::VideoSize, "640x480"), R::Disabled);
    EXPECT_EQ(Saved(300, "paraVideoSize"), "<none>");
}

// Without settings, ParaValue gives the translated profile default, or a para extra that would
// qualify for copying. Otherwise it gives the caller's fallback: 300's "null" bit-rate list and
// the unknown 105 fall back, but an empty list (300's encoder, 204's sample rate) gives "".
TEST_F(ParameterRulesTest, ParaValueFallsBackToTheProfileDefault) {
    const QString s = SettingsFile(), p = ProfileFile();
    // The profile's default items, as they would be saved.
    EXPECT_EQ(ParaValue(s, p, 203, "paraVideoEncoder", "x"), "libx264");
    EXPECT_EQ(ParaValue(s, p, 203, "paraVideoSize", "x"), "640x480");
    EXPECT_EQ(ParaValue(s, p, 203, "paraVolume", "x"), "256");
    EXPECT_EQ(ParaValue(s, p, 203, "paraChannel", "x"), "2");
    EXPECT_EQ(ParaValue(s, p, 203, "paraAudioEncoder", "x"), "libmp3lame");
    EXPECT_EQ(ParaValue(s, p, 203, "paraGop", "x"), "250");
    EXPECT_EQ(ParaValue(s, p, 203, "paraLevel", "x"), "x");  // -3 would not be copied
    // No list: the fixed default; an empty list: empty (audio-only).
    EXPECT_EQ(ParaValue(s, p, 203, "paraZoom", "lbox"), "lbox");
    EXPECT_EQ(ParaValue(s, p, 300, "paraVideoEncoder", "mpeg4"), "");
    EXPECT_EQ(ParaValue(s, p, 300, "paraVideoBitRate", "512"), "512");
    EXPECT_EQ(ParaValue(s, p, 105, "paraVideoEncoder", "mpeg4"), "mpeg4");
    EXPECT_EQ(ParaValue(s, p, 204, "paraSampleRate", "44100"), "");

    // The settings win, with the encoder names of this platform.
    IniFile settings(s);
    settings.WriteString("formatInfo203", "paraAudioEncoder", "libfaac");
    settings.WriteString("formatInfo203", "paraVideoEncoder", "mpeg4");
    settings.WriteString("formatInfo203", "paraZoom", "pan");
    settings.WriteString("formatInfo203", "paraVideoSize", "");
    EXPECT_EQ(ParaValue(s, p, 203, "paraAudioEncoder", "x"), "aac");
    EXPECT_EQ(ParaValue(s, p, 203, "paraVideoEncoder", "x"), "mpeg4");
    EXPECT_EQ(ParaValue(s, p, 203, "parazoom", "lbox"), "pan");
    EXPECT_EQ(ParaValue(s, p, 203, "paraVideoSize", "x"), "");
}

}  // namespace
