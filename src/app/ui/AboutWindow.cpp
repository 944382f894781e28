/*
 * Builds the About dialog with fixed geometry and draws the program's emblem in code. The
 * constructor lays out the labels and the button and wires their clicks. Execute runs FormShow
 * before the modal loop, and FormShow fills the name, version and web link from the global object
 * each time the window opens.
 */
#include "app/ui/AboutWindow.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "app/GlobalObject.h"
#include "platform/Shell.h"

namespace {

constexpr int kWidth = 360;
constexpr int kHeight = 190;

}  // namespace

QPixmap AppEmblem(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // A rounded film frame with a play triangle and two sound waves.
    QLinearGradient fill(0, 0, 0, s);
    fill.setColorAt(0, QColor(92, 140, 214));
    fill.setColorAt(1, QColor(36, 72, 140));
    painter.setBrush(fill);
    painter.setPen(QPen(QColor(24, 48, 96), s / 32));
    // All geometry is a fraction of size, so the emblem scales; the frame covers 6% to 94% across
    // and 14% to 86% down.
    painter.drawRoundedRect(QRectF(s * 0.06, s * 0.14, s * 0.88, s * 0.72), s * 0.1, s * 0.1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 200));
    // Five sprocket holes along the top and bottom edges: the last starts at 0.78 and ends at 0.86
    // of the size, inside the frame's right edge at 0.94.
    for (int i = 0; i < 5; ++i) {
        const qreal x = s * (0.14 + i * 0.16);
        painter.drawRect(QRectF(x, s * 0.18, s * 0.08, s * 0.06));
        painter.drawRect(QRectF(x, s * 0.76, s * 0.08, s * 0.06));
    }
    QPainterPath triangle;
    triangle.moveTo(s * 0.3, s * 0.32);
    triangle.lineTo(s * 0.3, s * 0.68);
    triangle.lineTo(s * 0.58, s * 0.5);
    triangle.closeSubpath();
    painter.setBrush(QColor(255, 206, 84));
    painter.drawPath(triangle);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(255, 255, 255), s / 24, Qt::SolidLine, Qt::RoundCap));
    // Qt angles are in sixteenths of a degree, counted from the 3 o'clock direction, so a start of
    // −50° and a span of 100° draws an arc centred on the right, like a sound wave beside the
    // triangle.
    painter.drawArc(QRectF(s * 0.5, s * 0.38, s * 0.2, s * 0.24), -50 * 16, 100 * 16);
    painter.drawArc(QRectF(s * 0.52, s * 0.3, s * 0.3, s * 0.4), -50 * 16, 100 * 16);
    return pixmap;
}

TfrmAbout::TfrmAbout(const TGlobalObject& global, QWidget* parent) : QDialog(parent), m_global(global) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About"));
    setFixedSize(kWidth, kHeight);

    img1 = new QLabel(this);
    img1->setObjectName(QStringLiteral("img1"));
    img1->setGeometry(16, 20, 64, 64);
    img1->setPixmap(AppEmblem(64));

    lblAppNameVer = new QLabel(this);
    lblAppNameVer->setObjectName(QStringLiteral("lblAppNameVer"));
    lblAppNameVer->setGeometry(96, 20, 300, 20);
    QFont bold = lblAppNameVer->font();
    bold.setBold(true);
    lblAppNameVer->setFont(bold);
    lblDescription = new QLabel(QStringLiteral("Batch converter for video and audio files."), this);
    lblDescription->setGeometry(96, 48, 160, 34);
    lblDescription->setWordWrap(true);
    lblRights = new QLabel(QStringLiteral("All rights reserved."), this);
    lblRights->setGeometry(96, 86, 160, 18);
    lblWebSite = new QLabel(this);
    lblWebSite->setObjectName(QStringLiteral("lblWebSite"));
    lblWebSite->setGeometry(96, 110, 250, 18);
    lblWebSite->setTextFormat(Qt::RichText);
    // Off, so that a click reaches linkActivated and lblWebSiteClick opens the address through the
    // shell.
    lblWebSite->setOpenExternalLinks(false);
    lblWebSite->setCursor(Qt::PointingHandCursor);

    btn1 = new QPushButton(QStringLiteral("&Ok"), this);
    btn1->setObjectName(QStringLiteral("btn1"));
    btn1->setGeometry(kWidth - 96, kHeight - 40, 80, 27);
    btn1->setDefault(true);

    connect(btn1, &QPushButton::clicked, this, &TfrmAbout::btn1Click);
    connect(lblWebSite, &QLabel::linkActivated, this, [this](const QString&) { lblWebSiteClick(); });
}

void TfrmAbout::Execute() {
    FormShow();
    exec();
}

void TfrmAbout::FormShow() {
    setFixedSize(kWidth, kHeight);
    lblDescription->setFixedWidth(160);
    lblRights->setFixedWidth(160);
    lblAppNameVer->setFixedWidth(300);
    const QString site = m_global.WebSiteURL();
    // The address is HTML-escaped both in the link target and in the visible text, because the
    // label takes rich text.
    lblWebSite->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(site.toHtmlEscaped(), site.toHtmlEscaped()));
    lblAppNameVer->setText(m_global.AppTitle() + m_global.AppVersion());
    setWindowTitle(QStringLiteral("About"));
}

void TfrmAbout::btn1Click() { accept(); }

void TfrmAbout::lblWebSiteClick() { CurrentShell().OpenURL(m_global.WebSiteURL()); }
