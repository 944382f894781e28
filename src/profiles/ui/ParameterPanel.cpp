/*
 * Builds the ten parameter boxes with their labels inside the video and audio groups and keeps
 * them in step with the TParameterBoxes state. User picks, edits, key presses and the frame-size
 * box's focus loss go to that state first. Show then copies the resulting items, index, text,
 * enabled flag and drop-down length back into each combo, and ShowGroups greys a whole side whose
 * group is disabled. Editable boxes get a key filter, while list-only boxes get the owner-drawn
 * item delegate.
 */
#include "profiles/ui/ParameterPanel.h"

#include "platform/FontFit.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QSignalBlocker>

#include <algorithm>

namespace {

const QColor kItemFocusFill(185, 204, 236);
const QColor kItemFocusFrame(122, 160, 218);

// Rows are 26 pixels apart. A box at row 1, column 1 gets its label at (188, 46), 92 wide, and its
// combo at (282, 46), 84 by 22, inside its group.
constexpr int kRowTop[] = {20, 46, 72};
constexpr int kLabelLeft[] = {8, 188};
constexpr int kLabelWidth[] = {86, 92};
constexpr int kComboLeft[] = {96, 282};
constexpr int kComboWidth = 84;
constexpr int kComboHeight = 22;

// Where each box sits in its group: row and column.
struct TPlace {
    int row;
    int column;
};
// Video and audio boxes reuse the same grid places because each set lies in its own group box.
TPlace PlaceOf(TParamBox box) {
    switch (box) {
        case TParamBox::VideoSize: return {0, 0};
        case TParamBox::VideoEncoder: return {0, 1};
        case TParamBox::VideoBitRate: return {1, 0};
        case TParamBox::FrameRate: return {1, 1};
        case TParamBox::Zoom: return {2, 0};
        case TParamBox::SampleRate: return {0, 0};
        case TParamBox::AudioEncoder: return {0, 1};
        case TParamBox::AudioBitRate: return {1, 0};
        case TParamBox::Channel: return {1, 1};
        case TParamBox::Volume: return {2, 0};
    }
    return {0, 0};
}

}  // namespace

// ---------------------------------------------------------------------------- drawing

void TParamItemDelegate::PaintItem(QPainter* painter, const QRect& rect, const QString& text, bool focused,
                                   const QColor& textColor, const QFont& font) {
    painter->save();
    QColor pen = textColor;
    if (focused) {
        const QRect fill = rect.adjusted(2, 2, -2, -2);
        painter->fillRect(fill, kItemFocusFill);
        const QRect frame = fill.adjusted(-1, -1, 1, 1);
        painter->setPen(kItemFocusFrame);
        painter->setBrush(Qt::NoBrush);
        // For an 84 by 20 item the fill is 80 by 16 at (2, 2). The frame rectangle loses a pixel
        // because a 1-pixel outline reaches one pixel past the width, so it lands just around the
        // fill, from (1, 1) to (82, 18).
        painter->drawRect(frame.adjusted(0, 0, -1, -1));
        pen = Qt::black;
    } else {
        painter->fillRect(rect, Qt::white);
    }
    const QRect textRect = rect.adjusted(3, 0, -3, 0);
    painter->setFont(font);
    painter->setPen(pen);
    const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, textRect.width());
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    painter->restore();
}

void TParamItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    if (!index.isValid()) return;
    PaintItem(painter, option.rect, index.data(Qt::DisplayRole).toString(), option.state & QStyle::State_Selected,
              option.palette.color(QPalette::Text), option.font);
}

// ---------------------------------------------------------------------------- boxes

TParamComboBox::TParamComboBox(TParamBox box, QWidget* parent) : QComboBox(parent), m_box(box) {
    setObjectName(ParamBoxControlName(box));
    setEditable(IsEditableBox(box));
    if (isEditable()) {
        // Typed text is not added as a list item and is not auto-completed.
        setInsertPolicy(QComboBox::NoInsert);
        setCompleter(nullptr);
    } else {
        setItemDelegate(new TParamItemDelegate(this));
    }
}

void TParamComboBox::focusOutEvent(QFocusEvent* event) {
    QComboBox::focusOutEvent(event);
    // Opening the box's own drop-down is not leaving it.
    if (event->reason() != Qt::PopupFocusReason) emit Exited();
}

TParameterPanel::TParameterPanel(QWidget* parent, const QString& settingsFile, const QString& profileFile)
    : QObject(parent), m_boxes(settingsFile, profileFile) {
    grpbxVideo = new QGroupBox(QStringLiteral("Video Options"), parent);
    grpbxVideo->setObjectName(QStringLiteral("grpbxVideo"));
    grpbxVideo->setGeometry(7, 329, 374, 102);
    grpbxAudio = new QGroupBox(QStringLiteral("Audio Options"), parent);
    grpbxAudio->setObjectName(QStringLiteral("grpbxAudio"));
    grpbxAudio->setGeometry(387, 329, 374, 102);

    for (TParamBox box : kAllParamBoxes) {
        QGroupBox* group = IsVideoBox(box) ? grpbxVideo : grpbxAudio;
        const TPlace place = PlaceOf(box);
        auto* label = new QLabel(ParamBoxLabel(box), group);
        // The label's name is the control name with its first three characters replaced by "lbl".
        label->setObjectName(QStringLiteral("lbl") + ParamBoxControlName(box).mid(3));
        label->setGeometry(kLabelLeft[place.column], kRowTop[place.row], kLabelWidth[place.column], kComboHeight);
        // The label takes the font FontThatFits returns for its caption and column width.
        label->setFont(FontThatFits(label->font(), label->text(), kLabelWidth[place.column]));
        auto* combo = new TParamComboBox(box, group);
        combo->setGeometry(kComboLeft[place.column], kRowTop[place.row], kComboWidth, kComboHeight);
        label->setBuddy(combo);
        m_labels[size_t(box)] = label;
        m_combos[size_t(box)] = combo;

        // activated fires only on a user pick, not on the setCurrentIndex in Show, so showing a
        // state does not loop back into ItemPicked.
        connect(combo, &QComboBox::activated, this, [this, box](int index) { ItemPicked(box, index); });
        if (combo->isEditable()) {
            // Key presses may arrive at the combo or at its line edit, so both are filtered;
            // eventFilter finds the box from either.
            combo->installEventFilter(this);
            combo->lineEdit()->installEventFilter(this);
            // textEdited, unlike textChanged, is not emitted for setEditText, so only typing
            // reaches TextEdited.
            connect(combo->lineEdit(), &QLineEdit::textEdited, this,
                    [this, box](const QString& text) { TextEdited(box, text); });
        }
    }
    // Only the frame-size box reacts to losing focus; its typed text is checked then rather than
    // at each keystroke.
    connect(Combo(TParamBox::VideoSize), &TParamComboBox::Exited, this, &TParameterPanel::VideoSizeExit);
    // Before any format is loaded the zoom box holds the form's own items.
    m_boxes.Box(TParamBox::Zoom).Items = InitialZoomItems();
    ShowAll();
}

void TParameterPanel::Show(TParamBox box) {
    TParamComboBox* combo = Combo(box);
    const TBoxState& state = m_boxes.Box(box);
    // The blocker keeps clear, addItems and setCurrentIndex from emitting the combo's signals
    // while the state is copied in.
    const QSignalBlocker block(combo);
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
    // The list is rebuilt only when its texts differ, so an unchanged list is not cleared and
    // refilled.
    if (shown != state.Items) {
        combo->clear();
        combo->addItems(state.Items);
    }
    combo->setCurrentIndex(state.ItemIndex);
    if (combo->isEditable() && combo->currentText() != state.Text) combo->setEditText(state.Text);
    combo->setEnabled(state.Enabled);
    // A drop-down count of zero or below still shows one row.
    combo->setMaxVisibleItems(std::max(1, state.DropDownCount));
    // Records the frame size now on screen, which CommitTypedFrameSize compares against to spot
    // unchecked typing.
    if (box == TParamBox::VideoSize) m_frameSizeShown = combo->currentText();
}

void TParameterPanel::ShowGroups() {
    // A group without encoders is drawn with grey text, a usable one with black.
    for (TParamBox box : kAllParamBoxes) {
        const bool enabled = IsVideoBox(box) ? m_boxes.VideoGroupEnabled() : m_boxes.AudioGroupEnabled();
        for (QWidget* w : {static_cast<QWidget*>(Label(box)), static_cast<QWidget*>(Combo(box))}) {
            QPalette pal = w->palette();
            // The disabled grey comes from the widget's own palette. It is set into the active and
            // inactive roles, so the text turns grey while the combo's enabled flag stays as Show
            // set it.
            const QColor text = enabled ? QColor(Qt::black) : pal.color(QPalette::Disabled, QPalette::WindowText);
            pal.setColor(QPalette::Active, QPalette::WindowText, text);
            pal.setColor(QPalette::Inactive, QPalette::WindowText, text);
            pal.setColor(QPalette::Active, QPalette::Text, text);
            pal.setColor(QPalette::Inactive, QPalette::Text, text);
            w->setPalette(pal);
        }
        // Only the label is disabled with its group; the combo's enabled state comes from its box
        // state.
        Label(box)->setEnabled(enabled);
    }
}

void TParameterPanel::ShowAll() {
    for (TParamBox box : kAllParamBoxes) Show(box);
    ShowGroups();
}

void TParameterPanel::Load(int code) {
    m_boxes.Load(code);
    ShowAll();
}

void TParameterPanel::btnDefaultClick() {
    m_boxes.RestoreDefaults();
    ShowAll();
}

void TParameterPanel::ItemPicked(TParamBox box, int index) {
    m_boxes.SelectItem(box, index);
    // The frame-size box goes through VideoSizeSelect and every other box through Change; Show
    // then redisplays whatever the state kept.
    if (box == TParamBox::VideoSize)
        m_boxes.VideoSizeSelect();
    else
        m_boxes.Change(box);
    Show(box);
}

void TParameterPanel::TextEdited(TParamBox box, const QString& text) {
    m_boxes.SetText(box, text);
    // A typed frame size is checked when the box is left; the number boxes at each change.
    if (box == TParamBox::VideoSize) return;
    // A refused edit is undone on screen by showing the stored state again.
    if (m_boxes.Change(box) == TSaveResult::Refused) Show(box);
}

void TParameterPanel::VideoSizeExit() {
    TParamComboBox* combo = Combo(TParamBox::VideoSize);
    if (!combo->isEnabled()) return;
    // The box's current text is copied into the state first, because the exit check runs on the
    // state.
    m_boxes.SetText(TParamBox::VideoSize, combo->currentText());
    m_boxes.VideoSizeExit();
    Show(TParamBox::VideoSize);
}

void TParameterPanel::CommitTypedFrameSize() {
    TParamComboBox* combo = Combo(TParamBox::VideoSize);
    // Nothing happens when the text still equals what was last shown, so an untouched box is not
    // checked again.
    if (combo->isEnabled() && combo->currentText() != m_frameSizeShown) VideoSizeExit();
}

bool TParameterPanel::KeyPress(TParamBox box, QChar key) {
    bool passes;
    if (box == TParamBox::VideoSize) {
        // The state gets the current text before FrameSizeKeyPress runs, whereas the number boxes
        // check the key alone.
        m_boxes.SetText(box, Combo(box)->currentText());
        passes = m_boxes.FrameSizeKeyPress(key);
    } else {
        passes = m_boxes.NumberKeyPress(key);
    }
    if (!passes) QApplication::beep();
    return passes;
}

bool TParameterPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    TParamComboBox* combo = qobject_cast<TParamComboBox*>(watched);
    // A key sent to the line edit is traced to its combo through the parent.
    if (!combo) combo = qobject_cast<TParamComboBox*>(watched->parent());
    if (!combo) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Only keys that type a character reach the filter, as typed characters do; moving
    // the caret, deleting forwards and shortcuts pass untouched.
    QChar typed;
    if (key->key() == Qt::Key_Backspace)
        typed = QChar(8);
    else if (key->text().size() == 1 && key->text()[0].isPrint())
        typed = key->text()[0];
    else
        return false;
    // Returning true consumes the event, so the key is dropped exactly when KeyPress rejects it.
    return !KeyPress(combo->Box(), typed);
}
