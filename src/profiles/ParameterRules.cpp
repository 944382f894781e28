/*
 * Keeps the state of a format's parameter boxes (items, selection, text, enabled) and writes each
 * change to that format's section of the settings file, as an "i" index key and a "para" value
 * key. Load fills the boxes from the profile's lists and the user's saved values. Each ...Change
 * handler checks and saves one box, and SetByUser replays a value as the user would enter it
 * before it calls Change. Free helpers translate shown items into the values the engine takes and
 * check frame sizes and typed keys. ParaValue gives the value a conversion uses for one key: the
 * saved one, else what the profile's default item would save, else a fixed default. Load must run
 * before any handler, because handlers write to the section of the code Load stored.
 */
#include "profiles/ParameterRules.h"

#include "platform/Dialogs.h"
#include "platform/IniFile.h"
#include "profiles/ProfileFile.h"
#include "profiles/TextValues.h"

#include <utility>

namespace {

// name builds the setting keys (ParaKey, IndexKey) and the profile lookups. Editable boxes accept
// typed text, which SetByUser filters key by key and the number or size checks then test; the
// others only take one of their items.
struct TBoxInfo {
    const char* name;
    const char* label;
    const char* control;
    bool editable;
};

// In the order of TParamBox.
const TBoxInfo kBoxes[kParamBoxCount] = {
    {"VideoSize", "Frame Size:", "cmbVideoSize", true},
    {"VideoBitRate", "BitRate (Kbps):", "cmbVideoBitRate", true},
    {"FrameRate", "FrameRate (Fps):", "cmbFrameRate", false},
    {"VideoEncoder", "Encoder:", "cmbVideoEncoder", false},
    {"Zoom", "Zoom:", "cmbZoom", false},
    {"SampleRate", "SampleRate (Hz):", "cmbSamplerate", true},
    {"AudioBitRate", "BitRate (Kbps):", "cmbAudioBitRate", true},
    {"AudioEncoder", "Encoder:", "cmbAudioEncoder", false},
    {"Channel", "Channel:", "cmbChannel", false},
    {"Volume", "Volume:", "cmbVolume", false},
};

// Maps a shown item to the saved encoder value. Lookup compares items case-insensitively and takes
// the first match, and Items lists the first column in this order.
const std::pair<const char*, const char*> kVideoEncoders[] = {
    {"mpeg-4", "mpeg4"},         {"3gp", "3gp"},           {"3g2", "3g2"},
    {"xvid", "libxvid"},         {"mov", "mov"},           {"wmv1", "wmv1"},
    {"wmv2", "wmv2"},            {"wmv3", "wmv3"},         {"flv", "flv"},
    {"swf", "swf"},              {"msmpeg4", "msmpeg4"},   {"msmpeg4v1", "msmpeg4v1"},
    {"msmpeg4v2", "msmpeg4v2"},  {"h264", "libx264"},      {"mpeg1video", "mpeg1video"},
    {"mpeg2video", "mpeg2video"}, {"h263", "h263"},        {"h263p", "h263p"},
    {"rawvideo", "rawvideo"},    {"rv10", "rv10"},         {"rv20", "rv20"},
    {"dvvideo", "dvvideo"},      {"huffyuv", "huffyuv"},   {"ljpeg", "ljpeg"},
    {"mjpeg", "mjpeg"},          {"svq1", "svq1"},         {"zlib", "zlib"},
};

// This platform's encoders stand where the older names were: "aac" for "libfaac", "flac"
// for "libflac", and "libvorbis" for the experimental native "vorbis".
const std::pair<const char*, const char*> kAudioEncoders[] = {
    {"mp3", "libmp3lame"},
    {"ogg", "libvorbis"},
    {"mp2", "mp2"},
    {"aac", "aac"},
    {"ac-3", "ac3"},
    {"flac", "flac"},
    {"amr_nb", "libopencore_amrnb"},
    {"pcm_s16", "pcm_s16le"},
    {"pcm_u16", "pcm_u16le"},
    {"pcm_alaw", "pcm_alaw"},
    {"pcm_mulaw ", "pcm_mulaw"},  // the item has a trailing blank
    {"adpcm_ms", "adpcm_ms"},
    {"adpcm_ima_wav", "adpcm_ima_wav"},
    {"wma1", "wmav1"},
    {"wma2", "wmav2"},
};

// Stored values that PlatformEncoderName replaces on reading, which ParaValue applies to encoder
// keys only; any other stored name passes unchanged.
const std::pair<const char*, const char*> kOlderEncoderNames[] = {
    {"libfaac", "aac"},
    {"libflac", "flac"},
    {"vorbis", "libvorbis"},
};

// The profile keys copied into the settings when "h264" is chosen, and the keys ParaValue looks up
// as a last resort. H264ExtraIsCopied decides which of their values count.
const char* const kH264Extras[] = {"paraBitExact", "paraMaxBitrate", "paraBufferSize", "paraLevel",
                                   "paraQscale",   "paraGop",        "paraCoder"};

// Linear, case-insensitive search. It returns nullopt when the item is in no row, which callers
// treat as nothing to translate.
template <size_t N>
std::optional<QString> Lookup(const std::pair<const char*, const char*> (&table)[N], const QString& item) {
    for (const auto& [text, value] : table)
        if (item.compare(QLatin1String(text), Qt::CaseInsensitive) == 0) return QString::fromLatin1(value);
    return std::nullopt;
}

template <size_t N>
QStringList Items(const std::pair<const char*, const char*> (&table)[N]) {
    QStringList items;
    for (const auto& entry : table) items << QString::fromLatin1(entry.first);
    return items;
}

const QString kAsSource = QStringLiteral("as source");
const QString kNull = QStringLiteral("null");

}  // namespace

// Indexes kBoxes by the enum's value, so kBoxes must keep the enum's order and size.
QString ParamBoxName(TParamBox box) { return QString::fromLatin1(kBoxes[size_t(box)].name); }

// The match is case-insensitive, so "videosize" finds VideoSize. Names of no box, such as the
// H.264 extras, give nullopt.
std::optional<TParamBox> ParamBoxByName(const QString& name) {
    for (TParamBox box : kAllParamBoxes)
        if (name.compare(ParamBoxName(box), Qt::CaseInsensitive) == 0) return box;
    return std::nullopt;
}

QString ParamBoxLabel(TParamBox box) { return QString::fromLatin1(kBoxes[size_t(box)].label); }
QString ParamBoxControlName(TParamBox box) { return QString::fromLatin1(kBoxes[size_t(box)].control); }
bool IsEditableBox(TParamBox box) { return kBoxes[size_t(box)].editable; }
// Boxes with indices below 5 are the first five rows of kBoxes, VideoSize through Zoom; Load
// enables them with the video group.
bool IsVideoBox(TParamBox box) { return size_t(box) < 5; }

// Zoom is saved only as its word under "paraZoom", so it has no index key. The other boxes save,
// for example, "iVideoSize" beside "paraVideoSize".
QString IndexKey(TParamBox box) { return box == TParamBox::Zoom ? QString() : QStringLiteral("i") + ParamBoxName(box); }
QString ParaKey(TParamBox box) { return QStringLiteral("para") + ParamBoxName(box); }

QString FrameSizeCorrectionMessage(int width, int height) {
    return QStringLiteral("Frame Size must be a multiple of 2.\nThe correct value:%1x%2").arg(width).arg(height);
}

std::optional<QString> VideoEncoderValue(const QString& item) { return Lookup(kVideoEncoders, item); }
std::optional<QString> AudioEncoderValue(const QString& item) { return Lookup(kAudioEncoders, item); }
QStringList VideoEncoderItems() { return Items(kVideoEncoders); }
QStringList AudioEncoderItems() { return Items(kAudioEncoders); }

QString PlatformEncoderName(const QString& stored) { return Lookup(kOlderEncoderNames, stored).value_or(stored); }

QStringList H264ExtraKeys() {
    QStringList keys;
    for (const char* key : kH264Extras) keys << QString::fromLatin1(key);
    return keys;
}

// An empty value is never copied, and "paraBitExact" is copied only when it reads "true" in any
// case. The other keys must be integers: "paraCoder" from 0 up (0 picks CAVLC), every other key
// above 0. So "paraCoder=0" is copied, but "paraGop=0" and "paraLevel=abc" are not.
bool H264ExtraIsCopied(const QString& key, const QString& value) {
    if (value.isEmpty()) return false;
    if (key.compare(QLatin1String("paraBitExact"), Qt::CaseInsensitive) == 0)
        return value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    const std::optional<int> number = IntegerValue(value);
    if (!number) return false;
    if (key.compare(QLatin1String("paraCoder"), Qt::CaseInsensitive) == 0) return *number >= 0;
    return *number > 0;
}

// Only the three exact item texts translate. Any other item gives nullopt, so no para value is
// saved for it.
std::optional<QString> ChannelValue(const QString& item) {
    if (item == kAsSource) return kAsSource;
    if (item == QLatin1String("mono 1 channel")) return QStringLiteral("1");
    if (item == QLatin1String("stereo 2 channels")) return QStringLiteral("2");
    return std::nullopt;
}

// Drops the item's last character and reads the rest as a whole percent. Only the listed steps
// translate, to a scale where 100 gives 256. For example, "150%" gives 150*256/100 = 384 and "75%"
// gives 192.
std::optional<QString> VolumeValue(const QString& item) {
    const std::optional<int> percent = IntegerValue(item.left(item.size() - 1));
    if (!percent) return std::nullopt;
    for (int p : {25, 50, 75, 100, 125, 150, 175, 200, 250, 300, 350, 400})
        if (*percent == p) return QString::number(p * 256 / 100);
    return std::nullopt;
}

// Indices follow ZoomItems. "center" has no item, so index 3 or -1 gives nullopt and ZoomChange
// saves nothing.
std::optional<QString> ZoomValue(int index) {
    switch (index) {
    case 0: return QStringLiteral("full");
    case 1: return QStringLiteral("lbox");
    case 2: return QStringLiteral("pan");
    default: return std::nullopt;
    }
}

// The reverse of ZoomValue, plus "center". Any other word gives -1, which SelectItem turns into no
// selection.
int ZoomIndexOf(const QString& paraZoom) {
    if (paraZoom == QLatin1String("full")) return 0;
    if (paraZoom == QLatin1String("lbox")) return 1;
    if (paraZoom == QLatin1String("pan")) return 2;
    if (paraZoom == QLatin1String("center")) return 3;
    return -1;
}

// Zoom is read from the settings file alone, never from the profile.
QString FormatZoomWord(const QString& settingsFile, int code) {
    return IniFile(settingsFile).ReadString(FormatSection(code), QStringLiteral("paraZoom"), QString::fromLatin1(kDefaultZoom));
}

QStringList ZoomItems() { return {QStringLiteral("Full Screen"), QStringLiteral("Letter Box"), QStringLiteral("Pan and Scan")}; }
QStringList InitialZoomItems() { return {QStringLiteral("Full screen"), QStringLiteral("Letterbox"), QStringLiteral("Pan and Scan")}; }

// Text that contains "as source" in any case counts as as-source. Otherwise the text is split at
// the last 'x' and both sides must be integers, else the check comes back as constructed. An odd
// or zero side is rounded down to even, with 2 as the least: "321x241" becomes "320x240", and
// "1x0" becomes "2x2".
TFrameSizeCheck CheckFrameSize(const QString& text) {
    TFrameSizeCheck check;
    if (text.toLower().contains(kAsSource)) {
        check.Result = TFrameSizeCheck::TResult::AsSource;
        return check;
    }
    const qsizetype x = text.lastIndexOf('x');
    if (x < 0) return check;
    const std::optional<int> width = IntegerValue(text.left(x));
    const std::optional<int> height = IntegerValue(text.mid(x + 1));
    if (!width || !height) return check;
    check.Width = *width;
    check.Height = *height;
    if (check.Width % 2 == 0 && check.Height % 2 == 0 && check.Width != 0 && check.Height != 0) {
        check.Result = TFrameSizeCheck::TResult::Valid;
        check.Text = text;
        return check;
    }
    // v minus its remainder: 321 - 1 = 320. A result of 0 (from 0 or 1) becomes 2.
    auto even = [](int v) {
        v -= v % 2;
        return v == 0 ? 2 : v;
    };
    check.Width = even(check.Width);
    check.Height = even(check.Height);
    check.Result = TFrameSizeCheck::TResult::Corrected;
    check.Text = QStringLiteral("%1x%2").arg(check.Width).arg(check.Height);
    return check;
}

// QChar(8) is backspace; every key other than backspace and the digits is refused.
bool NumberKeyPasses(QChar key) { return key == QChar(8) || (key >= '0' && key <= '9'); }

// The first key of an empty text passes unchecked. After that, digits and backspace pass, and 'x'
// passes only once.
bool FrameSizeKeyPasses(const QString& text, QChar key) {
    if (text.isEmpty()) return true;
    if (key == QChar(8) || (key >= '0' && key <= '9')) return true;
    return key == 'x' && !text.contains('x');
}

// ---------------------------------------------------------------------------------------

TParameterBoxes::TParameterBoxes(QString settingsFile, QString profileFile, Dialogs* dialogs)
    : m_settingsFile(std::move(settingsFile)), m_profileFile(std::move(profileFile)), m_dialogs(dialogs) {
    // ZoomIndexOf(kDefaultZoom) must give 0 to 2 here, because the index is used unchecked to pick
    // the initial text.
    TBoxState& zoom = Box(TParamBox::Zoom);
    zoom.Items = InitialZoomItems();
    zoom.ItemIndex = ZoomIndexOf(QString::fromLatin1(kDefaultZoom));
    zoom.Text = zoom.Items[zoom.ItemIndex];
}

void TParameterBoxes::Message(const QString& text) {
    // Uses the dialogs passed at construction, else the current ones.
    Dialogs& dialogs = m_dialogs ? *m_dialogs : CurrentDialogs();
    dialogs.ShowMessage(text);
}

void TParameterBoxes::SelectItem(TParamBox box, int index) {
    TBoxState& state = Box(box);
    // Any index outside the items, -1 included, leaves the box with no selection and empty text.
    if (index >= 0 && index < state.Items.size()) {
        state.ItemIndex = index;
        state.Text = state.Items[index];
    } else {
        state.ItemIndex = -1;
        state.Text.clear();
    }
}

void TParameterBoxes::SetText(TParamBox box, const QString& text) {
    TBoxState& state = Box(box);
    state.Text = text;
    // The match is case-sensitive: text equal to an item selects it, and any other text leaves
    // ItemIndex at -1.
    state.ItemIndex = int(state.Items.indexOf(text));
}

void TParameterBoxes::SelectSecondItem(TParamBox box) {
    // After refused input the box falls back to its second item. With fewer than two items it
    // keeps the refused text.
    if (Box(box).Items.size() > 1) SelectItem(box, 1);
}

void TParameterBoxes::FillFromList(TParamBox box, const QString& list, bool emptyIsNull) {
    TBoxState& state = Box(box);
    state.Items.clear();
    state.ItemIndex = -1;
    state.Text.clear();
    // "null" always disables the box. An empty list disables it only with emptyIsNull; otherwise
    // the list is split and the box is enabled.
    if (list == kNull || (emptyIsNull && list.isEmpty())) {
        state.Enabled = false;
    } else {
        state.Items = SplitChoiceList(list);
        state.Enabled = true;
    }
}

// A value among the items is selected. Any other value, such as a typed size or rate, is shown as
// text with no index.
void TParameterBoxes::ShowByValue(TParamBox box, const QString& value) {
    const int index = int(Box(box).Items.indexOf(value));
    if (index >= 0) {
        SelectItem(box, index);
    } else {
        Box(box).ItemIndex = -1;
        Box(box).Text = value;
    }
}

void TParameterBoxes::Load(int code) {
    m_code = code;
    const TProfileFormat profile = ReadProfileFormat(m_profileFile, code);
    const IniFile settings(m_settingsFile);
    const QString section = FormatSection(code);

    // 1-2. The nine lists of the profile; from the video encoder on an empty list counts as
    // "null".
    const TParamBox listed[] = {TParamBox::VideoSize,  TParamBox::VideoBitRate, TParamBox::FrameRate,
                                TParamBox::VideoEncoder, TParamBox::AudioBitRate, TParamBox::SampleRate,
                                TParamBox::AudioEncoder, TParamBox::Channel,      TParamBox::Volume};
    // emptyIsNull depends on the position in listed, so reordering listed changes which empty
    // lists disable a box.
    for (size_t i = 0; i < std::size(listed); ++i)
        FillFromList(listed[i], profile.List(ParamBoxName(listed[i])), i >= 3);

    // 3. Zoom, from the settings only.
    TBoxState& zoom = Box(TParamBox::Zoom);
    const QString paraZoom = FormatZoomWord(m_settingsFile, code);
    // Zoom is enabled only by a word other than "null" or empty. An unknown word, or "center"
    // (index 3, past the three items), selects nothing. Step 5 later overwrites this Enabled flag.
    if (paraZoom != kNull && !paraZoom.isEmpty()) {
        zoom.Items = ZoomItems();
        zoom.Enabled = true;
        SelectItem(TParamBox::Zoom, ZoomIndexOf(paraZoom));
    } else {
        zoom.Enabled = false;
    }

    // 4. The user's choices: the editable boxes by value, the lists by index. A format the
    // user has not touched yet reads as if its settings section had been preset with the
    // profile's defaults, so that the boxes show what a conversion would use (ParaValue);
    // only without such a default the fixed one applies.
    auto byValue = [&](TParamBox box, const char* fallback) {
        QString value = QString::fromLatin1(fallback);
        // A saved value wins even when it is empty. Without one the profile's default item is
        // used, and the fallback only when the default index is not usable.
        if (settings.ValueExists(section, ParaKey(box))) {
            value = settings.ReadString(section, ParaKey(box), value);
        } else {
            const QStringList items = profile.Items(ParamBoxName(box));
            const int index = profile.DefaultIndex(ParamBoxName(box));
            if (index >= 0 && index < items.size()) value = items[index];
        }
        ShowByValue(box, value);
    };
    auto byIndex = [&](TParamBox box) {
        // Uses the saved index, else the profile's default; an index outside the items clears the
        // box through SelectItem.
        const int index = settings.ValueExists(section, IndexKey(box))
                              ? settings.ReadInteger(section, IndexKey(box), 0)
                              : profile.DefaultIndex(ParamBoxName(box));
        SelectItem(box, index);
    };
    byValue(TParamBox::VideoSize, "320x240");
    byValue(TParamBox::VideoBitRate, "768");
    byIndex(TParamBox::FrameRate);
    byIndex(TParamBox::VideoEncoder);
    byValue(TParamBox::SampleRate, "44100");
    byValue(TParamBox::AudioBitRate, "96");
    byIndex(TParamBox::Channel);
    byIndex(TParamBox::Volume);
    byIndex(TParamBox::AudioEncoder);
    // DropDownCount equals the item count for every box, the zoom box included.
    for (TBoxState& state : m_boxes) state.DropDownCount = int(state.Items.size());

    // 5. A group without encoders is disabled as a whole, whatever its other lists hold.
    m_videoGroupEnabled = !Box(TParamBox::VideoEncoder).Items.isEmpty();
    m_audioGroupEnabled = !Box(TParamBox::AudioEncoder).Items.isEmpty();
    // This overwrites every Enabled flag set above, including the zoom's and those of "null"
    // lists. So a box with no items is still enabled whenever its group has an encoder item.
    for (TParamBox box : kAllParamBoxes)
        Box(box).Enabled = IsVideoBox(box) ? m_videoGroupEnabled : m_audioGroupEnabled;
}

void TParameterBoxes::RestoreDefaults() {
    // Re-reads the profile for the code Load stored, so this must follow Load.
    const TProfileFormat profile = ReadProfileFormat(m_profileFile, m_code);
    auto selectDefault = [&](TParamBox box) { SelectItem(box, profile.DefaultIndex(ParamBoxName(box))); };

    // Only these four lists are refilled, which drops any typed text. The video lists keep an
    // empty list enabled, while the audio ones treat it as "null"; the other boxes keep Load's
    // items and only select their default.
    FillFromList(TParamBox::VideoSize, profile.List(ParamBoxName(TParamBox::VideoSize)), false);
    FillFromList(TParamBox::VideoBitRate, profile.List(ParamBoxName(TParamBox::VideoBitRate)), false);
    selectDefault(TParamBox::VideoSize);
    selectDefault(TParamBox::VideoBitRate);
    selectDefault(TParamBox::FrameRate);
    selectDefault(TParamBox::VideoEncoder);
    SelectItem(TParamBox::Zoom, ZoomIndexOf(QString::fromLatin1(kDefaultZoom)));
    FillFromList(TParamBox::AudioBitRate, profile.List(ParamBoxName(TParamBox::AudioBitRate)), true);
    FillFromList(TParamBox::SampleRate, profile.List(ParamBoxName(TParamBox::SampleRate)), true);
    selectDefault(TParamBox::AudioBitRate);
    selectDefault(TParamBox::SampleRate);
    selectDefault(TParamBox::Channel);
    selectDefault(TParamBox::Volume);
    selectDefault(TParamBox::AudioEncoder);

    // Each handler then writes the defaults back to the settings, in this order, so
    // VideoEncoderChange copies the H.264 extras first. Size and number boxes are saved only when
    // enabled, and a default that fails their checks raises the same messages as typed input.
    VideoEncoderChange();
    if (Box(TParamBox::VideoSize).Enabled) VideoSizeExit();
    FrameRateChange();
    if (Box(TParamBox::VideoBitRate).Enabled) VideoBitRateChange();
    ZoomChange();
    AudioEncoderChange();
    if (Box(TParamBox::AudioBitRate).Enabled) AudioBitRateChange();
    if (Box(TParamBox::SampleRate).Enabled) SampleRateChange();
    ChannelChange();
    VolumeChange();
}

TSaveResult TParameterBoxes::VideoEncoderChange() {
    const TBoxState& state = Box(TParamBox::VideoEncoder);
    IniFile settings(m_settingsFile);
    const QString section = FormatSection(m_code);
    // The index is always written, but the value only when the item is in kVideoEncoders. An
    // unknown item keeps the previous "paraVideoEncoder".
    settings.WriteInteger(section, QStringLiteral("iVideoEncoder"), state.ItemIndex);
    if (const std::optional<QString> value = VideoEncoderValue(state.Text))
        settings.WriteString(section, QStringLiteral("paraVideoEncoder"), *value);
    // Choosing h264 copies the extras from the profile section. Values that fail H264ExtraIsCopied
    // are not written and any earlier ones stay; choosing another encoder removes none of them.
    if (state.Text.compare(QLatin1String("h264"), Qt::CaseInsensitive) == 0) {
        const TProfileFormat profile = ReadProfileFormat(m_profileFile, m_code);
        for (const QString& key : H264ExtraKeys()) {
            const QString value = profile.Value(key);
            if (H264ExtraIsCopied(key, value)) settings.WriteString(section, key, value);
        }
    }
    return TSaveResult::Saved;
}

TSaveResult TParameterBoxes::VideoSizeSelect() {
    const TBoxState& state = Box(TParamBox::VideoSize);
    IniFile settings(m_settingsFile);
    const QString section = FormatSection(m_code);
    // A picked item is saved without CheckFrameSize, because Change sends only exact item texts
    // here.
    settings.WriteInteger(section, QStringLiteral("iVideoSize"), state.ItemIndex);
    settings.WriteString(section, QStringLiteral("paraVideoSize"), state.Text);
    return TSaveResult::Saved;
}

TSaveResult TParameterBoxes::VideoSizeExit() {
    TBoxState& state = Box(TParamBox::VideoSize);
    // The index is taken before any correction. A corrected text is therefore saved with the index
    // of the text as typed, which is 0 when it was no item.
    const int index = int(state.Items.indexOf(state.Text));
    const TFrameSizeCheck check = CheckFrameSize(state.Text);
    TSaveResult result = TSaveResult::Saved;
    switch (check.Result) {
    // "as source" writes nothing at all here.
    case TFrameSizeCheck::TResult::AsSource:
        return TSaveResult::Skipped;
    case TFrameSizeCheck::TResult::Invalid:
        // An unreadable size is refused: nothing is written and the box falls back to its second
        // item.
        Message(QString::fromLatin1(kMsgFrameSizeInvalid));
        SelectSecondItem(TParamBox::VideoSize);
        return TSaveResult::Refused;
    case TFrameSizeCheck::TResult::Corrected: {
        Dialogs& dialogs = m_dialogs ? *m_dialogs : CurrentDialogs();
        dialogs.MessageBox(FrameSizeCorrectionMessage(check.Width, check.Height),
                           QString::fromLatin1(kCaptionInputError), TMsgButtons::OK, TMsgIcon::None);
        // The corrected text replaces the box's text and is what gets saved below.
        SetText(TParamBox::VideoSize, check.Text);
        result = TSaveResult::Corrected;
        break;
    }
    case TFrameSizeCheck::TResult::Valid:
        break;
    }
    IniFile settings(m_settingsFile);
    const QString section = FormatSection(m_code);
    settings.WriteInteger(section, QStringLiteral("iVideoSize"), index < 0 ? 0 : index);
    settings.WriteString(section, QStringLiteral("paraVideoSize"), state.Text);
    return result;
}

TSaveResult TParameterBoxes::SaveNumberBox(TParamBox box, bool decimalAllowed, const char* message) {
    const TBoxState& state = Box(box);
    // Valid means an integer, a decimal number where allowed (the audio bit rate), or exactly "as
    // source". A refused value writes nothing.
    const bool valid = IsIntegerText(state.Text) || (decimalAllowed && IsNumberText(state.Text)) || state.Text == kAsSource;
    if (!valid) {
        Message(QString::fromLatin1(message));
        SelectSecondItem(box);
        return TSaveResult::Refused;
    }
    IniFile settings(m_settingsFile);
    const QString section = FormatSection(m_code);
    settings.WriteInteger(section, IndexKey(box), state.ItemIndex);
    settings.WriteString(section, ParaKey(box), state.Text);
    return TSaveResult::Saved;
}

TSaveResult TParameterBoxes::VideoBitRateChange() {
    return SaveNumberBox(TParamBox::VideoBitRate, false, kMsgVideoBitRateInvalid);
}

TSaveResult TParameterBoxes::SampleRateChange() {
    return SaveNumberBox(TParamBox::SampleRate, false, kMsgSampleRateInvalid);
}

TSaveResult TParameterBoxes::AudioBitRateChange() {
    return SaveNumberBox(TParamBox::AudioBitRate, true, kMsgAudioBitRateInvalid);
}

TSaveResult TParameterBoxes::FrameRateChange() {
    const TBoxState& state = Box(TParamBox::FrameRate);
    IniFile settings(m_settingsFile);
    const QString section = FormatSection(m_code);
    // The frame rate is written without any check of its text.
    settings.WriteInteger(section, QStringLiteral("iFrameRate"), state.ItemIndex);
    settings.WriteString(section, QStringLiteral("paraFrameRate"), state.Text);
    return TSaveResult::Saved;
}

TSaveResult TParameterBoxes::ZoomChange() {
    // Only the three items of ZoomItems save. No selection writes nothing, so a saved "center"
    // stays in the settings.
    const std::optional<QString> value = ZoomValue(Box(TParamBox::Zoom).ItemIndex);
    if (!value) return TSaveResult::Skipped;
    IniFile(m_settingsFile).WriteString(FormatSection(m_code), QStringLiteral("paraZoom"), *value);
    return TSaveResult::Saved;
}

namespace {

// Saves the index of a list box and, when the item translates, its "para" value.
TSaveResult SaveTranslatedList(const QString& settingsFile, int code, TParamBox box, const TBoxState& state,
                               const std::optional<QString>& value) {
    IniFile settings(settingsFile);
    const QString section = FormatSection(code);
    settings.WriteInteger(section, IndexKey(box), state.ItemIndex);
    // An item that does not translate keeps the earlier "para" value, while its index is still
    // saved.
    if (value) settings.WriteString(section, ParaKey(box), *value);
    return TSaveResult::Saved;
}

}  // namespace

TSaveResult TParameterBoxes::AudioEncoderChange() {
    const TBoxState& state = Box(TParamBox::AudioEncoder);
    return SaveTranslatedList(m_settingsFile, m_code, TParamBox::AudioEncoder, state, AudioEncoderValue(state.Text));
}

TSaveResult TParameterBoxes::ChannelChange() {
    const TBoxState& state = Box(TParamBox::Channel);
    return SaveTranslatedList(m_settingsFile, m_code, TParamBox::Channel, state, ChannelValue(state.Text));
}

TSaveResult TParameterBoxes::VolumeChange() {
    const TBoxState& state = Box(TParamBox::Volume);
    return SaveTranslatedList(m_settingsFile, m_code, TParamBox::Volume, state, VolumeValue(state.Text));
}

TSaveResult TParameterBoxes::Change(TParamBox box) {
    switch (box) {
    case TParamBox::VideoSize:
        // Text equal to an item is saved as is; anything else goes through the frame size checks.
        return Box(box).Items.contains(Box(box).Text) ? VideoSizeSelect() : VideoSizeExit();
    case TParamBox::VideoBitRate: return VideoBitRateChange();
    case TParamBox::FrameRate: return FrameRateChange();
    case TParamBox::VideoEncoder: return VideoEncoderChange();
    case TParamBox::Zoom: return ZoomChange();
    case TParamBox::SampleRate: return SampleRateChange();
    case TParamBox::AudioBitRate: return AudioBitRateChange();
    case TParamBox::AudioEncoder: return AudioEncoderChange();
    case TParamBox::Channel: return ChannelChange();
    case TParamBox::Volume: return VolumeChange();
    }
    // Reached only with a value outside the enum.
    return TSaveResult::Skipped;
}

bool TParameterBoxes::NumberKeyPress(QChar key) {
    if (NumberKeyPasses(key)) return true;
    Message(QString::fromLatin1(kMsgEnterNumerical));
    return false;
}

bool TParameterBoxes::FrameSizeKeyPress(QChar key) const {
    return FrameSizeKeyPasses(Box(TParamBox::VideoSize).Text, key);
}

TParameterBoxes::TUserSetResult TParameterBoxes::SetByUser(TParamBox box, const QString& value) {
    const TBoxState& state = Box(box);
    if (!state.Enabled) return TUserSetResult::Disabled;
    int index = int(state.Items.indexOf(value));
    // Non-editable boxes also accept a case-insensitive item match, so "letter box" selects
    // "Letter Box"; otherwise the result is NotAnItem.
    if (index < 0 && !IsEditableBox(box)) {
        for (int i = 0; i < state.Items.size() && index < 0; ++i)
            if (state.Items[i].compare(value, Qt::CaseInsensitive) == 0) index = i;
        if (index < 0) return TUserSetResult::NotAnItem;
    }
    if (index >= 0) {
        SelectItem(box, index);
    } else {
        // Typed key by key, as the box's key filter lets it through.
        QString typed;
        // Only editable boxes with no matching item get here. For the frame size the first key
        // passes unchecked. Other boxes take only digits and backspace, so "44.1" for the audio
        // bit rate is refused at '.' before its decimal check is reached.
        for (QChar key : value) {
            const bool passes = box == TParamBox::VideoSize ? FrameSizeKeyPasses(typed, key) : NumberKeyPasses(key);
            if (!passes) {
                Message(QString::fromLatin1(box == TParamBox::VideoSize ? kMsgFrameSizeInvalid : kMsgEnterNumerical));
                return TUserSetResult::Refused;
            }
            typed += key;
        }
        SetText(box, typed);
    }
    // Maps the save result one to one.
    switch (Change(box)) {
    case TSaveResult::Saved: return TUserSetResult::Saved;
    case TSaveResult::Corrected: return TUserSetResult::Corrected;
    case TSaveResult::Refused: return TUserSetResult::Refused;
    case TSaveResult::Skipped: return TUserSetResult::Skipped;
    }
    return TUserSetResult::Skipped;
}

// ---------------------------------------------------------------------------------------

QString ParaValue(const QString& settingsFile, const QString& profileFile, int code, const QString& paraKey,
                  const QString& fixedDefault) {
    const QString section = FormatSection(code);
    // Only the two encoder keys, matched case-insensitively, have older stored names replaced.
    const bool encoderKey = paraKey.compare(QLatin1String("paraVideoEncoder"), Qt::CaseInsensitive) == 0 ||
                            paraKey.compare(QLatin1String("paraAudioEncoder"), Qt::CaseInsensitive) == 0;
    const IniFile settings(settingsFile);
    // A saved value wins even when it is empty, and the settings are always read before the
    // profile.
    if (settings.ValueExists(section, paraKey)) {
        const QString value = settings.ReadString(section, paraKey, QString());
        return encoderKey ? PlatformEncoderName(value) : value;
    }

    const TProfileFormat profile = ReadProfileFormat(profileFile, code);
    // "paraVideoSize" becomes "VideoSize"; a key without the prefix is used whole.
    const QString name = paraKey.startsWith(QLatin1String("para"), Qt::CaseInsensitive) ? paraKey.mid(4) : paraKey;
    const std::optional<TParamBox> box = ParamBoxByName(name);
    // Zoom and boxes whose list is "null" skip the list defaults and end at the H.264 extras or
    // the fixed default.
    if (box && *box != TParamBox::Zoom && profile.List(name) != kNull) {
        const QStringList items = profile.Items(name);
        // An empty list gives the empty string, not the fixed default. For "paraVideoEncoder",
        // BuildOutputOptions takes that as a format without video.
        if (items.isEmpty()) return QString();
        const int index = profile.DefaultIndex(name);
        // A default index outside the items gives the fixed default.
        if (index < 0 || index >= items.size()) return fixedDefault;
        const QString& item = items[index];
        // Translated lists return what their handler would save. A default item that does not
        // translate gives the fixed default, although the handler would then save no value.
        switch (*box) {
        case TParamBox::VideoEncoder: return VideoEncoderValue(item).value_or(fixedDefault);
        case TParamBox::AudioEncoder: return AudioEncoderValue(item).value_or(fixedDefault);
        case TParamBox::Channel: return ChannelValue(item).value_or(fixedDefault);
        case TParamBox::Volume: return VolumeValue(item).value_or(fixedDefault);
        default: return item;
        }
    }
    // An extra is found in the profile only when it passes the copy rule, matching what
    // VideoEncoderChange copies. So "paraCoder=0" is returned, but "paraGop=0" falls through to
    // the fixed default.
    for (const QString& key : H264ExtraKeys()) {
        if (paraKey.compare(key, Qt::CaseInsensitive) != 0) continue;
        const QString value = profile.Value(key);
        if (H264ExtraIsCopied(key, value)) return value;
    }
    return fixedDefault;
}
