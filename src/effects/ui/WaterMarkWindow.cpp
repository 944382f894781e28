/*
 * A fixed-size dialog that edits the watermark text, watermark image and colour settings of one
 * job row, and previews them on that job's source file. FormShow loads the row's record into the
 * controls once, on the first show. Every later control change funnels into UpdateLiveValues,
 * which stores a snapshot of the settings in m_live under m_liveLock. The player's hook calls
 * PlayerHook for each preview picture; it copies that snapshot under the same lock, turns the
 * percentage positions into pixels, draws the effects and keeps those pixel positions for
 * btnOkClick. Ok writes the controls back to the record, and every way of closing ends in done,
 * which switches the hook off, stops the player and frees the shared image cache.
 */
#include "effects/ui/WaterMarkWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>

#include "app/JobList.h"
#include "effects/CropFrame.h"
#include "effects/WatermarkImage.h"
#include "media/ProbeText.h"
#include "media/ui/PlacedControls.h"
#include "media/ui/TrackBar.h"
#include "media/ui/VideoSurfaceWidget.h"
#include "platform/Dialogs.h"
#include "platform/Paths.h"

namespace {

// The dialog's fixed size in pixels; every child geometry in CreateControls is absolute and fits
// inside it.
constexpr int kWidth = 786;
constexpr int kHeight = 605;
// Range of the font size box. FormShow fills the box with every integer from 7 to 70,
// FontSizeFromBox falls back to the minimum, and btnFontClick clamps into this range so that
// findText finds an entry once the box is filled.
constexpr int kMinFontSize = 7;
constexpr int kMaxFontSize = 70;

// The platform's standard colours, in the order of its colour box.
const struct {
    const char* Name;
    QRgb Rgb;
} kStandardColors[] = {
    {"Black", 0x000000},  {"Maroon", 0x800000}, {"Green", 0x008000},   {"Olive", 0x808000},
    {"Navy", 0x000080},   {"Purple", 0x800080}, {"Teal", 0x008080},    {"Gray", 0x808080},
    {"Silver", 0xC0C0C0}, {"Red", 0xFF0000},    {"Lime", 0x00FF00},    {"Yellow", 0xFFFF00},
    {"Blue", 0x0000FF},   {"Fuchsia", 0xFF00FF}, {"Aqua", 0x00FFFF},   {"White", 0xFFFFFF},
};
// Text of the last colour box item. It has no item data, so SelectColor never matches it, and
// SelectedColor reads black while it is current.
const char kCustomColor[] = "Custom...";

// Builds a horizontal slider with the given object name, range and absolute geometry; the two
// helpers below do the same for edits and check boxes.
QSlider* MakeSlider(const QString& name, int minimum, int maximum, const QRect& rect, QWidget* parent) {
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(name);
    slider->setRange(minimum, maximum);
    slider->setGeometry(rect);
    return slider;
}

QLineEdit* MakeEdit(const QString& name, const QRect& rect, QWidget* parent, bool readOnly) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setGeometry(rect);
    edit->setReadOnly(readOnly);
    return edit;
}

QCheckBox* MakeCheck(const QString& text, const QString& name, const QRect& rect, QWidget* parent) {
    auto* check = new QCheckBox(text, parent);
    check->setObjectName(name);
    check->setGeometry(rect);
    return check;
}

// A 14 x 14 pixmap filled with one colour, used as the icon of each colour box item.
QPixmap Swatch(const QColor& color) {
    QPixmap pixmap(14, 14);
    pixmap.fill(color);
    return pixmap;
}

// The record keeps 0 for "not set"; negative values show as 0.
int NotNegative(int value) { return value > 0 ? value : 0; }

}  // namespace

// CreateControls must run before ConnectControls, which reads the control pointers it sets. The
// player callbacks are lambdas that forward to the member handlers below.
TfrmWaterMark::TfrmWaterMark(TJobList& jobs, int row, QWidget* parent) : QDialog(parent), m_jobs(jobs), m_row(row) {
    setObjectName(QStringLiteral("frmWaterMark"));
    setWindowTitle(QStringLiteral("Watermark"));
    // An 8-point font for the dialog, which its child widgets inherit unless they set their own.
    QFont small = font();
    small.setPointSize(8);
    setFont(small);
    setFixedSize(kWidth, kHeight);
    CreateControls();
    ConnectControls();
    Player.SetHook(true);
    // The open callback gets the duration and the frame size, and fills in the two out parameters
    // with the size the player should draw at.
    Player.OnFileOpen = [this](TCustomPlayer* s, int64_t d, int fw, int fh, int& sw, int& sh) {
        PlayerFileOpen(s, d, fw, fh, sw, sh);
    };
    Player.OnPosition = [this](TCustomPlayer* s, int64_t pts) { PlayerPosition(s, pts); };
    Player.OnState = [this](TCustomPlayer* s, TPlayState state) { PlayerState(s, state); };
    Player.OnHook = [this](TCustomPlayer* s, Bitmap24& bitmap, int64_t pts) { PlayerHook(s, bitmap, pts); };
}

// Teardown order: the hook goes off and the open, position and state callbacks are cleared before
// Stop(true), and OnHook is cleared only after the stop.
TfrmWaterMark::~TfrmWaterMark() {
    Player.SetHook(false);
    Player.OnFileOpen = nullptr;
    Player.OnPosition = nullptr;
    Player.OnState = nullptr;
    Player.Stop(true);
    Player.OnHook = nullptr;
}

// The job record this dialog edits. FormShow and btnOkClick check m_row against m_jobs.Count()
// before calling this; nothing here checks it.
TlvFilesRecord& TfrmWaterMark::Record() { return m_jobs.Row(m_row).Record; }

void TfrmWaterMark::CreateControls() {
    // Preview group.
    grpPreview = new QGroupBox(QStringLiteral("Source Preview"), this);
    grpPreview->setObjectName(QStringLiteral("grpPreview"));
    grpPreview->setGeometry(8, 8, 372, 540);
    imgPreview = new TVideoSurfaceWidget(grpPreview);
    imgPreview->setObjectName(QStringLiteral("imgPreview"));
    imgPreview->setGeometry(10, 22, 352, 400);
    // With autoFillBackground and a black Window colour, the preview widget paints black wherever
    // nothing else is drawn.
    imgPreview->setAutoFillBackground(true);
    QPalette black = imgPreview->palette();
    black.setColor(QPalette::Window, Qt::black);
    imgPreview->setPalette(black);
    trcPreview = new TTrackBar(grpPreview);
    trcPreview->setObjectName(QStringLiteral("trcPreview"));
    // A starting range only; PlayerFileOpen sets the maximum to the track bar's width in pixels
    // once a file is open.
    trcPreview->setRange(0, 10);
    trcPreview->setGeometry(10, 430, 352, 22);
    // The dialog filters the track bar's events so that eventFilter sees left-button presses and
    // releases and can seek only when a drag ends.
    trcPreview->installEventFilter(this);
    spdBtnPlay = PlacedButton(QStringLiteral("Play"), QStringLiteral("spdBtnPlay"), QRect(10, 462, 60, 28), grpPreview);
    spdBtnPause = PlacedButton(QStringLiteral("Pause"), QStringLiteral("spdBtnPause"), QRect(74, 462, 60, 28), grpPreview);
    // Both buttons stay off until FormShow opens the source file, which turns Pause on.
    spdBtnPlay->setEnabled(false);
    spdBtnPause->setEnabled(false);
    lblPTS = PlacedLabel(QStringLiteral("Play Time"), QRect(142, 460, 220, 16), grpPreview);
    lblPTS->setObjectName(QStringLiteral("lblPTS"));
    lblLength = PlacedLabel(QStringLiteral("Length"), QRect(142, 478, 220, 16), grpPreview);
    lblLength->setObjectName(QStringLiteral("lblLength"));

    pgcWaterMark = new QTabWidget(this);
    pgcWaterMark->setObjectName(QStringLiteral("pgcWaterMark"));
    pgcWaterMark->setGeometry(390, 14, 388, 534);

    // Tab "Effect": four track bars with their spin boxes, the two flags and Reset.
    auto* effect = new QWidget;
    effect->setObjectName(QStringLiteral("tsEffect"));
    pgcWaterMark->addTab(effect, QStringLiteral("Effect"));
    // One entry per effect row: label, object names, range, start value, and where to store the
    // created slider and spin box. Brightness and saturation start at 255, contrast and exposure
    // at 0, the same values btnResetClick restores.
    struct {
        const char* label;
        const char* track;
        const char* spin;
        int minimum, maximum, value;
        QSlider** slider;
        QSpinBox** box;
    } rows[] = {
        {"Brightness:", "trcBrightness", "spedtBrightness", 0, 512, 255, &trcBrightness, &spedtBrightness},
        {"Contrast:", "trcContrast", "spedtContrast", -100, 100, 0, &trcContrast, &spedtContrast},
        {"Saturation:", "trcSaturation", "spedtSaturation", 0, 512, 255, &trcSaturation, &spedtSaturation},
        {"Exposure:", "trcExposure", "spedtExposure", -255, 512, 0, &trcExposure, &spedtExposure},
    };
    // Rows are 56 pixels apart from y = 14; after the loop y marks where the check boxes and Reset
    // go.
    int y = 14;
    for (auto& r : rows) {
        PlacedLabel(QString::fromLatin1(r.label), QRect(12, y, 120, 16), effect);
        *r.slider = MakeSlider(QString::fromLatin1(r.track), r.minimum, r.maximum, QRect(12, y + 20, 270, 24), effect);
        (*r.slider)->setValue(r.value);
        auto* box = new QSpinBox(effect);
        box->setObjectName(QString::fromLatin1(r.spin));
        box->setRange(r.minimum, r.maximum);
        box->setValue(r.value);
        box->setGeometry(292, y + 20, 70, 24);
        // Only the arrows change the value; typing is off.
        if (auto* line = box->findChild<QLineEdit*>()) line->setReadOnly(true);
        *r.box = box;
        y += 56;
    }
    // Placed from the y the loop left, so the check boxes always follow the last track bar row.
    chkProcessText = MakeCheck(QStringLiteral("Process  Added Text"), QStringLiteral("chkProcessText"),
                               QRect(12, y + 4, 200, 20), effect);
    chkProcessImage = MakeCheck(QStringLiteral("Process  Added Image"), QStringLiteral("chkProcessImage"),
                                QRect(12, y + 28, 200, 20), effect);
    btnReset = PlacedButton(QStringLiteral("Reset"), QStringLiteral("btnReset"), QRect(282, y + 60, 80, 26), effect);

    // Tab "Add Text".
    auto* text = new QWidget;
    text->setObjectName(QStringLiteral("tsAddText"));
    pgcWaterMark->addTab(text, QStringLiteral("Add Text"));
    // edtFont holds the watermark text itself and shows it in the chosen font and colour. It is
    // editable, and its text changes run edtFontChange.
    edtFont = MakeEdit(QStringLiteral("edtFont"), QRect(12, 12, 264, 40), text, false);
    btnFont = PlacedButton(QStringLiteral("Font..."), QStringLiteral("btnFont"), QRect(282, 18, 80, 26), text);
    PlacedLabel(QStringLiteral("Font:"), QRect(12, 64, 80, 16), text);
    suiFontCmb = new QComboBox(text);
    suiFontCmb->setObjectName(QStringLiteral("suiFontCmb"));
    suiFontCmb->setGeometry(100, 60, 262, 24);
    // Every font family installed on this machine; FormShow and btnFontClick append a family that
    // is missing from the list.
    suiFontCmb->addItems(QFontDatabase::families());
    PlacedLabel(QStringLiteral("Font Size:"), QRect(12, 94, 80, 16), text);
    // Left empty here; FormShow fills it with the sizes 7 to 70.
    suiFontSizeCmb = new QComboBox(text);
    suiFontSizeCmb->setObjectName(QStringLiteral("suiFontSizeCmb"));
    suiFontSizeCmb->setGeometry(100, 90, 80, 24);
    PlacedLabel(QStringLiteral("Font Color:"), QRect(190, 94, 70, 16), text);
    suiColorBoxcmb = new QComboBox(text);
    suiColorBoxcmb->setObjectName(QStringLiteral("suiColorBoxcmb"));
    suiColorBoxcmb->setGeometry(262, 90, 100, 24);
    // Each standard colour item carries its QColor as item data, which SelectedColor reads back
    // and SelectColor compares.
    for (const auto& c : kStandardColors)
        suiColorBoxcmb->addItem(Swatch(QColor(c.Rgb)), QString::fromLatin1(c.Name), QColor(c.Rgb));
    // Added last, so its index is count() - 1, which the activated handler and SelectColor rely
    // on.
    suiColorBoxcmb->addItem(QString::fromLatin1(kCustomColor));
    PlacedLabel(QStringLiteral("Font Style:"), QRect(12, 124, 80, 16), text);
    suiChkBold = MakeCheck(QStringLiteral("Bold"), QStringLiteral("suiChkBold"), QRect(96, 122, 54, 20), text);
    suiChkItalic = MakeCheck(QStringLiteral("Italic"), QStringLiteral("suiChkItalic"), QRect(150, 122, 58, 20), text);
    suiChkUnderline =
        MakeCheck(QStringLiteral("Underline"), QStringLiteral("suiChkUnderline"), QRect(208, 122, 86, 20), text);
    suiChkStrikeOut =
        MakeCheck(QStringLiteral("StrikeOut"), QStringLiteral("suiChkStrikeOut"), QRect(294, 122, 86, 20), text);
    PlacedLabel(QStringLiteral("Horizontal Position:"), QRect(12, 156, 200, 16), text);
    // Position sliders are percentages of the picture, from 0 to 100; PlayerHook turns them into
    // pixels.
    trcTextHoriz = MakeSlider(QStringLiteral("trcTextHoriz"), 0, 100, QRect(12, 176, 270, 24), text);
    // A read-only mirror of the slider, written by the handler that ConnectControls sets up.
    edtTextHoriz = MakeEdit(QStringLiteral("edtTextHoriz"), QRect(292, 176, 50, 24), text, true);
    PlacedLabel(QStringLiteral("%"), QRect(346, 180, 16, 16), text);
    PlacedLabel(QStringLiteral("Vertical Position:"), QRect(12, 212, 200, 16), text);
    trcTextVert = MakeSlider(QStringLiteral("trcTextVert"), 0, 100, QRect(12, 232, 270, 24), text);
    edtTextVert = MakeEdit(QStringLiteral("edtTextVert"), QRect(292, 232, 50, 24), text, true);
    PlacedLabel(QStringLiteral("%"), QRect(346, 236, 16, 16), text);
    btnClearText =
        PlacedButton(QStringLiteral("Clear Text"), QStringLiteral("btnClearText"), QRect(262, 276, 100, 26), text);

    // Tab "Add Image".
    auto* image = new QWidget;
    image->setObjectName(QStringLiteral("tsAddImage"));
    pgcWaterMark->addTab(image, QStringLiteral("Add Image"));
    PlacedLabel(QStringLiteral("Image:"), QRect(12, 16, 60, 16), image);
    edtAddImage = MakeEdit(QStringLiteral("edtAddImage"), QRect(12, 36, 264, 24), image, false);
    btnBrows = PlacedButton(QStringLiteral("&Brows"), QStringLiteral("btnBrows"), QRect(282, 35, 80, 26), image);
    PlacedLabel(QStringLiteral("Horizontal Position:"), QRect(12, 74, 200, 16), image);
    trcImageHoriz = MakeSlider(QStringLiteral("trcImageHoriz"), 0, 100, QRect(12, 94, 270, 24), image);
    edtImageHoriz = MakeEdit(QStringLiteral("edtImageHoriz"), QRect(292, 94, 50, 24), image, true);
    PlacedLabel(QStringLiteral("%"), QRect(346, 98, 16, 16), image);
    PlacedLabel(QStringLiteral("Vertical Position:"), QRect(12, 130, 200, 16), image);
    trcImageVert = MakeSlider(QStringLiteral("trcImageVert"), 0, 100, QRect(12, 150, 270, 24), image);
    edtImageVert = MakeEdit(QStringLiteral("edtImageVert"), QRect(292, 150, 50, 24), image, true);
    PlacedLabel(QStringLiteral("%"), QRect(346, 154, 16, 16), image);
    PlacedLabel(QStringLiteral("Transparency:"), QRect(12, 186, 200, 16), image);
    // Alpha from 0 to 255; the value goes into the live effects and into the record's ImageAlpha.
    trcImageAlpha = MakeSlider(QStringLiteral("trcImageAlpha"), 0, 255, QRect(12, 206, 270, 24), image);
    edtImageAlpha = MakeEdit(QStringLiteral("edtImageAlpha"), QRect(292, 206, 50, 24), image, true);
    // The two radio buttons map to TransparentStyle 1 and 2 in UpdateLiveValues and btnOkClick.
    // Style 1 stays checked until FormShow loads the record.
    rbTransparent1 = new QRadioButton(QStringLiteral("Transparent style 1"), image);
    rbTransparent1->setObjectName(QStringLiteral("rbTransparent1"));
    rbTransparent1->setGeometry(12, 244, 200, 20);
    rbTransparent1->setChecked(true);
    rbTransparent2 = new QRadioButton(QStringLiteral("Transparent style 2"), image);
    rbTransparent2->setObjectName(QStringLiteral("rbTransparent2"));
    rbTransparent2->setGeometry(12, 268, 200, 20);
    btnClearImage =
        PlacedButton(QStringLiteral("Clear Image"), QStringLiteral("btnClearImage"), QRect(262, 300, 100, 26), image);

    // Ok is the default button, so Enter in the dialog runs btnOkClick.
    btnOk = PlacedButton(QStringLiteral("&Ok"), QStringLiteral("btnOk"), QRect(598, 562, 84, 28), this);
    btnCancel = PlacedButton(QStringLiteral("&Cancel"), QStringLiteral("btnCancel"), QRect(690, 562, 84, 28), this);
    btnOk->setDefault(true);
}

void TfrmWaterMark::ConnectControls() {
    // Mirrors: a track bar writes its position into its spin box or edit; a spin box sets
    // its track bar.
    const std::pair<QSlider*, QSpinBox*> spins[] = {{trcBrightness, spedtBrightness},
                                                     {trcContrast, spedtContrast},
                                                     {trcSaturation, spedtSaturation},
                                                     {trcExposure, spedtExposure}};
    // The slider's handler writes the spin box, and the spin box's valueChanged sets the slider
    // back. Qt emits valueChanged only on a real change, so the pair does not loop, and
    // UpdateLiveValues runs once per change.
    for (auto [track, spin] : spins) {
        connect(track, &QSlider::valueChanged, this, [this, spin](int v) {
            spin->setValue(v);
            UpdateLiveValues();
        });
        connect(spin, &QSpinBox::valueChanged, track, &QSlider::setValue);
    }
    const std::pair<QSlider*, QLineEdit*> edits[] = {{trcTextHoriz, edtTextHoriz},
                                                      {trcTextVert, edtTextVert},
                                                      {trcImageHoriz, edtImageHoriz},
                                                      {trcImageVert, edtImageVert},
                                                      {trcImageAlpha, edtImageAlpha}};
    for (auto [track, edit] : edits) {
        // Each edit is seeded with the slider's current value, since valueChanged fires only on
        // later changes.
        edit->setText(QString::number(track->value()));
        connect(track, &QSlider::valueChanged, this, [this, edit](int v) {
            edit->setText(QString::number(v));
            UpdateLiveValues();
        });
    }
    for (QCheckBox* box : {chkProcessText, chkProcessImage})
        connect(box, &QCheckBox::toggled, this, &TfrmWaterMark::UpdateLiveValues);
    // Only one radio button needs watching: toggled fires on rbTransparent1 whenever the choice
    // moves, in either direction.
    connect(rbTransparent1, &QRadioButton::toggled, this, &TfrmWaterMark::UpdateLiveValues);

    connect(btnReset, &QPushButton::clicked, this, &TfrmWaterMark::btnResetClick);
    connect(spdBtnPlay, &QPushButton::clicked, this, &TfrmWaterMark::spdBtnPlayClick);
    connect(spdBtnPause, &QPushButton::clicked, this, &TfrmWaterMark::spdBtnPauseClick);
    connect(btnOk, &QPushButton::clicked, this, &TfrmWaterMark::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmWaterMark::btnCancelClick);

    // The font edit's text changes, typed or set, run edtFontChange; FormShow blocks signals while
    // it sets the saved text.
    connect(edtFont, &QLineEdit::textChanged, this, &TfrmWaterMark::edtFontChange);
    connect(suiFontCmb, &QComboBox::currentIndexChanged, this, &TfrmWaterMark::suiFontCmbChange);
    connect(suiFontSizeCmb, &QComboBox::currentIndexChanged, this, &TfrmWaterMark::suiFontSizeCmbChange);
    // activated fires on every pick by the user, including a repeat pick of the same item, so
    // choosing the picker item again reopens the picker. The currentIndexChanged connection below
    // handles the effect of any index change.
    connect(suiColorBoxcmb, &QComboBox::activated, this, [this](int index) {
        // The last item opens the platform's colour picker.
        if (index == suiColorBoxcmb->count() - 1) {
            QColor color = SelectedColor();
            // On success SelectColor selects a matching item or inserts the colour before the
            // picker item; on cancel the box goes back to the first item.
            if (CurrentDialogs().ChooseColor(color)) SelectColor(color);
            else suiColorBoxcmb->setCurrentIndex(0);
        }
    });
    connect(suiColorBoxcmb, &QComboBox::currentIndexChanged, this, &TfrmWaterMark::suiColorBoxcmbChange);
    // These use clicked rather than toggled, so the setChecked calls in FormShow and btnFontClick
    // do not run the style handlers.
    connect(suiChkBold, &QCheckBox::clicked, this, &TfrmWaterMark::suiChkBoldClick);
    connect(suiChkItalic, &QCheckBox::clicked, this, &TfrmWaterMark::suiChkItalicClick);
    connect(suiChkUnderline, &QCheckBox::clicked, this, &TfrmWaterMark::suiChkUnderlineClick);
    connect(suiChkStrikeOut, &QCheckBox::clicked, this, &TfrmWaterMark::suiChkStrikeOutClick);
    connect(btnFont, &QPushButton::clicked, this, &TfrmWaterMark::btnFontClick);
    connect(btnClearText, &QPushButton::clicked, this, &TfrmWaterMark::btnClearTextClick);
    connect(btnBrows, &QPushButton::clicked, this, &TfrmWaterMark::btnBrowsClick);
    connect(edtAddImage, &QLineEdit::textChanged, this, &TfrmWaterMark::edtAddImageChange);
    connect(btnClearImage, &QPushButton::clicked, this, &TfrmWaterMark::btnClearImageClick);
}

// ---------------------------------------------------------------------------- showing

void TfrmWaterMark::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // FormShow runs on the first show only; later shows leave the controls as they are.
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

// A path shorter than 56 characters shows whole. A longer one is cut to its first 50 characters,
// then "..", then its extension with a dot; a 70-character path ending in .mp4 shows 50 characters
// followed by "...mp4".
QString TfrmWaterMark::CaptionFor(const QString& path) {
    const QString head = QStringLiteral("Water Mark  ");
    if (path.size() < 56) return head + path;
    const QString suffix = QFileInfo(path).suffix();
    const QString extension = suffix.isEmpty() ? QString() : "." + suffix;
    return head + path.left(50) + ".." + extension + "  ";
}

QString TfrmWaterMark::TimeText(int64_t us) { return QString::fromStdString(ProbeText::TimeText(us)); }

// The ranges are set before the record check, so they hold even when m_row names no job. In that
// case the method returns early: the size box stays empty and no file opens.
void TfrmWaterMark::FormShow() {
    trcTextHoriz->setRange(0, 100);
    trcTextVert->setRange(0, 100);
    trcImageHoriz->setRange(0, 100);
    trcImageVert->setRange(0, 100);
    trcImageAlpha->setRange(0, 255);
    if (m_row < 0 || m_row >= m_jobs.Count()) return;
    const TlvFilesRecord& r = Record();

    trcTextHoriz->setValue(NotNegative(r.TextHorz));
    trcTextVert->setValue(NotNegative(r.TextVert));
    trcImageHoriz->setValue(NotNegative(r.ImageHorz));
    trcImageVert->setValue(NotNegative(r.ImageVert));
    trcImageAlpha->setValue(NotNegative(r.ImageAlpha));
    // Any saved style other than 1, including 0, shows as style 2.
    if (r.TransparentStyle == 1)
        rbTransparent1->setChecked(true);
    else
        rbTransparent2->setChecked(true);
    // The sizes must be in the box before the branch below looks one up with findText.
    suiFontSizeCmb->clear();
    for (int size = kMinFontSize; size <= kMaxFontSize; ++size) suiFontSizeCmb->addItem(QString::number(size));
    // These setValue calls go through the mirrors wired in ConnectControls, so the spin boxes
    // follow and the live values update.
    trcBrightness->setValue(r.Brightness);
    trcContrast->setValue(r.Contrast);
    trcSaturation->setValue(r.Saturation);
    trcExposure->setValue(r.Exposure);
    chkProcessText->setChecked(r.ProcessText);
    chkProcessImage->setChecked(r.ProcessImage);

    if (!r.WaterText.isEmpty()) {
        // Signals are blocked so that edtFontChange does not run before the font, size and colour
        // boxes hold the record's values; it runs once at the end of FormShow instead.
        edtFont->blockSignals(true);
        edtFont->setText(r.WaterText);
        edtFont->blockSignals(false);
        QFont font = edtFont->font();
        font.setFamily(r.WaterFont.Name);
        // A saved size of 0 or less keeps the edit's current point size.
        if (r.WaterFont.Size > 0) font.setPointSize(r.WaterFont.Size);
        font.setBold(r.WaterFont.Bold);
        font.setItalic(r.WaterFont.Italic);
        font.setUnderline(r.WaterFont.Underline);
        font.setStrikeOut(r.WaterFont.StrikeOut);
        edtFont->setFont(font);
        int index = suiFontCmb->findText(r.WaterFont.Name, Qt::MatchFixedString);
        if (index < 0) {
            // A font this machine lacks stays selectable, so "&Ok" keeps its name.
            suiFontCmb->addItem(r.WaterFont.Name);
            index = suiFontCmb->count() - 1;
        }
        // Signals are live again here, so setCurrentIndex runs suiFontCmbChange, which applies the
        // family to the edit because its text is already set.
        suiFontCmb->setCurrentIndex(index);
        // A saved size outside 7 to 70 finds no entry; findText gives -1, the box then has no
        // current item, and FontSizeFromBox falls back to 7.
        suiFontSizeCmb->setCurrentIndex(suiFontSizeCmb->findText(QString::number(r.WaterFont.Size)));
        SelectColor(r.WaterFont.Color);
        suiChkBold->setChecked(r.WaterFont.Bold);
        suiChkItalic->setChecked(r.WaterFont.Italic);
        suiChkUnderline->setChecked(r.WaterFont.Underline);
        suiChkStrikeOut->setChecked(r.WaterFont.StrikeOut);
    } else {
        // Without saved text, the three boxes show their first entries.
        suiFontCmb->setCurrentIndex(0);
        suiFontSizeCmb->setCurrentIndex(0);
        suiColorBoxcmb->setCurrentIndex(0);
    }
    // The saved path counts as already checked, so btnOkClick warns about it only if the box text
    // has changed.
    m_checkedImage = r.WaterImage;
    // Crop margins from the record; PlayerHook outlines them on each preview picture unless all
    // four are zero.
    m_crop = QMargins(r.CropLeft, r.CropTop, r.CropRight, r.CropBottom);
    if (!r.WaterImage.isEmpty()) {
        edtAddImage->blockSignals(true);
        edtAddImage->setText(r.WaterImage);
        edtAddImage->blockSignals(false);
        trcImageAlpha->setValue(r.ImageAlpha);
    }
    // Called directly because the texts were set with signals blocked; this sets the enabled state
    // of the sliders and pushes the live values.
    edtAddImageChange();
    edtFontChange();

    setWindowTitle(CaptionFor(r.SourceFile));
    // The snapshot is complete before the player opens the file, so the hook reads the loaded
    // record's settings from its first picture.
    UpdateLiveValues();

    // The preview: the player's libraries, then the job's source file in imgPreview.
    if (!Player.AVLibLoaded() && !Player.LoadAVLib(Paths::LibAVFolder())) return;
    // If the libraries cannot be loaded, the method returns above: the preview stays black and
    // both play buttons stay off. After a successful Open, Pause is on and Play off, the same
    // state spdBtnPlayClick sets.
    if (Player.Open(r.SourceFile, imgPreview, false)) {
        spdBtnPlay->setEnabled(false);
        spdBtnPause->setEnabled(true);
    }
}

// ---------------------------------------------------------------------------- player events

void TfrmWaterMark::PlayerFileOpen(TCustomPlayer*, int64_t ADuration, int, int, int& AScreenWidth,
                                   int& AScreenHeight) {
    // The player draws at the preview widget's size; the frame width and height it passes are not
    // used.
    AScreenWidth = imgPreview->width();
    AScreenHeight = imgPreview->height();
    {
        // The image cache is made under the lock that PlayerHook and FreeHookImage use, and only
        // when none exists, so a cache freed at the end of playback comes back when a file opens
        // again.
        std::lock_guard<std::mutex> lock(m_liveLock);
        if (!m_hookImage) m_hookImage = std::make_shared<TWatermarkImageCache>();
    }
    Player.SetHook(true);
    m_duration = ADuration;
    lblLength->setText(QStringLiteral("Duration:    ") + TimeText(ADuration));
    lblPTS->setText(QStringLiteral("0.0"));
    trcPreview->setSingleStep(1);
    trcPreview->setTickPosition(QSlider::NoTicks);
    // Signals from the track bar are blocked while its range and value are reset; the blocker
    // lasts until the method returns.
    const QSignalBlocker block(trcPreview);
    // One step per pixel of the track bar's width; the release handler maps value / maximum onto
    // the duration.
    trcPreview->setMaximum(std::max(1, trcPreview->width()));
    trcPreview->setEnabled(ADuration != 0);
    // A file without a length has nothing to seek in: no thumb.
    trcPreview->SetSliderVisible(ADuration != 0);
    trcPreview->setValue(0);
}

void TfrmWaterMark::PlayerPosition(TCustomPlayer*, int64_t APTS) {
    lblPTS->setText(QStringLiteral("Time:    ") + TimeText(APTS));
}

// Only the end of playback matters. The preview rewinds to the start and pauses, Play is enabled
// again, the track bar is off until Play, and the cached watermark image is released;
// PlayerFileOpen or a later hook call makes a new one.
void TfrmWaterMark::PlayerState(TCustomPlayer*, TPlayState AState) {
    if (AState != psEnd) return;
    trcPreview->setValue(0);
    Player.Seek(0, false, 0);
    Player.Pause();
    spdBtnPlay->setEnabled(true);
    spdBtnPause->setEnabled(false);
    trcPreview->setValue(0);
    trcPreview->setEnabled(false);
    FreeHookImage();
}

// Runs for each preview picture and draws on the player's bitmap in place.
void TfrmWaterMark::PlayerHook(TCustomPlayer*, Bitmap24& ABitmap, int64_t) {
    TLiveValues live;
    std::shared_ptr<TWatermarkImageCache> image;
    {
        std::lock_guard<std::mutex> lock(m_liveLock);
        // A copy of the snapshot, so the drawing below runs without the lock while
        // UpdateLiveValues may replace m_live.
        live = m_live;
        // Closing switches the hook off before it frees the image under this lock; a picture
        // that was already on its way must not make the image anew after that.
        if (!m_hookImage && Player.Hook()) m_hookImage = std::make_shared<TWatermarkImageCache>();
        image = m_hookImage;
    }
    // No cache means the hook was switched off while the cache was freed; the picture passes
    // through unchanged.
    if (!image) return;
    // Positions are percentages of the picture.
    const int64_t width = ABitmap.Width(), height = ABitmap.Height();
    TFrameEffects& e = live.Effects;
    // The arithmetic is in int64_t and the division truncates; width 1920 at 25 % gives TextLeft
    // 480, and width 1919 at 33 % gives 633.
    e.TextLeft = int(width * live.TextHorz / 100);
    e.TextTop = int(height * live.TextVert / 100);
    e.ImageLeft = int(width * live.ImageHorz / 100);
    e.ImageTop = int(height * live.ImageVert / 100);
    // The last pixel positions, which btnOkClick stores in the record next to the percentages;
    // they change only when a picture passes through here or a Clear button sets them to 0.
    m_textLeft = e.TextLeft;
    m_textTop = e.TextTop;
    m_imageLeft = e.ImageLeft;
    m_imageTop = e.ImageTop;
    // Holds the bitmap's canvas lock until the method returns, while the effects and the crop
    // outline draw on it.
    Bitmap24::CanvasLock canvas(ABitmap);
    ApplyFrameEffects(ABitmap, e, *image);
    // The part of the picture the conversion keeps; the positions above stay those of the
    // whole source picture, which the conversion's hook sees too.
    if (!live.Crop.isNull()) DrawCropOutline(ABitmap, live.Crop);
}

// Reads every control into a local snapshot first and takes the lock only for the assignment to
// m_live, so the hook waits as briefly as possible.
void TfrmWaterMark::UpdateLiveValues() {
    TLiveValues live;
    TFrameEffects& e = live.Effects;
    e.Brightness = trcBrightness->value();
    e.Contrast = trcContrast->value();
    e.Saturation = trcSaturation->value();
    e.Exposure = trcExposure->value();
    e.ProcessText = chkProcessText->isChecked();
    e.ProcessImage = chkProcessImage->isChecked();
    e.WaterText = edtFont->text();
    e.WaterFont.Name = suiFontCmb->currentText();
    // The size comes from FontSizeFromBox rather than the edit's font, so 7 applies while the size
    // box has no valid entry.
    e.WaterFont.Size = FontSizeFromBox();
    e.WaterFont.Color = SelectedColor();
    e.WaterFont.Bold = suiChkBold->isChecked();
    e.WaterFont.Italic = suiChkItalic->isChecked();
    e.WaterFont.Underline = suiChkUnderline->isChecked();
    e.WaterFont.StrikeOut = suiChkStrikeOut->isChecked();
    e.WaterImage = edtAddImage->text();
    e.ImageAlpha = trcImageAlpha->value();
    e.TransparentStyle = rbTransparent1->isChecked() ? 1 : 2;
    live.TextHorz = trcTextHoriz->value();
    live.TextVert = trcTextVert->value();
    live.ImageHorz = trcImageHoriz->value();
    live.ImageVert = trcImageVert->value();
    live.Crop = m_crop;
    std::lock_guard<std::mutex> lock(m_liveLock);
    m_live = live;
}

// Drops the dialog's reference only; a hook call that already copied the shared_ptr keeps the
// cache alive until it returns.
void TfrmWaterMark::FreeHookImage() {
    std::lock_guard<std::mutex> lock(m_liveLock);
    m_hookImage.reset();
}

bool TfrmWaterMark::HasHookImage() const {
    std::lock_guard<std::mutex> lock(m_liveLock);
    return m_hookImage != nullptr;
}

// ---------------------------------------------------------------------------- seeking, play

bool TfrmWaterMark::eventFilter(QObject* watched, QEvent* event) {
    // Every event of the track bar goes through ApplicationEvents1Message first; the base filter
    // then decides as usual.
    if (watched == trcPreview) ApplicationEvents1Message(watched, event);
    return QDialog::eventFilter(watched, event);
}

// Seeks only when a left-button press that started on the track bar is released, so dragging the
// thumb does not seek at every step.
void TfrmWaterMark::ApplicationEvents1Message(QObject*, QEvent* event) {
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease) return;
    if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return;
    if (event->type() == QEvent::MouseButtonPress) {
        m_dragging = true;
        return;
    }
    if (!m_dragging) return;
    m_dragging = false;
    const int maximum = trcPreview->maximum();
    // The time is value / maximum of m_duration, so 88 of 352 seeks a quarter of the way in; a
    // maximum of 0 is skipped rather than divided by.
    if (maximum > 0) Player.Seek(0, false, int64_t(double(trcPreview->value()) / maximum * double(m_duration)));
}

// Also re-enables the track bar, which PlayerState turned off at the end of playback.
void TfrmWaterMark::spdBtnPlayClick() {
    Player.Resume();
    spdBtnPlay->setEnabled(false);
    spdBtnPause->setEnabled(true);
    trcPreview->setEnabled(true);
}

void TfrmWaterMark::spdBtnPauseClick() {
    Player.Pause();
    spdBtnPause->setEnabled(false);
    spdBtnPlay->setEnabled(true);
}

// ---------------------------------------------------------------------------- effect tab

void TfrmWaterMark::btnResetClick() {
    // The same start values that CreateControls gives the effect rows; each setValue runs
    // UpdateLiveValues through the slider mirrors, and each check box through its toggled handler.
    trcBrightness->setValue(255);
    trcContrast->setValue(0);
    trcSaturation->setValue(255);
    trcExposure->setValue(0);
    chkProcessText->setChecked(false);
    chkProcessImage->setChecked(false);
}

// ---------------------------------------------------------------------------- text tab

int TfrmWaterMark::FontSizeFromBox() const {
    // Falls back to 7 when the size box has no current item or its text is not a positive number.
    bool ok = false;
    const int size = suiFontSizeCmb->currentText().toInt(&ok);
    return ok && size > 0 ? size : kMinFontSize;
}

QColor TfrmWaterMark::SelectedColor() const {
    // Only the picker item lacks data; while it is current, the colour reads as black.
    const QVariant data = suiColorBoxcmb->currentData();
    return data.isValid() ? data.value<QColor>() : QColor(Qt::black);
}

void TfrmWaterMark::SelectColor(const QColor& color) {
    // Compares RGB values only, so a colour equal to a standard or an earlier custom one selects
    // that item instead of adding another.
    const QColor rgb = color.toRgb();
    for (int i = 0; i < suiColorBoxcmb->count(); ++i) {
        const QVariant data = suiColorBoxcmb->itemData(i);
        if (data.isValid() && data.value<QColor>().rgb() == rgb.rgb()) {
            suiColorBoxcmb->setCurrentIndex(i);
            return;
        }
    }
    // A custom colour goes just before the picker item.
    const int at = suiColorBoxcmb->count() - 1;
    suiColorBoxcmb->insertItem(at, Swatch(rgb), rgb.name(), rgb);
    suiColorBoxcmb->setCurrentIndex(at);
}

void TfrmWaterMark::ShowFontColor() {
    // The text shows in its colour; a light colour (white is a common watermark) gets a
    // dark ground, so that the text stays readable in the box. A style sheet of the box's
    // own, as the skins are style sheets that a palette would not get past.
    const QColor color = SelectedColor();
    // qGray above 160 counts as light; white gives 255 and black 0.
    const bool light = qGray(color.rgb()) > 160;
    const QString sheet = QStringLiteral("QLineEdit { color: %1; background: %2; }")
                              .arg(color.name(), light ? QStringLiteral("#404040") : QStringLiteral("white"));
    // Returns early when the sheet is unchanged, so the font is not reset for nothing.
    if (edtFont->styleSheet() == sheet) return;
    // A new style sheet puts the box's font back to the inherited one: keep the chosen font.
    const QFont font = edtFont->font();
    edtFont->setStyleSheet(sheet);
    edtFont->setFont(font);
}

void TfrmWaterMark::edtFontChange() {
    // The text position sliders are usable only while there is text.
    const bool hasText = !edtFont->text().isEmpty();
    trcTextHoriz->setEnabled(hasText);
    trcTextVert->setEnabled(hasText);
    // The edit's font follows the family and size boxes only while it has text; the style check
    // boxes feed it through ApplyStyle.
    if (hasText) {
        QFont font = edtFont->font();
        font.setFamily(suiFontCmb->currentText());
        font.setPointSize(FontSizeFromBox());
        edtFont->setFont(font);
        ShowFontColor();
    }
    UpdateLiveValues();
}

void TfrmWaterMark::suiFontCmbChange() {
    if (!edtFont->text().isEmpty()) {
        QFont font = edtFont->font();
        font.setFamily(suiFontCmb->currentText());
        edtFont->setFont(font);
    }
    UpdateLiveValues();
}

void TfrmWaterMark::suiFontSizeCmbChange() {
    if (!edtFont->text().isEmpty()) {
        QFont font = edtFont->font();
        font.setPointSize(FontSizeFromBox());
        edtFont->setFont(font);
    }
    UpdateLiveValues();
}

void TfrmWaterMark::suiColorBoxcmbChange() {
    if (!edtFont->text().isEmpty()) ShowFontColor();
    UpdateLiveValues();
}

// Sets all four styles at once. Each click handler passes the edit's current values for the three
// styles that did not change.
void TfrmWaterMark::ApplyStyle(bool bold, bool italic, bool underline, bool strikeOut) {
    QFont font = edtFont->font();
    font.setBold(bold);
    font.setItalic(italic);
    font.setUnderline(underline);
    font.setStrikeOut(strikeOut);
    edtFont->setFont(font);
    UpdateLiveValues();
}

void TfrmWaterMark::suiChkBoldClick() {
    const QFont f = edtFont->font();
    ApplyStyle(suiChkBold->isChecked(), f.italic(), f.underline(), f.strikeOut());
}

void TfrmWaterMark::suiChkItalicClick() {
    const QFont f = edtFont->font();
    ApplyStyle(f.bold(), suiChkItalic->isChecked(), f.underline(), f.strikeOut());
}

void TfrmWaterMark::suiChkUnderlineClick() {
    const QFont f = edtFont->font();
    ApplyStyle(f.bold(), f.italic(), suiChkUnderline->isChecked(), f.strikeOut());
}

void TfrmWaterMark::suiChkStrikeOutClick() {
    const QFont f = edtFont->font();
    ApplyStyle(f.bold(), f.italic(), f.underline(), suiChkStrikeOut->isChecked());
}

void TfrmWaterMark::btnFontClick() {
    // The platform's font picker fills the font box, the size box and the style boxes.
    QFont font = edtFont->font();
    font.setFamily(suiFontCmb->currentText());
    font.setPointSize(FontSizeFromBox());
    // A cancelled picker changes nothing.
    if (!CurrentDialogs().ChooseFont(font)) return;
    // The picked family is added to the box if missing, as FormShow does for a saved one.
    int index = suiFontCmb->findText(font.family(), Qt::MatchFixedString);
    if (index < 0) {
        suiFontCmb->addItem(font.family());
        index = suiFontCmb->count() - 1;
    }
    suiFontCmb->setCurrentIndex(index);
    // Sizes from the picker are clamped to 7 to 70; 96 becomes 70, so findText finds an entry in
    // the filled box.
    const int size = std::clamp(font.pointSize(), kMinFontSize, kMaxFontSize);
    suiFontSizeCmb->setCurrentIndex(suiFontSizeCmb->findText(QString::number(size)));
    // setChecked emits no clicked, so the style handlers stay quiet; ApplyStyle below sets the
    // edit's font once.
    suiChkBold->setChecked(font.bold());
    suiChkItalic->setChecked(font.italic());
    suiChkUnderline->setChecked(font.underline());
    suiChkStrikeOut->setChecked(font.strikeOut());
    ApplyStyle(font.bold(), font.italic(), font.underline(), font.strikeOut());
}

void TfrmWaterMark::btnClearTextClick() {
    edtFont->clear();
    // The pixel positions are zeroed too, so Ok stores 0 even if no picture is drawn after this.
    m_textLeft = 0;
    m_textTop = 0;
    trcTextHoriz->setValue(0);
    trcTextVert->setValue(0);
    // The edits are written directly because the slider handler fires only when the value actually
    // changes.
    edtTextHoriz->setText(QStringLiteral("0"));
    edtTextVert->setText(QStringLiteral("0"));
    UpdateLiveValues();
}

// ---------------------------------------------------------------------------- image tab

void TfrmWaterMark::btnBrowsClick() {
    const QStringList files =
        CurrentDialogs().OpenFiles(QStringLiteral("Open"), QString(), QStringLiteral("Bitmap files (*.bmp)"));
    if (files.isEmpty()) return;
    // A file that cannot be read as a BMP picture is not taken: the box keeps its path.
    if (!CheckWatermarkImage(files.first())) return;
    // setText runs edtAddImageChange, which enables the image sliders and pushes the new path to
    // the live values.
    edtAddImage->setText(files.first());
}

bool TfrmWaterMark::CheckWatermarkImage(const QString& path) {
    // The path is remembered even when it fails, so btnOkClick does not warn again about the same
    // text.
    m_checkedImage = path;
    const QString problem = WatermarkImageProblem(path);
    if (problem.isEmpty()) return true;
    // Only a warning; the caller decides whether to take the path.
    CurrentDialogs().MessageBox(problem, QStringLiteral("Warning"), TMsgButtons::OK, TMsgIcon::Warning);
    return false;
}

void TfrmWaterMark::edtAddImageChange() {
    // The position and alpha sliders are usable only while there is an image path.
    const bool hasImage = !edtAddImage->text().isEmpty();
    trcImageHoriz->setEnabled(hasImage);
    trcImageVert->setEnabled(hasImage);
    trcImageAlpha->setEnabled(hasImage);
    UpdateLiveValues();
}

void TfrmWaterMark::btnClearImageClick() {
    // With the hook off, a picture arriving meanwhile does not recreate the cache that
    // FreeHookImage drops below, because PlayerHook makes a cache only while the hook is on.
    Player.SetHook(false);
    edtAddImage->clear();
    m_imageLeft = 0;
    m_imageTop = 0;
    trcImageHoriz->setValue(0);
    trcImageVert->setValue(0);
    // Alpha resets to 125, not to the record's value.
    trcImageAlpha->setValue(125);
    FreeHookImage();
    UpdateLiveValues();
    Player.SetHook(true);
}

// ---------------------------------------------------------------------------- Ok, Cancel

void TfrmWaterMark::btnOkClick() {
    // A path typed into the box is checked here, as Browse checks a picked one; the job
    // still takes what the user typed.
    if (!edtAddImage->text().isEmpty() && edtAddImage->text() != m_checkedImage) CheckWatermarkImage(edtAddImage->text());
    // Without a valid row nothing is saved, but the player still stops and the dialog is accepted.
    if (m_row >= 0 && m_row < m_jobs.Count()) {
        TlvFilesRecord& r = Record();
        r.WaterText = edtFont->text();
        // Name, size and styles come from the edit's font, which the boxes keep in step while
        // there is text; the colour comes from the colour box.
        const QFont font = edtFont->font();
        r.WaterFont.Name = font.family();
        r.WaterFont.Size = font.pointSize();
        r.WaterFont.Color = SelectedColor();
        r.WaterFont.Bold = font.bold();
        r.WaterFont.Italic = font.italic();
        r.WaterFont.Underline = font.underline();
        r.WaterFont.StrikeOut = font.strikeOut();

        // These are the positions PlayerHook last computed. A negative pixel position sets both
        // the pixel value and the percentage to 0 in the record; TextLeft -5 stores TextLeft 0 and
        // TextHorz 0, whatever the slider shows.
        const int textLeft = m_textLeft.load(), textTop = m_textTop.load();
        const int imageLeft = m_imageLeft.load(), imageTop = m_imageTop.load();
        r.TextLeft = textLeft < 0 ? 0 : textLeft;
        r.TextHorz = textLeft < 0 ? 0 : trcTextHoriz->value();
        r.TextTop = textTop < 0 ? 0 : textTop;
        r.TextVert = textTop < 0 ? 0 : trcTextVert->value();
        r.ImageLeft = imageLeft < 0 ? 0 : imageLeft;
        r.ImageHorz = imageLeft < 0 ? 0 : trcImageHoriz->value();
        r.ImageTop = imageTop < 0 ? 0 : imageTop;
        r.ImageVert = imageTop < 0 ? 0 : trcImageVert->value();

        r.WaterImage = edtAddImage->text();
        r.ImageAlpha = trcImageAlpha->value();
        r.TransparentStyle = rbTransparent1->isChecked() ? 1 : 2;
        r.Brightness = trcBrightness->value();
        r.Contrast = trcContrast->value();
        r.Saturation = trcSaturation->value();
        r.Exposure = trcExposure->value();
        r.ProcessText = chkProcessText->isChecked();
        r.ProcessImage = chkProcessImage->isChecked();
    }
    Player.SetHook(false);
    Player.Stop(true);
    accept();
}

void TfrmWaterMark::btnCancelClick() {
    Player.SetHook(false);
    Player.Stop(true);
    reject();
}

// Uses Stop(false); Ok and Cancel have already called Stop(true) before done runs this.
void TfrmWaterMark::FormCloseQuery() {
    Player.SetHook(false);
    Player.Stop(false);
    FreeHookImage();
}

void TfrmWaterMark::done(int result) {
    // Ok, Cancel, Escape and the window's close button all end here.
    FormCloseQuery();
    // The player is stopped and the cache freed before QDialog::done hides the dialog and sets its
    // result.
    QDialog::done(result);
}
