#pragma once
// The ten parameter boxes of the main window in their two groups, "Video Options" and
// "Audio Options", drawn and wired to TParameterBoxes, which holds their whole logic:
// loading a format, the checks, the saving, the key filters and "Default". This unit only
// shows the boxes' states, hands the user's picks, texts and keys over, and draws the items
// of the six list-only boxes.

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QStyledItemDelegate>

#include <array>

#include "profiles/ParameterRules.h"

// The item rule of the owner-drawn boxes: the focused item filled with RGB(185, 204, 236)
// inside a 1-pixel frame of RGB(122, 160, 218) with black text, other items white with the
// box's text colour; the text inset by 3 pixels, one line, vertically centred, cut with an
// ellipsis.
class TParamItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The rule itself, for one item rectangle.
    static void PaintItem(QPainter* painter, const QRect& rect, const QString& text, bool focused,
                          const QColor& textColor, const QFont& font);
};

// One box: a combo box that knows which parameter it shows.
class TParamComboBox : public QComboBox {
    Q_OBJECT
public:
    TParamComboBox(TParamBox box, QWidget* parent);
    TParamBox Box() const { return m_box; }

signals:
    // The box lost the focus (cmbVideoSizeExit).
    void Exited();

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    TParamBox m_box;
};

class TParameterPanel : public QObject {
    Q_OBJECT
public:
    // The two groups are made on parent at their places of the main window.
    TParameterPanel(QWidget* parent, const QString& settingsFile, const QString& profileFile);

    QGroupBox* grpbxVideo = nullptr;
    QGroupBox* grpbxAudio = nullptr;
    TParamComboBox* Combo(TParamBox box) const { return m_combos[size_t(box)]; }
    QLabel* Label(TParamBox box) const { return m_labels[size_t(box)]; }
    TParameterBoxes& Boxes() { return m_boxes; }

    // edt1Change: loads the boxes of the format.
    void Load(int code);
    // btnDefaultClick.
    void btnDefaultClick();
    // A frame size typed but not yet checked (the box was not left, e.g. Start was chosen
    // from a menu) is checked and saved as leaving the box would.
    void CommitTypedFrameSize();
    // Shows every box's state (after Load and Default).
    void ShowAll();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Show(TParamBox box);
    void ShowGroups();
    void ItemPicked(TParamBox box, int index);
    void TextEdited(TParamBox box, const QString& text);
    void VideoSizeExit();
    bool KeyPress(TParamBox box, QChar key);

    TParameterBoxes m_boxes;
    std::array<TParamComboBox*, kParamBoxCount> m_combos{};
    std::array<QLabel*, kParamBoxCount> m_labels{};
    // The frame size last shown (loaded, picked or checked): a different text in the box was
    // typed and not yet checked.
    QString m_frameSizeShown;
};
