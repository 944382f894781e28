/*
 * Offers a folder picker dialog over the file system tree and refuses folders on optical discs.
 * TfmDirectory shows only folders, and FormShow preselects a start folder. btnOkClick stores the
 * chosen path for Execute to return; cancel leaves it empty. TKeltoDialogs keeps one TfmDirectory
 * for every folder request and deletes it when destroyed.
 */
#include "app/ui/DirectoryChooser.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>

#include <sys/vfs.h>

#include "app/GlobalObject.h"
#include "platform/Dialogs.h"

namespace {

constexpr int kWidth = 322;
constexpr int kHeight = 351;
// Magic numbers of the optical disc file systems (statfs f_type).
constexpr long kIso9660Magic = 0x9660;
constexpr long kUdfMagic = 0x15013346;

}  // namespace

bool IsOnOpticalDisc(const QString& folder) {
    // A folder that does not exist yet is judged by its nearest existing ancestor:
    // "/media/cd/new/sub" is tested as "/media/cd" when only that exists.
    QString path = QDir::cleanPath(QDir(folder).absolutePath());
    while (!path.isEmpty() && !QFileInfo::exists(path)) {
        const QString parent = QFileInfo(path).absolutePath();
        if (parent == path) break;
        path = parent;
    }
    struct statfs info {};
    // A failing statfs counts as not on a disc.
    if (::statfs(QFile::encodeName(path).constData(), &info) != 0) return false;
    const long type = static_cast<long>(info.f_type);
    return type == kIso9660Magic || type == kUdfMagic;
}

TfmDirectory::TfmDirectory(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fmDirectory"));
    setWindowTitle(QStringLiteral("Brows"));
    setFixedSize(kWidth, kHeight);
    lblPrompt = new QLabel(QStringLiteral("Please select an output directory:"), this);
    lblPrompt->setGeometry(10, 8, 300, 18);

    // Folders only, from the file system's root; the root itself is not a row.
    m_model = new QFileSystemModel(this);
    // Only directories, without the "." and ".." entries, so every row is a real folder.
    m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    m_model->setReadOnly(true);
    m_model->setRootPath(QDir::rootPath());
    stview_selectdir = new QTreeView(this);
    stview_selectdir->setObjectName(QStringLiteral("stview_selectdir"));
    stview_selectdir->setModel(m_model);
    stview_selectdir->setRootIndex(m_model->index(QDir::rootPath()));
    // Column 0 holds the name; the other columns of the model are hidden.
    for (int column = 1; column < m_model->columnCount(); ++column) stview_selectdir->hideColumn(column);
    stview_selectdir->header()->hide();
    stview_selectdir->setGeometry(10, 30, kWidth - 20, kHeight - 80);

    btnOk = new QPushButton(QStringLiteral("Ok"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setGeometry(kWidth - 170, kHeight - 38, 75, 25);
    btnOk->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(kWidth - 85, kHeight - 38, 75, 25);

    connect(stview_selectdir->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { stview_selectdirClick(); });
    connect(btnOk, &QPushButton::clicked, this, &TfmDirectory::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfmDirectory::btnCancelClick);
}

QString TfmDirectory::SelectedPath() const {
    const QModelIndex index = stview_selectdir->currentIndex();
    return index.isValid() ? m_model->filePath(index) : QString();
}

bool TfmDirectory::SelectPath(const QString& path) {
    // The path must be one the model knows; on success every ancestor is expanded, so the row is
    // visible before it becomes current.
    const QModelIndex index = m_model->index(QDir::cleanPath(path));
    if (!index.isValid()) return false;
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent()) stview_selectdir->expand(parent);
    stview_selectdir->setCurrentIndex(index);
    stview_selectdir->scrollTo(index);
    return true;
}

void TfmDirectory::FormShow(const QString& start) {
    setFixedSize(kWidth, kHeight);
    m_result.clear();
    // The start folder, else the home folder (where the default output folder lies).
    if (start.isEmpty() || !QFileInfo(start).isDir() || !SelectPath(start)) SelectPath(QDir::homePath());
    // Sets the OK button's state for the preselected row.
    stview_selectdirClick();
}

void TfmDirectory::stview_selectdirClick() {
    // The tree holds only real folders, so any selected row can be taken.
    btnOk->setEnabled(stview_selectdir->currentIndex().isValid());
}

void TfmDirectory::btnOkClick() {
    m_result = SelectedPath();
    // With no row selected, the dialog stays open.
    if (m_result.isEmpty()) return;
    if (IsOpticalDisc(m_result)) {
        m_result.clear();
        CurrentDialogs().MessageBox(QString::fromLatin1(kCdRomFolderMessage), QString::fromLatin1(kAppTitle),
                                    TMsgButtons::OK, TMsgIcon::Information);
        return;
    }
    // m_result holds a path only after OK on an allowed folder; every other way out leaves it
    // empty.
    accept();
}

void TfmDirectory::btnCancelClick() {
    m_result.clear();
    reject();
}

QString TfmDirectory::Execute(const QString& start) {
    FormShow(start);
    exec();
    return m_result;
}

TKeltoDialogs::~TKeltoDialogs() { delete m_directory; }

QString TKeltoDialogs::ChooseFolder(const QString& caption, const QString& start) {
    // Made on first use and kept: it remembers its tree between showings.
    if (!m_directory) m_directory = new TfmDirectory();
    if (!caption.isEmpty()) m_directory->setWindowTitle(caption);
    // Over the window that asked.
    if (QWidget* owner = QApplication::activeWindow(); owner && owner != m_directory)
        m_directory->move(owner->geometry().center() - m_directory->rect().center());
    return m_directory->Execute(start);
}
