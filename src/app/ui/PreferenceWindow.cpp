/*
 * Edits the snapshot and conversion settings kept in one settings file, through a fixed-size modal
 * dialog laid out by hand. Execute calls FormShow, which reads the file into the controls, and
 * then runs the dialog. The click handlers keep at least one size and one format ticked, and keep
 * the slider and spin box on the same quality. btnOkClick writes every control back to the file
 * and accepts. Browse writes the chosen folder to the file at once, and Open shows the folder
 * stored in the file.
 */
#include "app/ui/PreferenceWindow.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>

#include "app/SettingsKeys.h"
#include "media/ui/PlacedControls.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Shell.h"
#include "profiles/ui/ProfilePicker.h"

namespace {

// The dialog's fixed client size in pixels, applied both in the constructor and again at each
// showing.
constexpr int kWidth = 480;
constexpr int kHeight = 390;
// Bounds of the JPEG quality, inclusive at both ends, shared by the slider, the spin box and
// InQualityRange.
constexpr int kQualityMin = 1;
constexpr int kQualityMax = 100;
// Quality shown when the file holds no quality key; the Default button uses kDefaultButtonQuality
// (20) instead.
constexpr int kDefaultQuality = 30;
constexpr int kDefaultButtonQuality = 20;
// Index of "Normal" in the priority list built in the constructor, and the button id it gets
// there.
constexpr int kNormalPriority = 1;

// The box becomes a child of parent, so Qt's parent ownership frees it with the dialog.
QCheckBox* MakeCheck(const QString& caption, const QString& name, const QRect& rect, QWidget* parent) {
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(name);
    box->setGeometry(rect);
    return box;
}

bool InQualityRange(int value) { return value >= kQualityMin && value <= kQualityMax; }

}  // namespace

// Only the settings path is kept: the file is opened again on each show, OK, Open and Browse, so
// changes made elsewhere between showings are picked up.
TfrmPreference::TfrmPreference(const QString& settingsFile, QWidget* parent)
    : QDialog(parent), m_settingsFile(settingsFile) {
    setObjectName(QStringLiteral("frmPreference"));
    setWindowTitle(QStringLiteral("Preference"));
    setFixedSize(kWidth, kHeight);

    auto* folderLabel = new QLabel(QStringLiteral("Snapshot folder:"), this);
    folderLabel->setGeometry(16, 14, 200, 18);
    edtSnapDirectory = new QLineEdit(this);
    edtSnapDirectory->setObjectName(QStringLiteral("edtSnapDirectory"));
    edtSnapDirectory->setGeometry(16, 34, 300, 22);
    // The folder edit's base colour is set to the shared picker background.
    QPalette light = edtSnapDirectory->palette();
    light.setColor(QPalette::Base, kPickerBackground);
    edtSnapDirectory->setPalette(light);
    btnOpen = PlacedButton(QStringLiteral("&Open"), QStringLiteral("btnOpen"), QRect(324, 34, 66, 23), this);
    btnBrows = PlacedButton(QStringLiteral("&Brows"), QStringLiteral("btnBrows"), QRect(396, 34, 66, 23), this);

    auto* sizes = new QGroupBox(QStringLiteral("Snapshot size and format"), this);
    sizes->setGeometry(16, 66, 446, 64);
    ckFullSize = MakeCheck(QStringLiteral("Full Size"), QStringLiteral("ckFullSize"), QRect(12, 16, 110, 20), sizes);
    ckSmallSize = MakeCheck(QStringLiteral("Small Size"), QStringLiteral("ckSmallSize"), QRect(130, 16, 110, 20), sizes);
    ckBmp = MakeCheck(QStringLiteral("BMP"), QStringLiteral("ckBmp"), QRect(12, 38, 110, 20), sizes);
    ckJpg = MakeCheck(QStringLiteral("JPG"), QStringLiteral("ckJpg"), QRect(130, 38, 110, 20), sizes);

    auto* qualityLabel = new QLabel(QStringLiteral("Jpg Compression Quality:"), this);
    qualityLabel->setGeometry(16, 140, 200, 18);
    trcCmp = new QSlider(Qt::Horizontal, this);
    trcCmp->setObjectName(QStringLiteral("trcCmp"));
    trcCmp->setGeometry(16, 162, 360, 22);
    trcCmp->setRange(kQualityMin, kQualityMax);
    spedCmp = new QSpinBox(this);
    spedCmp->setObjectName(QStringLiteral("spedCmp"));
    spedCmp->setGeometry(388, 162, 74, 22);
    spedCmp->setRange(kQualityMin, kQualityMax);
    auto* note = new QLabel(QStringLiteral("(The higher the value, the better the image quality.)"), this);
    note->setGeometry(16, 188, 446, 18);

    rdGrpPriority = new QGroupBox(QStringLiteral("Work priority"), this);
    rdGrpPriority->setObjectName(QStringLiteral("rdGrpPriority"));
    rdGrpPriority->setGeometry(16, 216, 446, 110);
    m_priority = new QButtonGroup(this);
    const char* priorities[] = {"Idle", "Normal", "Lower", "Lowest"};
    // Two columns and two rows: column i % 2, row i / 2, so item 3 ("Lowest") lands at x = 12 +
    // 200 = 212, y = 22 + 40 = 62.
    for (int i = 0; i < 4; ++i) {
        auto* item = new QRadioButton(QString::fromLatin1(priorities[i]), rdGrpPriority);
        item->setGeometry(12 + (i % 2) * 200, 22 + (i / 2) * 40, 180, 22);
        // Each button's id is its index in the list, which is the value PriorityIndex returns and
        // the value stored under the priority key.
        m_priority->addButton(item, i);
    }

    btnDefault = PlacedButton(QStringLiteral("&Default"), QStringLiteral("btnDefault"), QRect(16, 344, 80, 27), this);
    btnOk = PlacedButton(QStringLiteral("&Ok"), QStringLiteral("btnOk"), QRect(296, 344, 80, 27), this);
    // Pressing Enter in the dialog triggers OK.
    btnOk->setDefault(true);
    btnCancel = PlacedButton(QStringLiteral("&Cancel"), QStringLiteral("btnCancel"), QRect(382, 344, 80, 27), this);

    // The boxes' rules follow the user's clicks, not the settings loaded at show.
    connect(ckFullSize, &QCheckBox::clicked, this, &TfrmPreference::ckFullSizeClick);
    connect(ckSmallSize, &QCheckBox::clicked, this, &TfrmPreference::ckSmallSizeClick);
    connect(ckBmp, &QCheckBox::clicked, this, &TfrmPreference::ckBmpClick);
    connect(ckJpg, &QCheckBox::clicked, this, &TfrmPreference::ckJpgClick);
    connect(trcCmp, &QSlider::valueChanged, this, &TfrmPreference::trcCmpChange);
    connect(spedCmp, &QSpinBox::valueChanged, this, &TfrmPreference::spedCmpChange);
    connect(btnDefault, &QPushButton::clicked, this, &TfrmPreference::btnDefaultClick);
    connect(btnOk, &QPushButton::clicked, this, &TfrmPreference::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmPreference::btnCancelClick);
    connect(btnOpen, &QPushButton::clicked, this, &TfrmPreference::btnOpenClick);
    connect(btnBrows, &QPushButton::clicked, this, &TfrmPreference::btnBrowsClick);
}

// The group is exclusive, so once SetPriorityIndex has run exactly one item is checked and -1 no
// longer occurs.
int TfrmPreference::PriorityIndex() const { return m_priority->checkedId(); }

void TfrmPreference::SetPriorityIndex(int index) {
    // A stored value that names no item (a hand-edited file) shows, and stores on OK, Normal
    // rather than no choice at all.
    QAbstractButton* item = m_priority->button(index);
    // Ids 0 to 3 always exist, so the fallback button is never null.
    if (!item) item = m_priority->button(kNormalPriority);
    item->setChecked(true);
}

// The same dialog can be shown many times; FormShow reloads the file first, so each showing starts
// from the saved values.
bool TfrmPreference::Execute() {
    FormShow();
    // Centred on the window that opened it.
    if (QWidget* owner = parentWidget()) move(owner->geometry().center() - rect().center());
    // Only btnOkClick calls accept(); Cancel, Escape and the close button all yield false.
    return exec() == QDialog::Accepted;
}

void TfrmPreference::FormShow() {
    // Size and ranges are set again before the values, so a stored quality outside 1..100 is
    // clamped by the controls: 150 shows as 100.
    setFixedSize(kWidth, kHeight);
    trcCmp->setRange(kQualityMin, kQualityMax);
    spedCmp->setRange(kQualityMin, kQualityMax);
    const IniFile settings(m_settingsFile);
    edtSnapDirectory->setText(settings.ReadString(kSettingsSection, kKeySnapOutPutDir, Paths::DefaultFolder()));
    // A value other than 1 leaves the box as it was at the last showing.
    const std::pair<QCheckBox*, const QString*> boxes[] = {{ckFullSize, &kKeySnapFullSize},
                                                            {ckSmallSize, &kKeySnapSmallSize},
                                                            {ckBmp, &kKeySnapBmp},
                                                            {ckJpg, &kKeySnapJpg}};
    for (const auto& [box, key] : boxes)
        if (settings.ReadInteger(kSettingsSection, *key, 1) == 1) box->setChecked(true);
    // The quality controls are enabled from the stored JPG flag, read again rather than taken from
    // ckJpg.
    const bool jpg = settings.ReadInteger(kSettingsSection, kKeySnapJpg, 1) == 1;
    trcCmp->setEnabled(jpg);
    spedCmp->setEnabled(jpg);
    const int quality = settings.ReadInteger(kSettingsSection, kKeyJpgCmp, kDefaultQuality);
    trcCmp->setValue(quality);
    spedCmp->setValue(quality);
    // The stored index goes through SetPriorityIndex, so an unknown number shows Normal.
    SetPriorityIndex(settings.ReadInteger(kSettingsSection, kKeyPriority, kNormalPriority));
}

// At least one size and one format stay chosen: unticking the only ticked box of a pair
// ticks it again.
void TfrmPreference::ckFullSizeClick() {
    if (!ckSmallSize->isChecked()) ckFullSize->setChecked(true);
}

void TfrmPreference::ckSmallSizeClick() {
    if (!ckFullSize->isChecked()) ckSmallSize->setChecked(true);
}

void TfrmPreference::ckBmpClick() {
    if (!ckJpg->isChecked()) ckBmp->setChecked(true);
}

void TfrmPreference::ckJpgClick() {
    if (!ckBmp->isChecked()) ckJpg->setChecked(true);
    // Both quality controls follow the JPG box after the rule above has run, so a re-ticked box
    // leaves them enabled.
    trcCmp->setEnabled(ckJpg->isChecked());
    spedCmp->setEnabled(ckJpg->isChecked());
}

void TfrmPreference::trcCmpChange() {
    const int value = trcCmp->value();
    // Setting the spin box fires spedCmpChange, which finds the slider already equal and stops, so
    // the pair does not loop.
    if (InQualityRange(value) && spedCmp->value() != value) spedCmp->setValue(value);
}

void TfrmPreference::spedCmpChange() {
    const int value = spedCmp->value();
    if (InQualityRange(value) && trcCmp->value() != value) trcCmp->setValue(value);
}

void TfrmPreference::btnDefaultClick() {
    edtSnapDirectory->setText(Paths::DefaultFolder());
    ckBmp->setChecked(true);
    ckJpg->setChecked(false);
    ckFullSize->setChecked(true);
    ckSmallSize->setChecked(false);
    // The defaults leave JPG unticked, so the quality controls are disabled to match.
    trcCmp->setEnabled(false);
    spedCmp->setEnabled(false);
    SetPriorityIndex(kNormalPriority);
    // Default quality is 20 here, unlike the 30 used when the file has no quality key.
    trcCmp->setValue(kDefaultButtonQuality);
    spedCmp->setValue(kDefaultButtonQuality);
}

void TfrmPreference::btnOkClick() {
    IniFile settings(m_settingsFile);
    const QString folder = edtSnapDirectory->text();
    // An empty folder text is stored as the default folder, never as an empty string.
    settings.WriteString(kSettingsSection, kKeySnapOutPutDir, folder.isEmpty() ? Paths::DefaultFolder() : folder);
    settings.WriteInteger(kSettingsSection, kKeySnapBmp, ckBmp->isChecked() ? 1 : 0);
    settings.WriteInteger(kSettingsSection, kKeySnapJpg, ckJpg->isChecked() ? 1 : 0);
    settings.WriteInteger(kSettingsSection, kKeySnapFullSize, ckFullSize->isChecked() ? 1 : 0);
    settings.WriteInteger(kSettingsSection, kKeySnapSmallSize, ckSmallSize->isChecked() ? 1 : 0);
    // A spin box still holding an unfinished entry keeps its last valid value.
    spedCmp->interpretText();
    // The spin box's range starts at 1, so the stored quality is a value from 1 to 100.
    if (spedCmp->value() > 0) settings.WriteInteger(kSettingsSection, kKeyJpgCmp, spedCmp->value());
    settings.WriteInteger(kSettingsSection, kKeyPriority, PriorityIndex());
    // Called after all writes, so Execute returns true only once the file holds the new values.
    accept();
}

// Cancel discards the dialog's edits, but a folder picked with Browse has already been written.
void TfrmPreference::btnCancelClick() { reject(); }

void TfrmPreference::btnOpenClick() {
    // A folder text of two characters or fewer does nothing.
    if (edtSnapDirectory->text().size() <= 2) return;
    // The folder opened is the one stored in the file (last saved by OK or Browse), not the edit's
    // current text.
    CurrentShell().OpenFolder(
        IniFile(m_settingsFile).ReadString(kSettingsSection, kKeySnapOutPutDir, Paths::DefaultFolder()));
}

void TfrmPreference::btnBrowsClick() {
    const QString folder = CurrentDialogs().ChooseFolder(QStringLiteral("Brows"), edtSnapDirectory->text());
    // An empty result (the chooser cancelled) or an unchanged folder writes nothing.
    if (folder.isEmpty() || folder == edtSnapDirectory->text()) return;
    // Written at once, before OK, so Open shows this folder right away.
    IniFile(m_settingsFile).WriteString(kSettingsSection, kKeySnapOutPutDir, folder);
    edtSnapDirectory->setText(folder);
}
