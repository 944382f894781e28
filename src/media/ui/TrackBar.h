#pragma once
// A horizontal track bar with a selected range drawn over its groove and a thumb that can
// be hidden (the editors' time bars).

#include <QSlider>

class TTrackBar : public QSlider {
    Q_OBJECT
public:
    explicit TTrackBar(QWidget* parent = nullptr);

    int SelStart() const { return m_selStart; }
    int SelEnd() const { return m_selEnd; }
    void SetSelStart(int value);
    void SetSelEnd(int value);
    bool SliderVisible() const { return m_sliderVisible; }
    void SetSliderVisible(bool value);
    // The groove pixels (bar coordinates) of a value, for painting the selection.
    int ValueToPixel(int value) const;

    // The colour of the selected range.
    static QColor SelectionColor() { return QColor(0, 120, 215); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_selStart = 0;
    int m_selEnd = 0;
    bool m_sliderVisible = true;
};
