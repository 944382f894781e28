#pragma once
// The About window TfrmAbout: the application's name and version, the maker's web site as
// a link, a picture and an OK button.

#include <QDialog>

class QLabel;
class QPushButton;
class TGlobalObject;

class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAbout(const TGlobalObject& global, QWidget* parent = nullptr);

    QLabel* lblAppNameVer = nullptr;
    QLabel* lblDescription = nullptr;
    QLabel* lblRights = nullptr;
    // The web site's address as a link; a click opens it.
    QLabel* lblWebSite = nullptr;
    QLabel* img1 = nullptr;
    QPushButton* btn1 = nullptr;

    // FormShow, then modal.
    void Execute();
    void FormShow();
    void btn1Click();
    void lblWebSiteClick();

private:
    const TGlobalObject& m_global;
};

// The program's emblem, drawn in code (the About window and the window icon).
QPixmap AppEmblem(int size);
