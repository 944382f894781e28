#pragma once
// The parameter boxes of the main window ("Video Options" and "Audio Options") without the
// windows: what each box offers for a format, what a user may type, how a change is checked
// and saved into the settings file, and what "Default" restores. The boxes of the main
// window and `kelto-cli param` both work through TParameterBoxes, so they fill, check and
// save alike. Every value is saved at once into the settings file's section of the current
// format ("formatInfo" + code); messages go through the Dialogs interface.

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

class Dialogs;

// The ten boxes in the order of the two groups: the first five are the video group, the
// last five the audio group.
enum class TParamBox { VideoSize, VideoBitRate, FrameRate, VideoEncoder, Zoom, SampleRate, AudioBitRate, AudioEncoder, Channel, Volume };
inline constexpr int kParamBoxCount = 10;
inline constexpr std::array<TParamBox, kParamBoxCount> kAllParamBoxes = {
    TParamBox::VideoSize,  TParamBox::VideoBitRate, TParamBox::FrameRate,    TParamBox::VideoEncoder, TParamBox::Zoom,
    TParamBox::SampleRate, TParamBox::AudioBitRate, TParamBox::AudioEncoder, TParamBox::Channel,      TParamBox::Volume};

// "VideoSize", "VideoBitRate", ... "Volume": the name of the box's profile list (for the
// zoom box, which has none, "Zoom"); the "i" and "para" keys are built from it.
QString ParamBoxName(TParamBox box);
// The box of a name, compared ignoring case.
std::optional<TParamBox> ParamBoxByName(const QString& name);
// The label beside the box: "Frame Size:", "BitRate (Kbps):", ...
QString ParamBoxLabel(TParamBox box);
// The control's name on the main window: "cmbVideoSize", ... "cmbSamplerate", ...
QString ParamBoxControlName(TParamBox box);
// Frame size, video bit rate, sample rate and audio bit rate take typed text; the others
// are lists only.
bool IsEditableBox(TParamBox box);
bool IsVideoBox(TParamBox box);
// "i" + name and "para" + name; the zoom box has no index key (empty text).
QString IndexKey(TParamBox box);
QString ParaKey(TParamBox box);

// Messages of the boxes.
inline constexpr char kMsgFrameSizeInvalid[] = "Frame Size is not a valid value!";
inline constexpr char kMsgVideoBitRateInvalid[] = "Video BitRate is not a valid value!";
inline constexpr char kMsgSampleRateInvalid[] = "Audio SampleRate is not a valid value!";
inline constexpr char kMsgAudioBitRateInvalid[] = "Audio BitRate is not a valid value!";
inline constexpr char kMsgEnterNumerical[] = "Please enter numerical.";
inline constexpr char kCaptionInputError[] = "Input Error!";
// "Frame Size must be a multiple of 2.\nThe correct value:" + width + "x" + height.
QString FrameSizeCorrectionMessage(int width, int height);

// Encoder items and the names saved for them (items compared ignoring case), with this
// platform's encoder names: "aac" saves "aac", "flac" saves "flac", "ogg" saves "libvorbis".
// nullopt for an item that is in no table (the saved value then stays as it was).
std::optional<QString> VideoEncoderValue(const QString& item);
std::optional<QString> AudioEncoderValue(const QString& item);
// The item texts of the two tables, in table order.
QStringList VideoEncoderItems();
QStringList AudioEncoderItems();
// A stored encoder name as this platform calls it: settings written with the older names
// "libfaac", "libflac" and "vorbis" read as "aac", "flac" and "libvorbis"; other names are
// returned unchanged.
QString PlatformEncoderName(const QString& stored);
// The H.264 extras of a profile section, in the order they are copied: "paraBitExact",
// "paraMaxBitrate", "paraBufferSize", "paraLevel", "paraQscale", "paraGop", "paraCoder".
QStringList H264ExtraKeys();
// Whether choosing "h264" copies this extra with this profile value: "paraBitExact" when
// the value is "true" (ignoring case), "paraCoder" when it is an integer of 0 or more, the
// others when it is an integer above 0. Empty values are never copied.
bool H264ExtraIsCopied(const QString& key, const QString& value);
// "as source" → "as source", "mono 1 channel" → "1", "stereo 2 channels" → "2".
std::optional<QString> ChannelValue(const QString& item);
// The item without its last character as a whole percentage p; p × 256 ÷ 100 for p in 25,
// 50, 75, 100, 125, 150, 175, 200, 250, 300, 350, 400 ("100%" → "256").
std::optional<QString> VolumeValue(const QString& item);
// 0 "full", 1 "lbox", 2 "pan".
std::optional<QString> ZoomValue(int index);
// The zoom item selected for a stored "paraZoom": "full" 0, "lbox" 1, "pan" 2, "center" 3
// (there is no such item), anything else -1.
int ZoomIndexOf(const QString& paraZoom);
// The zoom word a format uses when its settings section holds none: "lbox" (the picture
// keeps its proportions inside black bars). The zoom box shows it, "Default" restores it, and
// new jobs and the conversion take it.
inline constexpr char kDefaultZoom[] = "lbox";
// The zoom word of a format: "paraZoom" of its settings section ("full", "lbox", "pan" ...),
// kDefaultZoom when the key is absent. What the zoom box shows for the format and what a job
// added or converted with this format uses.
QString FormatZoomWord(const QString& settingsFile, int code);
// "Full Screen", "Letter Box", "Pan and Scan": the zoom items once a format is loaded.
QStringList ZoomItems();
// "Full screen", "Letterbox", "Pan and Scan": the zoom items before any format is loaded.
QStringList InitialZoomItems();

// The frame-size check of a typed text.
struct TFrameSizeCheck {
    enum class TResult {
        AsSource,   // contains "as source": nothing to check, nothing saved
        Invalid,    // no "x", or a part that is not an integer: kMsgFrameSizeInvalid
        Valid,      // both even and not 0: saved as typed
        Corrected,  // made even (0 becomes 2): the correction message, the corrected text saved
    };
    TResult Result = TResult::Invalid;
    int Width = 0;
    int Height = 0;
    QString Text;  // Corrected: width "x" height
};
TFrameSizeCheck CheckFrameSize(const QString& text);

// Key filters. The video bit rate, sample rate and audio bit rate boxes pass backspace (code
// 8) and the digits; the frame size box passes every key while its text is empty, else
// backspace, digits and "x" while the text has no "x".
bool NumberKeyPasses(QChar key);
bool FrameSizeKeyPasses(const QString& text, QChar key);

// The state of one box as the main window shows it.
struct TBoxState {
    QStringList Items;
    int ItemIndex = -1;  // the selected item, -1 for none (a typed text that is no item)
    QString Text;        // the shown text: the selected item, or what was typed
    bool Enabled = true;
    int DropDownCount = 8;  // rows the drop-down shows
};

// What became of a change.
enum class TSaveResult {
    Saved,      // the value was saved
    Corrected,  // a frame size was corrected (message shown) and the corrected text saved
    Refused,    // the value is invalid: message shown, nothing saved
    Skipped,    // nothing to save ("as source" typed as a frame size, a zoom outside 0-2)
};

// The ten boxes and their handlers. Each handler opens the settings file (and the profile
// file where it needs it), uses the section of the current format and closes them again;
// nothing of the files is kept between calls.
class TParameterBoxes {
public:
    // dialogs: where messages go (nullptr: the process-wide CurrentDialogs()).
    TParameterBoxes(QString settingsFile, QString profileFile, Dialogs* dialogs = nullptr);

    const QString& SettingsFile() const { return m_settingsFile; }
    const QString& ProfileFile() const { return m_profileFile; }
    // The format the boxes belong to (set by Load).
    int Code() const { return m_code; }

    TBoxState& Box(TParamBox box) { return m_boxes[size_t(box)]; }
    const TBoxState& Box(TParamBox box) const { return m_boxes[size_t(box)]; }
    // Whether the groups are enabled (black text) or greyed.
    bool VideoGroupEnabled() const { return m_videoGroupEnabled; }
    bool AudioGroupEnabled() const { return m_audioGroupEnabled; }

    // edt1Change: fills every box for the format from the profile and the settings. Saves
    // nothing. A choice the settings file does not hold yet is the profile's default (its
    // "i" index, or the default item's text for the editable boxes), as if the section had
    // been preset with them; without such a default: frame size "320x240", video bit rate
    // "768", sample rate "44100", audio bit rate "96", list index 0, zoom "lbox"
    // (FormatZoomWord).
    void Load(int code);
    // btnDefaultClick: restores the profile's defaults of the current format (the zoom box to
    // "Letter Box") and saves them all, in the order video encoder, frame size, frame rate, video bit rate, zoom, audio
    // encoder, audio bit rate, sample rate, channel, volume. The checks of a box left
    // disabled (its list is "null" for the format) are skipped, so restoring an audio format
    // asks nothing about frame sizes or video bit rates.
    void RestoreDefaults();

    // What the user does to a box, without saving: picks an item (an index outside the list
    // selects nothing and empties the text) or types a text (editable boxes; the index
    // becomes that of the item with this text, -1 when none).
    void SelectItem(TParamBox box, int index);
    void SetText(TParamBox box, const QString& text);

    // The change handlers: check and save the box's current state.
    TSaveResult VideoEncoderChange();  // cmbVideoEncoderChange (also copies the H.264 extras)
    TSaveResult VideoSizeSelect();     // cmbVideoSizeSelect: an item picked from the list
    TSaveResult VideoSizeExit();       // cmbVideoSizeExit: the typed size checked on leaving
    TSaveResult VideoBitRateChange();
    TSaveResult FrameRateChange();
    TSaveResult ZoomChange();
    TSaveResult SampleRateChange();
    TSaveResult AudioBitRateChange();
    TSaveResult AudioEncoderChange();
    TSaveResult ChannelChange();
    TSaveResult VolumeChange();
    // The handler that saves a box after a change: for the frame size box, VideoSizeSelect
    // when its text is one of its items, else VideoSizeExit.
    TSaveResult Change(TParamBox box);

    // Key filters with their message: a refused key of a number box shows "Please enter
    // numerical." (the caller beeps); a refused key of the frame size box shows nothing.
    bool NumberKeyPress(QChar key);
    bool FrameSizeKeyPress(QChar key) const;

    // The setting of a box as a user of the window makes it: for a list box, the item with
    // this text (exact, else ignoring case) is picked; for an editable box, an item text is
    // picked, any other text is typed key by key through the box's key filter and then
    // checked on leaving. Refused keys or values give Refused with the box's message.
    enum class TUserSetResult { Saved, Corrected, Refused, NotAnItem, Disabled, Skipped };
    TUserSetResult SetByUser(TParamBox box, const QString& value);

private:
    void Message(const QString& text);
    void SelectSecondItem(TParamBox box);
    TSaveResult SaveNumberBox(TParamBox box, bool decimalAllowed, const char* message);
    void FillFromList(TParamBox box, const QString& list, bool emptyIsNull);
    void ShowByValue(TParamBox box, const QString& value);

    QString m_settingsFile;
    QString m_profileFile;
    Dialogs* m_dialogs;
    int m_code = 0;
    std::array<TBoxState, kParamBoxCount> m_boxes;
    bool m_videoGroupEnabled = true;
    bool m_audioGroupEnabled = true;
};

// The value of a "para" key of the settings section of a format; when the settings file
// has no such key, the value that the profile's default item of that list would save
// (e.g. "paraVideoEncoder" from the "VideoEncoder" list and its "iVideoEncoder"), and
// only when the profile has no such list either, fixedDefault.
//
// Details: a stored encoder name is given as this platform calls it (PlatformEncoderName).
// A profile list that is present but empty (the audio formats' "VideoEncoder") gives an
// empty text; a default item that saves nothing (an item in no table, an index outside the
// list) gives fixedDefault. The H.264 extras ("paraGop" ...) have no list: without a
// settings key they come from the profile's key of the same name when choosing "h264"
// would copy it.
QString ParaValue(const QString& settingsFile, const QString& profileFile, int code, const QString& paraKey,
                  const QString& fixedDefault);
