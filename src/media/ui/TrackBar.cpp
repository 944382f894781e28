/*
 * Paints a slider in three layers: the groove, then the selection band, then the thumb on top, so
 * the thumb covers the band. The setters only store a value and request a repaint.
 */
#include "media/ui/TrackBar.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

TTrackBar::TTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) { setTickPosition(QSlider::NoTicks); }

void TTrackBar::SetSelStart(int value) {
    m_selStart = value;
    update();
}

void TTrackBar::SetSelEnd(int value) {
    m_selEnd = value;
    update();
}

void TTrackBar::SetSliderVisible(bool value) {
    m_sliderVisible = value;
    update();
}

// Centre of the thumb at value: the groove's left edge, plus half the thumb, plus the style's
// position within the groove width less the thumb width. Example: groove at 0 with width 200,
// thumb 20, range 0..100, value 50 gives 0 + 10 + 90 = 100.
int TTrackBar::ValueToPixel(int value) const {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    const int span = groove.width() - handle.width();
    return groove.left() + handle.width() / 2 +
           QStyle::sliderPositionFromValue(minimum(), maximum(), value, span > 0 ? span : 0, opt.upsideDown);
}

void TTrackBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    opt.subControls = QStyle::SC_SliderGroove;
    style()->drawComplexControl(QStyle::CC_Slider, &opt, &p, this);

    // Nothing is drawn for an empty or reversed range. The band is five pixels tall around the
    // groove's centre line.
    if (m_selEnd > m_selStart) {
        const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
        const int x1 = ValueToPixel(m_selStart), x2 = ValueToPixel(m_selEnd);
        const int cy = groove.center().y();
        p.fillRect(QRect(QPoint(x1, cy - 2), QPoint(x2, cy + 2)), SelectionColor());
    }
    if (m_sliderVisible) {
        // Reinitialised because subControls was narrowed to the groove above.
        initStyleOption(&opt);
        opt.subControls = QStyle::SC_SliderHandle;
        style()->drawComplexControl(QStyle::CC_Slider, &opt, &p, this);
    }
}
