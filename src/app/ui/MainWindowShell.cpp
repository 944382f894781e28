// The main window's preferences, output folder buttons, skins, Help menu and About window.

#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QUrl>

#include "app/SettingsKeys.h"
#include "app/ui/AboutWindow.h"
#include "app/ui/ApplicationEvents.h"
#include "app/ui/JobListView.h"
#include "app/ui/MainWindow.h"
#include "app/ui/PreferenceWindow.h"
#include "app/ui/Skins.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Shell.h"
#include "profiles/ui/ProfilePicker.h"

namespace {

// The maker's support and contact page.
const char kSupportURL[] = "https://www.kelto-soft.example/support/contact.html";

// The help page shipped with the program.
QString LocalHelpPage() { return Paths::Join(Paths::DataFolder(), QStringLiteral("help/index.html")); }

}  // namespace

void TfrmMain::ConnectShellMenus() {
    // The stored skin; other values keep the designed look.
    const int skin = IniFile(SettingsFile()).ReadInteger(kSettingsSection, kKeySkinIndex, 0);
    // A new style makes the menu bar take its parent's width, which is not laid out yet:
    // it keeps its place.
    const QRect menuBar = suiMainMenu1->geometry();
    ApplySkin(skin);
    suiMainMenu1->setGeometry(menuBar);
    m_skinIndex = skin;
    lvFiles->SetSkinIndex(skin);
    setWindowIcon(AppEmblem(64));

    connect(Preference1, &QAction::triggered, this, &TfrmMain::Preference1Click);
    connect(Skin1, &QMenu::aboutToShow, this, &TfrmMain::Skin1Click);
    for (int i = 0; i < kSkinCount; ++i) {
        connect(SkinItems[i], &QAction::triggered, this, [this, i](bool checked) {
            // The menu has toggled the tick already: put it back and let the handler decide.
            SkinItems[i]->setChecked(!checked);
            SkinClick(i);
        });
    }
    connect(Help2, &QAction::triggered, this, &TfrmMain::Help2Click);
    connect(WebSite1, &QAction::triggered, this, &TfrmMain::WebSite1Click);
    connect(SupportandContact1, &QAction::triggered, this, &TfrmMain::SupportandContact1Click);
    connect(About1, &QAction::triggered, this, &TfrmMain::AboutClick);
    connect(btnBrows, &QPushButton::clicked, this, &TfrmMain::btnBrowsClick);
    connect(btnOpen, &QPushButton::clicked, this, &TfrmMain::btnOpenClick);
    m_applicationEvents = new TApplicationEvents(this);
}

// ---------------------------------------------------------------------------- preferences

void TfrmMain::Preference1Click() {
    // The dialog may be the last thing before the program ends: the list state is kept.
    Picker->SaveFormatListState();
    if (!m_preference) m_preference = new TfrmPreference(SettingsFile(), this);
    m_preference->Execute();
}

void TfrmMain::btnBrowsClick() {
    const QString folder = CurrentDialogs().ChooseFolder(QStringLiteral("Brows"), edDirectory->text());
    if (folder.isEmpty() || folder == edDirectory->text()) return;
    IniFile(SettingsFile()).WriteString(kSettingsSection, kKeyOutPutDir, folder);
    edDirectory->setText(folder);
}

void TfrmMain::btnOpenClick() {
    if (edDirectory->text().size() <= 2) return;
    CurrentShell().OpenFolder(IniFile(SettingsFile()).ReadString(kSettingsSection, kKeyOutPutDir, Paths::DefaultFolder()));
}

// ---------------------------------------------------------------------------- skins

void TfrmMain::Skin1Click() {
    const int skin = IniFile(SettingsFile()).ReadInteger(kSettingsSection, kKeySkinIndex, 0);
    for (int i = 0; i < kSkinCount; ++i) SkinItems[i]->setChecked(i == skin);
}

void TfrmMain::SkinClick(int index) {
    if (index < 0 || index >= kSkinCount || SkinItems[index]->isChecked()) return;
    hide();
    ApplySkin(index);
    m_skinIndex = index;
    lvFiles->SetSkinIndex(index);
    for (int i = 0; i < kSkinCount; ++i) SkinItems[i]->setChecked(i == index);
    show();
    IniFile(SettingsFile()).WriteInteger(kSettingsSection, kKeySkinIndex, index);
}

// ---------------------------------------------------------------------------- Help menu

void TfrmMain::Help2Click() {
    const QString page = LocalHelpPage();
    CurrentShell().OpenURL(QFileInfo::exists(page) ? QUrl::fromLocalFile(page).toString() : Global().HelpURL());
}

void TfrmMain::WebSite1Click() { CurrentShell().OpenURL(Global().WebSiteURL()); }

void TfrmMain::SupportandContact1Click() { CurrentShell().OpenURL(QString::fromLatin1(kSupportURL)); }

void TfrmMain::AboutClick() {
    if (!m_about) m_about = new TfrmAbout(Global(), this);
    m_about->Execute();
}
