#include "app/ui/ApplicationEvents.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>

namespace {

bool IsProfileNameBox(const QObject* object) {
    return object && object->objectName().compare(QLatin1String("edt1"), Qt::CaseInsensitive) == 0;
}

// The profile name box when the event is one of the mouse or keyboard and it reaches the
// box or happens with the pointer over it.
QLineEdit* NameBoxUnderPointer(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Enter:
        case QEvent::HoverEnter:
        case QEvent::HoverMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            return IsProfileNameBox(watched) ? qobject_cast<QLineEdit*>(watched) : nullptr;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: {
            if (IsProfileNameBox(watched)) return qobject_cast<QLineEdit*>(watched);
            auto* mouse = static_cast<QMouseEvent*>(event);
            QWidget* under = QApplication::widgetAt(mouse->globalPosition().toPoint());
            return IsProfileNameBox(under) ? qobject_cast<QLineEdit*>(under) : nullptr;
        }
        default: return nullptr;
    }
}

}  // namespace

TApplicationEvents::TApplicationEvents(QObject* parent) : QObject(parent) {
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

TApplicationEvents::~TApplicationEvents() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool TApplicationEvents::eventFilter(QObject* watched, QEvent* event) {
    // A caret is drawn only in a focused box: the name box gives its focus up.
    if (QLineEdit* box = NameBoxUnderPointer(watched, event); box && box->hasFocus())
        box->clearFocus();
    return QObject::eventFilter(watched, event);
}
