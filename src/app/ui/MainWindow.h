#pragma once
// The converter's main window: the toolbar, the job list, the preview group, the parameter
// boxes, the output group with the format picker, the menus, and start-up and closing.

#include <QMainWindow>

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
class TParameterPanel;
class TProfilePicker;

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

    // Preview group (its behaviour comes with the preview pane).
    QGroupBox* suiGroupBox1 = nullptr;
    QFrame* pan1 = nullptr;
    QSlider* trcPreview = nullptr;
    QLabel *lblTime = nullptr, *lblPTS = nullptr;
    QToolButton *imgbtnPlay = nullptr, *imgbtnPAuse = nullptr, *imgbtnStop = nullptr, *imgbtnSnap = nullptr;
    QCheckBox* ckMute = nullptr;
    QSlider* trcVolume = nullptr;
    QLabel* imgPreview = nullptr;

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

    // The preview of a job row (double click, Play after Add); the preview pane fills it.
    virtual void PreviewRow(int row);
    // Stops the preview (Remove of the last row, Clear, Start); the preview pane fills it.
    virtual void StopPreview();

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
    bool HasSelection() const;
    QString SettingsFile() const { return m_global->SettingsFile(); }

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
