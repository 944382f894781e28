#pragma once
// The splash window TfrmCover: a borderless picture in the middle of the screen from the
// program's start until the main window shows. The picture is drawn by the program unless
// skin/videocover.jpg or skin/zuz3ivcover.jpg lies beside the executable (the second wins).

#include <QWidget>

class QLabel;
class QTimer;

class TfrmCover : public QWidget {
    Q_OBJECT
public:
    // folder: where the "skin" folder with the pictures is looked for (the executable's
    // folder when empty).
    explicit TfrmCover(const QString& folder = QString(), QWidget* parent = nullptr);

    QLabel* imgCover = nullptr;
    QTimer* tmr1 = nullptr;

    // The window whose showing ends the splash.
    void SetMainWindow(QWidget* mainWindow) { m_mainWindow = mainWindow; }

    void FormCreate();
    void FormShow();
    void tmr1Timer();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString m_folder;
    QWidget* m_mainWindow = nullptr;
};

// The built-in splash picture (399 × 239).
QPixmap BuiltInCover();
