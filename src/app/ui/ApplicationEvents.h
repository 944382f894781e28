#pragma once
// Application-wide handling of the messages the windows receive: the read-only profile
// name box ("edt1") never shows a text caret while the mouse is over it. (Closing the
// profile list on presses elsewhere is done by the picker itself.)

#include <QObject>

class TApplicationEvents : public QObject {
    Q_OBJECT
public:
    // Watches every event of the application until destroyed.
    explicit TApplicationEvents(QObject* parent = nullptr);
    ~TApplicationEvents() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
