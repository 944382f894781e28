#pragma once
// Controls at fixed places: the windows lay most of their controls out in pixels, each with
// its caption, object name and rectangle.

#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QString>

inline QLabel* PlacedLabel(const QString& text, const QRect& rect, QWidget* parent, const QString& name = QString()) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(rect);
    if (!name.isEmpty()) label->setObjectName(name);
    return label;
}

inline QPushButton* PlacedButton(const QString& text, const QString& name, const QRect& rect, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setGeometry(rect);
    return button;
}
