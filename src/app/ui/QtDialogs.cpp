/*
 * Implements the Dialogs interface with Qt's standard dialogs, each parented to the application's
 * active window so it opens over whatever window is in front. MessageBox turns the portable button
 * set and icon into a QMessageBox and turns its answer back into a TMsgResult. The pickers report
 * a cancelled dialog as an empty result or as false, and then leave the caller's value as it was.
 */
#include "app/ui/QtDialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QMessageBox>

TMsgResult TQtDialogs::MessageBox(const QString& text, const QString& caption, TMsgButtons buttons,
                                  TMsgIcon icon) {
    QMessageBox box(QApplication::activeWindow());
    // An empty caption falls back to the application name, so a box never has a blank title.
    box.setWindowTitle(caption.isEmpty() ? QApplication::applicationName() : caption);
    box.setText(text);
    switch (icon) {
        case TMsgIcon::Information: box.setIcon(QMessageBox::Information); break;
        case TMsgIcon::Warning: box.setIcon(QMessageBox::Warning); break;
        case TMsgIcon::Error: box.setIcon(QMessageBox::Critical); break;
        case TMsgIcon::Question: box.setIcon(QMessageBox::Question); break;
        case TMsgIcon::None: break;
    }
    switch (buttons) {
        case TMsgButtons::OK: box.setStandardButtons(QMessageBox::Ok); break;
        case TMsgButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
        case TMsgButtons::OKCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
        case TMsgButtons::YesNoCancel:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
    }
    // Yes is the default for YesNo and YesNoCancel, and Ok is the default for OK and OKCancel, so
    // Enter picks the affirmative answer of every set.
    box.setDefaultButton(buttons == TMsgButtons::YesNo || buttons == TMsgButtons::YesNoCancel ? QMessageBox::Yes
                                                                                              : QMessageBox::Ok);
    switch (box.exec()) {
        case QMessageBox::Ok: return TMsgResult::OK;
        case QMessageBox::Yes: return TMsgResult::Yes;
        case QMessageBox::No: return TMsgResult::No;
        case QMessageBox::Cancel: return TMsgResult::Cancel;
        // Any exec() result other than the four mapped buttons falls back to SafeAnswer(buttons),
        // so the caller never gets an answer from outside the mapped results.
        default: return SafeAnswer(buttons);
    }
}

QStringList TQtDialogs::OpenFiles(const QString& caption, const QString& folder, const QString& filter) {
    return QFileDialog::getOpenFileNames(QApplication::activeWindow(), caption, folder, filter);
}

QString TQtDialogs::ChooseFolder(const QString& caption, const QString& start) {
    return QFileDialog::getExistingDirectory(QApplication::activeWindow(), caption, start);
}

bool TQtDialogs::ChooseColor(QColor& color) {
    const QColor picked = QColorDialog::getColor(color, QApplication::activeWindow());
    // An invalid colour is what a cancelled colour dialog returns, so color keeps its old value
    // and the call reports false.
    if (!picked.isValid()) return false;
    color = picked;
    return true;
}

bool TQtDialogs::ChooseFont(QFont& font) {
    bool ok = false;
    const QFont picked = QFontDialog::getFont(&ok, font, QApplication::activeWindow());
    // font is overwritten only when the user confirmed the dialog; a cancel leaves it untouched.
    if (ok) font = picked;
    return ok;
}
