#pragma once
// The folder chooser TfmDirectory ("Brows"): a folder tree of the file system, OK and
// Cancel. Its result is the chosen folder, or an empty text when cancelled or refused (a
// folder on a CD or DVD is refused with a message and the chooser stays open). One
// instance is shared by the Browse buttons of the main window and the preferences; the
// windowed program reaches it through its Dialogs (ChooseFolder).

#include <QDialog>

#include <functional>

#include "app/ui/QtDialogs.h"

class QFileSystemModel;
class QLabel;
class QPushButton;
class QTreeView;

// True when the folder lies on an optical disc (an iso9660 or udf file system). A folder
// that does not exist is judged by its nearest existing parent.
bool IsOnOpticalDisc(const QString& folder);

inline constexpr char kCdRomFolderMessage[] =
    "Output folder cannot be located in CD-ROM.Please select another folder.";

class TfmDirectory : public QDialog {
    Q_OBJECT
public:
    explicit TfmDirectory(QWidget* parent = nullptr);

    QLabel* lblPrompt = nullptr;
    QTreeView* stview_selectdir = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

    // The chosen folder; empty when cancelled or refused.
    const QString& Result() const { return m_result; }
    // The folder selected in the tree (empty for none).
    QString SelectedPath() const;
    // Selects a folder in the tree (and opens its parents); false when it is not there.
    bool SelectPath(const QString& path);

    // Shows the chooser modally, starting at start (the home folder when empty or missing),
    // and returns its result.
    QString Execute(const QString& start = QString());

    // Size, the start folder selected, the OK button updated.
    void FormShow(const QString& start = QString());
    void stview_selectdirClick();
    void btnOkClick();
    void btnCancelClick();

    // Decides whether a folder lies on an optical disc (IsOnOpticalDisc unless replaced).
    std::function<bool(const QString&)> IsOpticalDisc = IsOnOpticalDisc;

private:
    QFileSystemModel* m_model = nullptr;
    QString m_result;
};

// The Dialogs of the windowed program: Qt's message boxes and file pickers, with folders
// chosen in the shared TfmDirectory.
class TKeltoDialogs : public TQtDialogs {
public:
    ~TKeltoDialogs() override;
    QString ChooseFolder(const QString& caption, const QString& start) override;

private:
    TfmDirectory* m_directory = nullptr;
};
