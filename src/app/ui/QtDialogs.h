#pragma once
// The message boxes and pickers of the windowed program, on Qt's dialogs.

#include "platform/Dialogs.h"

class TQtDialogs : public Dialogs {
public:
    TMsgResult MessageBox(const QString& text, const QString& caption, TMsgButtons buttons,
                          TMsgIcon icon) override;
    QStringList OpenFiles(const QString& caption, const QString& folder, const QString& filter) override;
    QString ChooseFolder(const QString& caption, const QString& start) override;
    bool ChooseColor(QColor& color) override;
    bool ChooseFont(QFont& font) override;
};
