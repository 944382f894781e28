/*
 * Builds and runs the converter's main window, with every control at a fixed pixel position:
 * toolbar, job list, preview group, parameter panel, output group and menus, plus hidden controls
 * (the log, the Stop/Pause/Resume buttons and the format combo) that keep state for other code.
 * The constructor runs CreateControls, CreatePreview, CreateMenus and FormCreate in that order.
 * FormShow runs once, on the first show, loads the settings file and ends with the version check.
 * The job list m_jobs is shared by reference with the list view, the batch driver and the progress
 * window, and each change to it is followed by RefreshList or RowChanged. Conversion runs through
 * one TfrmProgress and one TBatchDriver over m_engine, both made on the first Start.
 */
#include "app/ui/MainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include "app/BatchDriver.h"
#include "app/SettingsKeys.h"
#include "app/ui/ExceptionHandler.h"
#include "app/ui/JobListView.h"
#include "app/ui/ProgressWindow.h"
#include "app/ui/VersionCheck.h"
#include "media/ui/TrackBar.h"
#include "engine/MediaEngine.h"
#include "engine/MediaLibLoader.h"
#include "media/PreviewPlayer.h"
#include "media/ui/PlacedControls.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Shell.h"
#include "profiles/FormatCatalogue.h"
#include "platform/FontFit.h"
#include "profiles/ui/ParameterPanel.h"
#include "profiles/ui/ProfilePicker.h"

namespace {

// The window's fixed client size, in pixels, used for the window and the menu bar.
constexpr int kShownWidth = 786;
constexpr int kShownHeight = 522;
constexpr int kMenuBarHeight = 22;
// The toolbar row sits 53 pixels from the top, below the 22-pixel menu bar.
constexpr int kToolbarTop = 53;
constexpr int kToolbarButtonHeight = 47;

// A Qt filter list separated by ";;". The first entry is the one selected when the file dialog
// opens.
const char kAddFilter[] =
    "Windows Media files (*.wmv *.asf);;Windows Media Audio files (*.wma);;3GP files (*.3gp *.3g2);;All files (*)";

// The maker's addresses.
const char kWebSiteURL[] = "https://www.kelto-soft.example/";
// Copied into m_global in FormCreate. DownloadURL is opened when the user accepts an upgrade.
const char kHelpURL[] = "https://www.kelto-soft.example/help/kelto-converter.html";
const char kDownloadURL[] = "https://www.kelto-soft.example/download/kelto-converter.deb";

// The object name identifies the button; the caller sets its geometry.
QPushButton* MakeButton(const QString& caption, const QString& name, QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    return button;
}

// The label is placed by PlacedLabel, then given the font FontThatFits returns for its caption at
// the rectangle's width.
QLabel* MakeLabel(const QString& caption, const QRect& rect, QWidget* parent) {
    QLabel* label = PlacedLabel(caption, rect, parent);
    label->setFont(FontThatFits(label->font(), caption, rect.width()));
    return label;
}

}  // namespace

// m_global must exist before CreateControls, since the parameter panel and the picker are built
// with its settings and profile files. An alternative profile file is therefore set before any
// control is made.
TfrmMain::TfrmMain(QWidget* parent, const QString& profileFile)
    : QMainWindow(parent), m_global(std::make_unique<TGlobalObject>()), m_engine(std::make_unique<TMediaEngine>()) {
    setObjectName(QStringLiteral("frmMain"));
    if (!profileFile.isEmpty()) m_global->SetProfileFile(profileFile);
    CreateControls();
    CreatePreview();
    CreateMenus();
    FormCreate();
}

// The driver holds references to the engine and to m_jobs, so it is stopped and destroyed here,
// before the members go. The engine's callbacks are then cleared so StopConvert cannot call back
// into a window being destroyed.
TfrmMain::~TfrmMain() {
    ClosePreview();
    if (m_driver && m_driver->Running()) m_driver->Stop();
    m_driver.reset();
    m_engine->OnCustomHook = nullptr;
    m_engine->OnProgress = nullptr;
    m_engine->OnTerminate = nullptr;
    m_engine->StopConvert(true);
}

void TfrmMain::CreateControls() {
    // The designed window uses a small dialog font; the fixed places are measured for it.
    QFont small = font();
    // All fixed geometry below is measured for this 8-point font, so it must be set before any
    // control is made.
    small.setPointSize(8);
    setFont(small);
    client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    setCentralWidget(client);
    // Set again in FormShow.
    setFixedSize(kShownWidth, kShownHeight);

    // Toolbar row.
    btnAdd = MakeButton(QStringLiteral("&Add"), QStringLiteral("btnAdd"), client);
    btnRemove = MakeButton(QStringLiteral("&Remove"), QStringLiteral("btnRemove"), client);
    btnClear = MakeButton(QStringLiteral("&Clear"), QStringLiteral("btnClear"), client);
    BtnEdit = MakeButton(QStringLiteral("&Edit"), QStringLiteral("BtnEdit"), client);
    btnStart = MakeButton(QStringLiteral("&Start"), QStringLiteral("btnStart"), client);
    btnExit = MakeButton(QStringLiteral("&Exit"), QStringLiteral("btnExit"), client);
    QPushButton* toolbar[] = {btnAdd, btnRemove, btnClear, BtnEdit, btnStart, btnExit};
    // Each button is 78 wide with a 4-pixel gap. For example, i = 2 gives x = 7 + 164 = 171.
    for (int i = 0; i < 6; ++i) toolbar[i]->setGeometry(7 + i * 82, kToolbarTop, 78, kToolbarButtonHeight);

    // Job list.
    lvFiles = new TJobListView(m_jobs, client);
    // The view reads m_jobs by reference, so the list must outlive it; both belong to this window.
    lvFiles->setGeometry(7, 116, 495, 213);
    // Qt's context menu event is suppressed, so right clicks open PopupMenu1 only, through
    // PopupRequested.
    lvFiles->setContextMenuPolicy(Qt::PreventContextMenu);

    // Preview group.
    suiGroupBox1 = new QGroupBox(client);
    suiGroupBox1->setObjectName(QStringLiteral("suiGroupBox1"));
    suiGroupBox1->setGeometry(508, 76, 253, 253);
    pan1 = new QFrame(suiGroupBox1);
    pan1->setObjectName(QStringLiteral("pan1"));
    pan1->setGeometry(5, 14, 243, 171);
    // Without automatic fill the frame would not paint the grey Window colour of its palette.
    pan1->setAutoFillBackground(true);
    QPalette grey = pan1->palette();
    grey.setColor(QPalette::Window, QColor(128, 128, 128));
    pan1->setPalette(grey);
    // A track bar whose thumb hides while the open file has no length.
    trcPreview = new TTrackBar(suiGroupBox1);
    trcPreview->setObjectName(QStringLiteral("trcPreview"));
    trcPreview->setTickPosition(QSlider::NoTicks);
    trcPreview->setGeometry(5, 190, 193, 20);
    // The position ("00:00:00.000") is wider than the room beside the bar: it sits under the
    // bar's start, the length beside the bar's end.
    lblTime = MakeLabel(QStringLiteral("00:00:00"), QRect(7, 208, 90, 13), suiGroupBox1);
    lblTime->setObjectName(QStringLiteral("lblTime"));
    lblPTS = MakeLabel(QStringLiteral("00:00:00"), QRect(200, 193, 52, 13), suiGroupBox1);
    lblPTS->setObjectName(QStringLiteral("lblPTS"));
    struct TPreviewButton {
        QToolButton** button;
        const char* name;
        const char* hint;
        QStyle::StandardPixmap icon;
    };
    // Each entry ties a member pointer to its name, tooltip and icon. The loop stores each new
    // button through that pointer, at x = 5, 30, 55 and 80.
    const TPreviewButton buttons[] = {{&imgbtnPlay, "imgbtnPlay", "play", QStyle::SP_MediaPlay},
                                      {&imgbtnPAuse, "imgbtnPAuse", "pause", QStyle::SP_MediaPause},
                                      {&imgbtnStop, "imgbtnStop", "stop", QStyle::SP_MediaStop},
                                      {&imgbtnSnap, "imgbtnSnap", "capture image", QStyle::SP_DialogSaveButton}};
    for (int i = 0; i < 4; ++i) {
        auto* button = new QToolButton(suiGroupBox1);
        button->setObjectName(QString::fromLatin1(buttons[i].name));
        button->setToolTip(QString::fromLatin1(buttons[i].hint));
        button->setIcon(style()->standardIcon(buttons[i].icon));
        button->setAutoRaise(true);
        button->setGeometry(5 + i * 25, 222, 24, 24);
        *buttons[i].button = button;
    }
    ckMute = new QCheckBox(QStringLiteral("Mute"), suiGroupBox1);
    ckMute->setObjectName(QStringLiteral("ckMute"));
    ckMute->setGeometry(108, 224, 52, 20);
    trcVolume = new QSlider(Qt::Horizontal, suiGroupBox1);
    trcVolume->setObjectName(QStringLiteral("trcVolume"));
    trcVolume->setGeometry(162, 224, 86, 20);
    imgPreview = new QLabel(suiGroupBox1);
    imgPreview->setObjectName(QStringLiteral("imgPreview"));
    imgPreview->hide();

    // Parameter boxes.
    Params = new TParameterPanel(client, m_global->SettingsFile(), m_global->ProfileFile());

    // Output group.
    suiGroupBox2 = new QGroupBox(client);
    suiGroupBox2->setObjectName(QStringLiteral("suiGroupBox2"));
    suiGroupBox2->setGeometry(7, 431, 754, 73);
    MakeLabel(QStringLiteral("Output Format:"), QRect(8, 18, 82, 22), suiGroupBox2);
    Picker = new TProfilePicker(suiGroupBox2, client, m_global->SettingsFile());
    // Places the picker's edit in the output group at (91, 18), next to the "Output Format:"
    // label.
    Picker->PlaceEdit(91, 18);
    btnDefault = MakeButton(QStringLiteral("Default"), QStringLiteral("btnDefault"), suiGroupBox2);
    btnDefault->setGeometry(412, 18, 64, 22);
    MakeLabel(QStringLiteral("Output Directory:"), QRect(8, 45, 82, 22), suiGroupBox2);
    edDirectory = new QLineEdit(suiGroupBox2);
    edDirectory->setObjectName(QStringLiteral("edDirectory"));
    edDirectory->setGeometry(91, 45, 316, 22);
    QPalette background = edDirectory->palette();
    background.setColor(QPalette::Base, kPickerBackground);
    edDirectory->setPalette(background);
    btnBrows = MakeButton(QStringLiteral("Brows"), QStringLiteral("btnBrows"), suiGroupBox2);
    btnBrows->setGeometry(412, 45, 64, 22);
    btnOpen = MakeButton(QStringLiteral("Open"), QStringLiteral("btnOpen"), suiGroupBox2);
    btnOpen->setGeometry(480, 45, 64, 22);
    // A second Start button, wired to the same handler as btnStart.
    SpeedButton1 = MakeButton(QStringLiteral("&Start"), QStringLiteral("SpeedButton1"), suiGroupBox2);
    SpeedButton1->setGeometry(600, 14, 140, 53);

    // Hidden controls.
    mmoLog = new QPlainTextEdit(client);
    mmoLog->setObjectName(QStringLiteral("mmoLog"));
    mmoLog->setReadOnly(true);
    mmoLog->hide();
    btnStop = MakeButton(QStringLiteral("Stop"), QStringLiteral("btnStop"), client);
    btnPause = MakeButton(QStringLiteral("Pause"), QStringLiteral("btnPause"), client);
    btnResume = MakeButton(QStringLiteral("Resume"), QStringLiteral("btnResume"), client);
    for (QPushButton* b : {btnStop, btnPause, btnResume}) b->hide();
    cbOutputFormat = new QComboBox(client);
    cbOutputFormat->setObjectName(QStringLiteral("cbOutputFormat"));
    cbOutputFormat->hide();

    // The list opens over everything else.
    Picker->lst1->raise();

    connect(btnAdd, &QPushButton::clicked, this, &TfrmMain::btnAddClick);
    connect(btnRemove, &QPushButton::clicked, this, &TfrmMain::btnRemoveClick);
    connect(btnClear, &QPushButton::clicked, this, &TfrmMain::btnClearClick);
    connect(btnStart, &QPushButton::clicked, this, &TfrmMain::btnStartClick);
    connect(SpeedButton1, &QPushButton::clicked, this, &TfrmMain::btnStartClick);
    connect(BtnEdit, &QPushButton::clicked, this, &TfrmMain::BtnEditClick);
    connect(btnExit, &QPushButton::clicked, this, &TfrmMain::btnExitClick);
    connect(btnDefault, &QPushButton::clicked, this, &TfrmMain::btnDefaultClick);
    connect(Picker, &TProfilePicker::edt1Change, this, &TfrmMain::edt1Change);
    // textEdited fires only for the user's typing, not for setText. The folder FormShow loads is
    // therefore not written back.
    connect(edDirectory, &QLineEdit::textEdited, this, &TfrmMain::edDirectoryChange);
    connect(lvFiles, &TJobListView::RowDoubleClicked, this, &TfrmMain::lvFilesDblClick);
    connect(lvFiles, &TJobListView::PopupRequested, this, [this](QPoint pos) { PopupMenu1->popup(pos); });
}

void TfrmMain::CreateMenus() {
    // The menu bar is a child of client, placed at the top by hand, not installed with setMenuBar,
    // so it takes part in the fixed layout.
    suiMainMenu1 = new QMenuBar(client);
    suiMainMenu1->setObjectName(QStringLiteral("suiMainMenu1"));
    suiMainMenu1->setGeometry(0, 0, kShownWidth, kMenuBarHeight);

    // Adds a menu item with a caption and an object name, and returns it for wiring.
    auto action = [this](QMenu* menu, const QString& caption, const QString& name) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(name);
        return a;
    };

    File1 = suiMainMenu1->addMenu(QStringLiteral("&File"));
    File1->setObjectName(QStringLiteral("File1"));
    Edit1 = action(File1, QStringLiteral("&Add"), QStringLiteral("Edit1"));
    Remove1 = action(File1, QStringLiteral("&Remove"), QStringLiteral("Remove1"));
    Clear1 = action(File1, QStringLiteral("&Clear"), QStringLiteral("Clear1"));
    Start1 = action(File1, QStringLiteral("&Start"), QStringLiteral("Start1"));
    File1->addSeparator();
    Exit2 = action(File1, QStringLiteral("&Exit"), QStringLiteral("Exit2"));

    Edit2 = suiMainMenu1->addMenu(QStringLiteral("&Edit"));
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Crop1 = action(Edit2, QStringLiteral("&Crop"), QStringLiteral("Crop1"));
    Trim1 = action(Edit2, QStringLiteral("&Trim"), QStringLiteral("Trim1"));
    WaterMark1 = action(Edit2, QStringLiteral("&Video Effect && Water Mark"), QStringLiteral("WaterMark1"));
    // Hidden while the menu is built; Edit2Popup shows it when the menu opens.
    WaterMark1->setVisible(false);
    Edit2->addSeparator();
    CheckAll1 = action(Edit2, QStringLiteral("&Check All"), QStringLiteral("CheckAll1"));
    UncheckAll1 = action(Edit2, QStringLiteral("&Uncheck All"), QStringLiteral("UncheckAll1"));
    ReserveCheck1 = action(Edit2, QStringLiteral("&Reverse Check"), QStringLiteral("ReserveCheck1"));
    Edit2->addSeparator();
    Check1 = action(Edit2, QStringLiteral("C&heck"), QStringLiteral("Check1"));
    Uncheck1 = action(Edit2, QStringLiteral("U&ncheck"), QStringLiteral("Uncheck1"));

    Tools1 = suiMainMenu1->addMenu(QStringLiteral("&Tools"));
    Tools1->setObjectName(QStringLiteral("Tools1"));
    Preference1 = action(Tools1, QStringLiteral("&Preference"), QStringLiteral("Preference1"));
    Skin1 = Tools1->addMenu(QStringLiteral("&Skin"));
    Skin1->setObjectName(QStringLiteral("Skin1"));
    const char* skins[] = {"Default", "Gray", "Orange", "Purple", "Red", "Green", "Light blue"};
    for (int i = 0; i < 7; ++i) {
        // Qt reads "%11" as one two-digit placeholder, so i = 0 gives "Skin1" and i = 6 gives
        // "Skin7".
        SkinItems[i] = action(Skin1, QString::fromLatin1(skins[i]), QStringLiteral("Skin%11").arg(i + 1));
        SkinItems[i]->setCheckable(true);
    }

    Help1 = suiMainMenu1->addMenu(QStringLiteral("&Help"));
    Help1->setObjectName(QStringLiteral("Help1"));
    Help2 = action(Help1, QStringLiteral("&Help"), QStringLiteral("Help2"));
    Help1->addSeparator();
    WebSite1 = action(Help1, QStringLiteral("&Web Site"), QStringLiteral("WebSite1"));
    SupportandContact1 = action(Help1, QStringLiteral("&Support and Contact"), QStringLiteral("SupportandContact1"));
    About1 = action(Help1, QStringLiteral("&About"), QStringLiteral("About1"));

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    AddFiles1 = action(PopupMenu1, QStringLiteral("Add"), QStringLiteral("AddFiles1"));
    Remove2 = action(PopupMenu1, QStringLiteral("Remove"), QStringLiteral("Remove2"));
    Clear2 = action(PopupMenu1, QStringLiteral("Clear"), QStringLiteral("Clear2"));
    Start2 = action(PopupMenu1, QStringLiteral("Start"), QStringLiteral("Start2"));
    PopupMenu1->addSeparator();
    Crop2 = action(PopupMenu1, QStringLiteral("&Crop"), QStringLiteral("Crop2"));
    Trim2 = action(PopupMenu1, QStringLiteral("&Trim"), QStringLiteral("Trim2"));
    // Hidden while the menu is built; PopupMenu1Popup shows it when the menu opens.
    WaterMark2 = action(PopupMenu1, QStringLiteral("&Video Effect && Water Mark"), QStringLiteral("WaterMark2"));
    WaterMark2->setVisible(false);
    Infomation1 = action(PopupMenu1, QStringLiteral("Video Infomation"), QStringLiteral("Infomation1"));

    // Menu items and toolbar buttons share the same handlers, so all three ways of adding,
    // removing, clearing or starting behave alike.
    for (QAction* a : {Edit1, AddFiles1}) connect(a, &QAction::triggered, this, &TfrmMain::btnAddClick);
    for (QAction* a : {Remove1, Remove2}) connect(a, &QAction::triggered, this, &TfrmMain::btnRemoveClick);
    for (QAction* a : {Clear1, Clear2}) connect(a, &QAction::triggered, this, &TfrmMain::btnClearClick);
    for (QAction* a : {Start1, Start2}) connect(a, &QAction::triggered, this, &TfrmMain::btnStartClick);
    connect(Exit2, &QAction::triggered, this, &TfrmMain::btnExitClick);
    connect(CheckAll1, &QAction::triggered, this, &TfrmMain::CheckAll1Click);
    connect(UncheckAll1, &QAction::triggered, this, &TfrmMain::UncheckAll1Click);
    connect(ReserveCheck1, &QAction::triggered, this, &TfrmMain::ReserveCheck1Click);
    connect(Check1, &QAction::triggered, this, &TfrmMain::Check1Click);
    connect(Uncheck1, &QAction::triggered, this, &TfrmMain::Uncheck1Click);
    // Both menus refresh which items are enabled just before they open.
    connect(Edit2, &QMenu::aboutToShow, this, &TfrmMain::Edit2Popup);
    connect(PopupMenu1, &QMenu::aboutToShow, this, &TfrmMain::PopupMenu1Popup);
    ConnectShellMenus();
    ConnectEffectsWindows();
    ConnectEditors();
}

// ---------------------------------------------------------------------------- start-up

void TfrmMain::FormCreate() {
    // These values are set before the title is built. The title joins the title and the version
    // with nothing between them, and FormShow rebuilds it with FileVersionText.
    m_global->SetAppTitle(QString::fromLatin1(kAppTitle));
    m_global->SetAppVersion(QString::fromLatin1(kInitialAppVersion));
    m_global->SetWebSiteURL(QString::fromLatin1(kWebSiteURL));
    m_global->SetHelpURL(QString::fromLatin1(kHelpURL));
    m_global->SetDownloadURL(QString::fromLatin1(kDownloadURL));
    QApplication::setApplicationName(m_global->AppTitle());
    setWindowTitle(m_global->AppTitle() + m_global->AppVersion());
    // The built-in skins are numbered 0-6; any other value keeps the designed look.
    m_skinIndex = IniFile(SettingsFile()).ReadInteger(kSettingsSection, kKeySkinIndex, 0);
    // The view repaints at once with the odd-row tint of the stored skin.
    lvFiles->SetSkinIndex(m_skinIndex);
    TMediaLibLoader& loader = MediaLibLoader();
    loader.SetLibraryPath(Paths::LibAVFolder().toStdString());
    // Libraries already loaded are not loaded again. A failure is only written to the hidden log,
    // and the window opens anyway.
    if (!loader.LibsLoaded(PlayerLibs) && !loader.LoadLibs(PlayerLibs))
        mmoLog->appendPlainText(QString::fromStdString(loader.LastErrMsg()));
}

void TfrmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // showEvent also fires when the window is shown again, for example after being restored, so
    // m_shown limits FormShow to the first show.
    if (m_shown) return;
    m_shown = true;
    FormShow();
}

void TfrmMain::FormShow() {
    const IniFile settings(SettingsFile());
    // 1. Size and the preview's buttons: stopped.
    setFixedSize(kShownWidth, kShownHeight);
    // The preview starts in the stopped state: only Play is usable.
    imgbtnPlay->setEnabled(true);
    imgbtnPAuse->setEnabled(false);
    imgbtnStop->setEnabled(false);
    imgbtnSnap->setEnabled(false);
    trcPreview->setEnabled(false);
    // 2. The toolbar keeps its row below the menu bar (4 pixels below the bars of the
    // designed frame).
    // 4. The hidden format title list.
    {
        // The blocker keeps currentIndexChanged from firing while the list is refilled and the
        // stored index applied.
        const QSignalBlocker block(cbOutputFormat);
        cbOutputFormat->clear();
        for (int code : FormatCodes()) cbOutputFormat->addItem(FormatName(code));
        cbOutputFormat->setCurrentIndex(settings.ReadInteger(kSettingsSection, kKeyOutPutFormat, 0));
    }
    // 5. The output folder.
    edDirectory->setText(settings.ReadString(kSettingsSection, kKeyOutPutDir, Paths::DefaultFolder()));
    // 6. The current format.
    Picker->CurrentFormatCode = QString::number(CurrentFormatCode(SettingsFile()));
    Picker->CurrentFormatName = CurrentFormatName(SettingsFile());
    // 8. The preview's volume and mute.
    trcVolume->setRange(0, 128);
    const int volume = settings.ReadInteger(kSettingsSection, kKeyVolume, 0);
    // The bar runs from 0 to 128. A stored value outside that range, such as 200, falls back to
    // 64. A missing key reads as 0.
    trcVolume->setValue(volume >= 0 && volume <= 128 ? volume : 64);
    const int mute = settings.ReadInteger(kSettingsSection, kKeyMute, 0);
    // Only 0 or 1 is applied. Any other stored value leaves the box as it was created.
    if (mute == 1 || mute == 0) ckMute->setChecked(mute == 1);
    // The player plays as the bar and the box show, without storing anything.
    trcVolumeChange();
    Player->SetMute(ckMute->isChecked());
    // 9. The job list's columns.
    lvFiles->BuildColumns();
    // 10. The caption.
    m_global->SetAppVersion(FileVersionText());
    setWindowTitle(m_global->AppTitle() + m_global->AppVersion());
    // 11. The format list, which loads the boxes of the current format.
    Picker->BuildFormatList();
    // 12.
    ExitWithoutAsking = false;
    VersionCheck();
}

void TfrmMain::VersionCheck() {
    // With no version address, no check is made and m_latestVersion keeps its value.
    const QString url = VersionFileURL();
    if (url.isEmpty()) return;
    // A fresh download goes into the first file and a copy is kept in the second. When the
    // download fails, the kept copy still gives m_latestVersion, but no upgrade question is asked.
    const QString fresh = Paths::Join(Paths::SettingsFolder(), QStringLiteral("keltonet.xml"));
    const QString kept = Paths::Join(Paths::SettingsFolder(), QStringLiteral("kelto.xml"));
    const QString path = QStringLiteral("XMLPackage.videoversion");
    const bool downloaded = DownloadFile(QUrl(url), fresh);
    if (downloaded && QFileInfo::exists(fresh)) {
        m_latestVersion = ReadXMLValue(fresh, path, QStringLiteral("number"));
        try {
            // An exception from the comparison or from the question is shown by HandleException,
            // and the kept copy is then not refreshed.
            if (IsNewerVersion(m_latestVersion, RunningVersionParts())) {
                const TMsgResult answer = CurrentDialogs().MessageBox(
                    QStringLiteral("Do you want to upgrade to ") + m_global->AppTitle() + QStringLiteral(" ") +
                        m_latestVersion + QStringLiteral(" now?"),
                    QStringLiteral("Warning - New Version Available for Download."), TMsgButtons::YesNo,
                    TMsgIcon::Question);
                if (answer == TMsgResult::Yes) {
                    CurrentShell().OpenURL(m_global->DownloadURL());
                    // The close that follows skips the "really exit" question.
                    ExitWithoutAsking = true;
                    // Closed once the showing has finished.
                    QTimer::singleShot(0, this, &QWidget::close);
                }
            }
            // The offline copy for later starts.
            DownloadFile(QUrl(url), kept);
        } catch (const std::exception& error) {
            HandleException(error);
        }
    } else if (QFileInfo::exists(kept)) {
        m_latestVersion = ReadXMLValue(kept, path, QStringLiteral("number"));
    }
}

// ---------------------------------------------------------------------------- closing

void TfrmMain::closeEvent(QCloseEvent* event) {
    // An ignored event keeps the window open.
    if (FormCloseQuery())
        event->accept();
    else
        event->ignore();
}

bool TfrmMain::FormCloseQuery() {
    // The question is asked unless ExitWithoutAsking is set. Any answer other than Yes cancels the
    // close and leaves everything as it was.
    if (!ExitWithoutAsking &&
        CurrentDialogs().MessageBox(QStringLiteral("Do you really want to exit?"), QStringLiteral("Warning"),
                                    TMsgButtons::YesNo, TMsgIcon::Question) != TMsgResult::Yes)
        return false;
    Picker->SaveFormatListState();
    // The callbacks are cleared before StopConvert, so stopping cannot call back into a window
    // that is closing.
    m_engine->OnCustomHook = nullptr;
    m_engine->OnProgress = nullptr;
    m_engine->OnTerminate = nullptr;
    m_engine->StopConvert(true);
    StopPreview();
    return true;
}

// close() goes through closeEvent, so Exit also asks first.
void TfrmMain::btnExitClick() { close(); }

// ---------------------------------------------------------------------------- job list

void TfrmMain::RefreshList() {
    // The reset makes the view ask the model for every row again. The explicit update also
    // repaints rows that drawRow paints by hand.
    lvFiles->Model()->Reset();
    lvFiles->viewport()->update();
}

// True only when the list has rows and one of them is selected. The Edit and popup menus use it.
bool TfrmMain::HasSelection() const { return m_jobs.Count() > 0 && lvFiles->SelectedRow() >= 0; }

void TfrmMain::btnAddClick() {
    // Nothing happens when the media libraries cannot be loaded; no message is shown here.
    if (!m_engine->LoadAVLib(Paths::LibAVFolder())) return;
    const QStringList files = CurrentDialogs().OpenFiles(QStringLiteral("Open"), QString(), QString::fromLatin1(kAddFilter));
    if (files.isEmpty()) return;
    // Columns are rebuilt only when the first files arrive, which resets their widths.
    const bool wasEmpty = m_jobs.Count() == 0;
    QStringList problems;
    // AddFiles returns how many files were added and fills problems with one line for each file it
    // refused.
    const int added =
        m_jobs.AddFiles(files, *m_engine, SettingsFile(), m_global->ProfileFile(), CurrentDialogs(), &problems);
    if (added > 0) {
        btnStart->setEnabled(true);
        btnClear->setEnabled(true);
        btnRemove->setEnabled(true);
        RefreshList();
        if (wasEmpty) lvFiles->BuildColumns();
        // The first row is selected, not the newly added ones.
        lvFiles->SelectRow(0);
        lvFiles->setFocus();
    }
    if (!problems.isEmpty()) {
        // Each refused file is logged, and all of them are shown together in one warning.
        for (const QString& line : problems) mmoLog->appendPlainText(QStringLiteral("Not added: ") + line);
        CurrentDialogs().MessageBox(QStringLiteral("These files could not be added:\n\n") + problems.join('\n'),
                                    QStringLiteral("Warning"), TMsgButtons::OK, TMsgIcon::Warning);
    }
    // PlayAfterAdd is a one-shot flag. With no selection, std::max turns -1 into 0, so the first
    // row is previewed.
    if (PlayAfterAdd) {
        PlayAfterAdd = false;
        if (m_jobs.Count() > 0) PreviewRow(std::max(0, lvFiles->SelectedRow()));
    }
}

void TfrmMain::btnRemoveClick() {
    const int row = lvFiles->SelectedRow();
    if (row < 0) return;
    // The previewed file may be the one that goes.
    StopPreview();
    // The row to remove is read before the preview stops.
    m_jobs.Remove(row);
    RefreshList();
    // The selection stays at the same index, which now holds the next row. For example, removing
    // row 2 of 3 selects the new last row, 1. Removing the only row leaves nothing selected.
    if (row < m_jobs.Count())
        lvFiles->SelectRow(row);
    else if (m_jobs.Count() > 0)
        lvFiles->SelectRow(m_jobs.Count() - 1);
    if (m_jobs.Count() > 0) lvFiles->setFocus();
}

void TfrmMain::btnClearClick() {
    // An empty list is left alone. Otherwise the engine's tasks are cleared before the rows, and
    // the preview stops after the view has been reset.
    if (m_jobs.Count() == 0) return;
    m_engine->ClearTasks();
    m_jobs.Clear();
    RefreshList();
    StopPreview();
}

void TfrmMain::btnStartClick() {
    if (!m_progress) {
        // The progress window and the driver are made on the first Start and reused afterwards.
        // The driver keeps references to the engine, the job list, the progress window, the
        // dialogs and the shell.
        m_progress = new TfrmProgress(this);
        m_driver = std::make_unique<TBatchDriver>(*m_engine, m_jobs, *m_progress, CurrentDialogs(), CurrentShell());
        m_progress->SetDriver(m_driver.get());
        m_progress->SetJobs(&m_jobs);
        m_progress->SetSettingsFile(SettingsFile());
        // Pause and Resume mirror the paused state, so exactly one of them is enabled.
        m_progress->OnPausedChanged = [this](bool paused) {
            btnPause->setEnabled(!paused);
            btnResume->setEnabled(paused);
        };
        m_progress->OnRowChanged = [this](int row) { lvFiles->Model()->RowChanged(row); };
        m_progress->OnLog = [this](const QString& line) { mmoLog->appendPlainText(line); };
        // When a batch ends, the list buttons are enabled again, the batch buttons are disabled,
        // and the list repaints its progress texts.
        m_progress->OnBatchEnded = [this] {
            for (QPushButton* b : {btnAdd, btnRemove, btnClear, btnStart}) b->setEnabled(true);
            for (QPushButton* b : {btnStop, btnPause, btnResume}) b->setEnabled(false);
            lvFiles->viewport()->update();
        };
    }
    // 1. A frame size still being typed counts.
    Params->CommitTypedFrameSize();
    // 3.-4. Nothing checked: nothing to do; otherwise the preview makes way.
    if (m_jobs.CheckedCount() == 0) return;
    StopPreview();
    TBatchSettings settings;
    settings.SettingsFile = SettingsFile();
    settings.ProfileFile = m_global->ProfileFile();
    try {
        // A Start that begins no task returns without showing the progress window.
        if (m_driver->Start(settings) == 0) return;
    } catch (const EBatchStartError& error) {
        // The tasks made before the failing file go again, with their empty outputs.
        m_engine->ClearTasks();
        HandleException(error);
        return;
    }
    btnStop->setEnabled(true);
    btnPause->setEnabled(true);
    btnResume->setEnabled(false);
    // The progress window is shown modally. The batch buttons are set before it appears.
    m_progress->RunModal();
}

// Edit opens the list's popup menu just below the button.
void TfrmMain::BtnEditClick() { PopupMenu1->popup(BtnEdit->mapToGlobal(QPoint(0, BtnEdit->height()))); }

// All rows change at once, so the whole viewport is repainted instead of one row at a time.
void TfrmMain::CheckAll1Click() {
    m_jobs.CheckAll(true);
    lvFiles->viewport()->update();
}

void TfrmMain::UncheckAll1Click() {
    m_jobs.CheckAll(false);
    lvFiles->viewport()->update();
}

void TfrmMain::ReserveCheck1Click() {
    m_jobs.ReverseChecks();
    lvFiles->viewport()->update();
}

void TfrmMain::Check1Click() {
    if (const int row = lvFiles->SelectedRow(); row >= 0) {
        // Only the selected row is changed. Going through RowChanged repaints it, but no
        // CheckToggled is emitted.
        m_jobs.Row(row).Checked = true;
        lvFiles->Model()->RowChanged(row);
    }
}

void TfrmMain::Uncheck1Click() {
    if (const int row = lvFiles->SelectedRow(); row >= 0) {
        m_jobs.Row(row).Checked = false;
        lvFiles->Model()->RowChanged(row);
    }
}

void TfrmMain::Edit2Popup() {
    // Shown on each opening, since it is hidden at creation.
    WaterMark1->setVisible(true);
    const bool usable = HasSelection();
    // With no row selected, every item here is disabled, including Check All and Uncheck All.
    for (QAction* a : {Crop1, Trim1, WaterMark1, CheckAll1, UncheckAll1, ReserveCheck1, Check1, Uncheck1})
        a->setEnabled(usable);
}

void TfrmMain::PopupMenu1Popup() {
    WaterMark2->setVisible(true);
    const bool usable = HasSelection();
    // Add is always usable. Remove, Clear, Start and the editors need a selected row.
    for (QAction* a : {Crop2, Trim2, WaterMark2, Infomation1, Remove2, Clear2, Start2}) a->setEnabled(usable);
    AddFiles1->setEnabled(true);
}

void TfrmMain::lvFilesDblClick(int row) {
    // Rows out of range are ignored.
    if (row >= 0 && row < m_jobs.Count()) PreviewRow(row);
}

// ---------------------------------------------------------------------------- format

void TfrmMain::edt1Change() {
    // The parameter boxes are reloaded for the picker's new code before the destinations are
    // rebuilt with the new extension.
    Params->Load(Picker->CurrentFormatCode.toInt());
    RefreshDestinations();
}

// The folder is read from the settings, not from edDirectory. This works because edDirectoryChange
// writes each edit to the settings before calling here. The extension is the current format's
// extension with a leading dot.
void TfrmMain::RefreshDestinations() {
    if (m_jobs.Count() == 0) return;
    const QString folder =
        IniFile(SettingsFile()).ReadString(kSettingsSection, kKeyOutPutDir, Paths::DefaultFolder());
    const int code = CurrentFormatCode(SettingsFile());
    m_jobs.RefreshDestinations(folder, QStringLiteral(".") + FormatExtension(m_global->ProfileFile(), code));
    lvFiles->viewport()->update();
}

void TfrmMain::btnDefaultClick() { Params->btnDefaultClick(); }

void TfrmMain::edDirectoryChange(const QString& text) {
    // Every keystroke writes the folder to the settings and rebuilds every destination, so the
    // list always shows the folder as typed.
    IniFile(SettingsFile()).WriteString(kSettingsSection, kKeyOutPutDir, text);
    RefreshDestinations();
}
