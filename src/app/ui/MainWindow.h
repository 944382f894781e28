#pragma once
// The converter's main window: the toolbar, the job list, the preview group, the parameter
// boxes, the output group with the format picker, the menus, and start-up and closing.

#include <QMainWindow>

#include <cstdint>
#include <memory>

#include "app/GlobalObject.h"
#include "app/JobList.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QToolButton;
class TBatchDriver;
class TfrmProgress;
class TJobListView;
class TMediaEngine;
class TCustomPlayer;
class TParameterPanel;
class TPreviewPlayer;
class TProfilePicker;
class TVideoSurfaceWidget;
enum TPlayState : int;

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    // profileFile: the profile file to use instead of the shipped one (empty: shipped).
    explicit TfrmMain(QWidget* parent = nullptr, const QString& profileFile = QString());
    ~TfrmMain() override;

    // The window's client: every control below sits on it at its place in pixels.
    QWidget* client = nullptr;
    QMenuBar* suiMainMenu1 = nullptr;
    // Menus: File, Edit, Tools (with Skin), Help, and the job popup.
    QMenu* File1 = nullptr;
    QMenu* Edit2 = nullptr;
    QMenu* Tools1 = nullptr;
    QMenu* Skin1 = nullptr;
    QMenu* Help1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction *Edit1 = nullptr, *Remove1 = nullptr, *Clear1 = nullptr, *Start1 = nullptr, *Exit2 = nullptr;
    QAction *Crop1 = nullptr, *Trim1 = nullptr, *WaterMark1 = nullptr, *CheckAll1 = nullptr, *UncheckAll1 = nullptr,
            *ReserveCheck1 = nullptr, *Check1 = nullptr, *Uncheck1 = nullptr;
    QAction* Preference1 = nullptr;
    QAction* SkinItems[7] = {};
    QAction *Help2 = nullptr, *WebSite1 = nullptr, *SupportandContact1 = nullptr, *About1 = nullptr;
    QAction *AddFiles1 = nullptr, *Remove2 = nullptr, *Clear2 = nullptr, *Start2 = nullptr, *Crop2 = nullptr,
            *Trim2 = nullptr, *WaterMark2 = nullptr, *Infomation1 = nullptr;

    // Toolbar.
    QPushButton *btnAdd = nullptr, *btnRemove = nullptr, *btnClear = nullptr, *BtnEdit = nullptr,
                *btnStart = nullptr, *btnExit = nullptr;
    TJobListView* lvFiles = nullptr;

    // Preview group: the player's screen in pan1 and its controls.
    QGroupBox* suiGroupBox1 = nullptr;
    QFrame* pan1 = nullptr;
    QSlider* trcPreview = nullptr;
    QLabel *lblTime = nullptr, *lblPTS = nullptr;
    QToolButton *imgbtnPlay = nullptr, *imgbtnPAuse = nullptr, *imgbtnStop = nullptr, *imgbtnSnap = nullptr;
    QCheckBox* ckMute = nullptr;
    QSlider* trcVolume = nullptr;
    QLabel* imgPreview = nullptr;
    // The preview player and the surface it paints on (filling pan1, shown while a file is
    // open).
    std::unique_ptr<TPreviewPlayer> Player;
    TVideoSurfaceWidget* Screen = nullptr;

    // Parameter boxes and the output group.
    TParameterPanel* Params = nullptr;
    QGroupBox* suiGroupBox2 = nullptr;
    TProfilePicker* Picker = nullptr;
    QPushButton* btnDefault = nullptr;
    QLineEdit* edDirectory = nullptr;
    QPushButton *btnBrows = nullptr, *btnOpen = nullptr, *SpeedButton1 = nullptr;

    // Hidden: the log memo, the driver's buttons, the format title list.
    QPlainTextEdit* mmoLog = nullptr;
    QPushButton *btnStop = nullptr, *btnPause = nullptr, *btnResume = nullptr;
    QComboBox* cbOutputFormat = nullptr;

    TGlobalObject& Global() { return *m_global; }
    TJobList& Jobs() { return m_jobs; }
    TMediaEngine& CCAVC() { return *m_engine; }
    // The progress window once Start has made it (null before).
    TfrmProgress* frmProgress() const { return m_progress; }

    // Closing skips the exit question.
    bool ExitWithoutAsking = false;
    // Play was pressed on an empty list: the preview starts once files were added.
    bool PlayAfterAdd = false;
    // The newest version number the version check read ("" when none).
    const QString& LatestVersion() const { return m_latestVersion; }

    // Start-up and closing.
    void FormShow();
    // False when the close is refused.
    bool FormCloseQuery();
    void VersionCheck();

    // Job list.
    void btnAddClick();
    void btnRemoveClick();
    void btnClearClick();
    void btnStartClick();
    void BtnEditClick();
    void btnExitClick();
    void CheckAll1Click();
    void UncheckAll1Click();
    void ReserveCheck1Click();
    void Check1Click();
    void Uncheck1Click();
    // Opening the Edit menu and the job popup: which items are usable.
    void Edit2Popup();
    void PopupMenu1Popup();
    void lvFilesDblClick(int row);

    // Format and parameters.
    void edt1Change();
    void btnDefaultClick();
    void edDirectoryChange(const QString& text);

    // The preview of a job row (double click, Play after Add): selects it and plays.
    virtual void PreviewRow(int row);
    // Stops the preview; every change of the job list and every editor calls it first.
    virtual void StopPreview();

    // Preview pane.
    void imgbtnPlayClick();
    void imgbtnPauseClick();
    void imgbtnStopClick();
    void imgbtnSnapClick();
    void trcVolumeChange();
    void trcVolumeMouseUp();
    void ckMuteClick();
    // A left button release over trcPreview: seeks to the bar's place in the file.
    void trcPreviewMouseUp();
    void PlayerFileOpen(TCustomPlayer* Sender, int64_t ADuration, int AFrameWidth, int AFrameHeight,
                        int& AScreenWidth, int& AScreenHeight);
    void PlayerPosition(TCustomPlayer* Sender, int64_t APTS);
    void PlayerState(TCustomPlayer* Sender, TPlayState AState);
    // No file open in the preview (also after its end), and paused by the user.
    bool PreviewStopped() const { return m_previewStopped; }
    bool PreviewPaused() const { return m_previewPaused; }
    // The duration of the previewed file in microseconds (from its opening).
    int64_t PreviewDuration() const { return m_previewDuration; }

    // ---- Preferences, folders, skins, the Help menu and the About window
    // (MainWindowShell.cpp).
    // Tools menu "&Preference": the preferences dialog, modal.
    void Preference1Click();
    // Opening the "&Skin" menu: ticks the item of the stored "skinIndex".
    void Skin1Click();
    // Skin menu item 0-6: nothing when ticked already, else the skin is switched and stored.
    void SkinClick(int index);
    void Skin11Click() { SkinClick(0); }
    void Skin21Click() { SkinClick(1); }
    void Skin31Click() { SkinClick(2); }
    void Skin41Click() { SkinClick(3); }
    void Skin51Click() { SkinClick(4); }
    void Skin61Click() { SkinClick(5); }
    void Skin71Click() { SkinClick(6); }
    // Help menu.
    void Help2Click();
    void WebSite1Click();
    void SupportandContact1Click();
    void AboutClick();
    // The output folder's Browse and Open buttons.
    void btnBrowsClick();
    void btnOpenClick();
    // The dialogs once made (null before their first use).
    class TfrmPreference* frmPreference() const { return m_preference; }
    class TfrmAbout* frmAbout() const { return m_about; }
private:
    // Applies the stored skin and connects the menus and buttons above (from CreateMenus).
    void ConnectShellMenus();
    class TfrmPreference* m_preference = nullptr;
    class TfrmAbout* m_about = nullptr;
    class TApplicationEvents* m_applicationEvents = nullptr;
    // ---- end of the preferences, skins and Help menu block
public:

signals:
    void PreviewRequested(int row);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void CreateControls();
    void CreateMenus();
    void RefreshList();
    // Names the rows' destinations again for the current format and output folder.
    void RefreshDestinations();
    bool HasSelection() const;
    QString SettingsFile() const { return m_global->SettingsFile(); }
    // Preview pane.
    enum class TPreviewStep { Shown, Opened, Paused, Resumed, Stopped };
    void CreatePreview();
    void ClosePreview();
    void SetPreviewButtons(TPreviewStep step);
    void ResetPreviewBar();

    std::unique_ptr<TGlobalObject> m_global;
    TJobList m_jobs;
    std::unique_ptr<TMediaEngine> m_engine;
    // The progress window (a child of this window) and the driver, made by the first Start
    // and kept; the driver goes before the engine it works on.
    TfrmProgress* m_progress = nullptr;
    std::unique_ptr<TBatchDriver> m_driver;
    bool m_shown = false;
    QString m_latestVersion;
    int m_skinIndex = 0;
    // Preview pane state.
    bool m_previewStopped = true;
    bool m_previewPaused = false;
    int64_t m_previewDuration = 0;
    // The panel the player sizes its picture to; set by Play.
    QWidget* m_screenPanel = nullptr;

    // ---- The watermark and effects dialog and the file information window
    // (MainWindowEffects.cpp).
public:
    // Edit "&Video Effect && Water Mark" and its popup twin: stops the preview and shows a new
    // watermark dialog for the selected row (the first row when none is selected; nothing on
    // an empty list), freeing the one shown before.
    void WaterMark1Click();
    // Popup "Video Infomation": shows the file information window of the selected row; the
    // window is made on first use and kept.
    void Infomation1Click();
    class TfrmWaterMark* frmWaterMark() const { return m_waterMark; }
    class TfrmFileInfo* frmFileInfo() const { return m_fileInfo; }

private:
    void ConnectEffectsWindows();
    class TfrmWaterMark* m_waterMark = nullptr;
    class TfrmFileInfo* m_fileInfo = nullptr;
    // ---- end of the watermark and file information block

    // ---- The trim and crop editors (MainWindowEditors.cpp) ----
public:
    // Edit and popup menu items "&Trim" and "&Crop": stop the preview, then show the editor
    // modally on the selected row. The trim window is made once and kept; a new crop window
    // is made for every opening (the previous one is freed).
    void Trim1Click();
    void Crop1Click();
    class TfrmTrim* frmTrim() const { return m_frmTrim; }
    class TfrmCrop* frmCrop() const { return m_frmCrop; }

private:
    void ConnectEditors();
    class IEditorJobs* m_editorJobs = nullptr;  // a child object: the job list as the editors see it
    class TfrmTrim* m_frmTrim = nullptr;
    class TfrmCrop* m_frmCrop = nullptr;
    // ---- end of the editors' block ----
};
