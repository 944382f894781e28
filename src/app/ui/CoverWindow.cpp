/*
 * Shows the splash picture centred on the primary screen and closes it once the main window is
 * visible. The constructor sets the drawn picture, and FormCreate swaps in skin pictures from the
 * folder. showEvent runs FormShow, which sizes the window to the picture and starts a one-second
 * timer. On each tick, tmr1Timer checks the main window.
 */
#include "app/ui/CoverWindow.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include "app/GlobalObject.h"
#include "app/ui/AboutWindow.h"
#include "platform/Paths.h"

namespace {

constexpr int kWidth = 399;
constexpr int kHeight = 239;

}  // namespace

QPixmap BuiltInCover() {
    QPixmap pixmap(kWidth, kHeight);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, kHeight);
    sky.setColorAt(0, QColor(40, 70, 130));
    sky.setColorAt(1, QColor(12, 24, 52));
    painter.fillRect(pixmap.rect(), sky);
    // A film strip running across the picture.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 150));
    painter.drawRect(QRect(0, 150, kWidth, 54));
    painter.setBrush(QColor(255, 255, 255, 170));
    // Holes every 22 pixels from x = 6 up to the right edge, in rows above and below the coloured
    // frames.
    for (int x = 6; x < kWidth; x += 22) {
        painter.drawRect(QRect(x, 154, 12, 7));
        painter.drawRect(QRect(x, 193, 12, 7));
    }
    const QColor frames[] = {QColor(230, 120, 60), QColor(90, 170, 90), QColor(90, 140, 220), QColor(200, 90, 160),
                             QColor(230, 200, 70)};
    // Five frames 66 pixels wide at a 78-pixel step: the last spans 326 to 392, within the
    // 399-pixel width.
    for (int i = 0; i < 5; ++i) {
        painter.setBrush(frames[i]);
        painter.drawRect(QRect(14 + i * 78, 164, 66, 26));
    }
    painter.drawPixmap(24, 28, AppEmblem(88));
    painter.setPen(Qt::white);
    QFont title = painter.font();
    title.setPointSize(17);
    title.setBold(true);
    painter.setFont(title);
    painter.drawText(QRect(124, 30, kWidth - 134, 56), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                     QString::fromLatin1(kAppTitle));
    QFont subtitle = painter.font();
    subtitle.setPointSize(9);
    subtitle.setBold(false);
    painter.setFont(subtitle);
    painter.setPen(QColor(200, 215, 240));
    painter.drawText(QRect(124, 88, kWidth - 134, 40), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                     QStringLiteral("Video and audio batch converter"));
    painter.drawText(QRect(0, 212, kWidth - 10, 22), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Loading..."));
    return pixmap;
}

TfrmCover::TfrmCover(const QString& folder, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint),
      m_folder(folder.isEmpty() ? Paths::ExecutableFolder() : folder) {
    setObjectName(QStringLiteral("frmCover"));
    resize(kWidth, kHeight);
    imgCover = new QLabel(this);
    imgCover->setObjectName(QStringLiteral("imgCover"));
    imgCover->setGeometry(0, 0, kWidth, kHeight);
    imgCover->setPixmap(BuiltInCover());
    tmr1 = new QTimer(this);
    tmr1->setObjectName(QStringLiteral("tmr1"));
    tmr1->setInterval(1000);
    connect(tmr1, &QTimer::timeout, this, &TfrmCover::tmr1Timer);
    FormCreate();
}

void TfrmCover::FormCreate() {
    // Both names are tried in order, and a later picture that loads replaces an earlier one; a
    // missing or unreadable file leaves the current picture.
    const char* pictures[] = {"skin/videocover.jpg", "skin/zuz3ivcover.jpg"};
    for (const char* name : pictures) {
        const QString path = Paths::Join(m_folder, QString::fromLatin1(name));
        if (!QFileInfo::exists(path)) continue;
        const QPixmap picture(path);
        if (!picture.isNull()) imgCover->setPixmap(picture);
    }
}

void TfrmCover::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FormShow();
}

void TfrmCover::FormShow() {
    // The window takes the size of whichever picture is shown, so a skin picture of another size
    // is neither cut nor stretched.
    const QSize size = imgCover->pixmap().size();
    resize(size);
    imgCover->setGeometry(0, 0, size.width(), size.height());
    if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->geometry().center() - rect().center());
    tmr1->start();
}

void TfrmCover::tmr1Timer() {
    // Until SetMainWindow has supplied a window and that window is visible, the timer keeps
    // ticking and the splash stays.
    if (m_mainWindow && m_mainWindow->isVisible()) {
        tmr1->stop();
        close();
    }
}
