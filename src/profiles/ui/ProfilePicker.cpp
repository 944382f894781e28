/*
 * Makes the format picker: a read-only edit with an arrow button, and a drop-down list of category
 * and format rows that opens over the window. TProfilePicker keeps the rows in m_rows, rebuilds
 * the list widget from them in FillList, and sizes and places the list with the row-layout
 * helpers. Clicks on the edit or the button open or close the list. A left press on an entry saves
 * it to the settings file, shows it in the edit and closes the list, while a press on a category's
 * glyph folds it. An application-wide filter closes the list on presses elsewhere and on
 * deactivation.
 */
#include "profiles/ui/ProfilePicker.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "platform/IniFile.h"

namespace {

constexpr int kEditWidth = 316;
constexpr int kEditHeight = 22;
constexpr int kListLeft = 98;
constexpr int kListWidth = 316;
// Presses left of x 20 in a category row hit its expand glyph.
constexpr int kGlyphColumn = 20;

bool IsCategoryItem(const QModelIndex& index) { return index.data(prIsCategory).toBool(); }

}  // namespace

// ---------------------------------------------------------------------------- edt1

TProfileEdit::TProfileEdit(QWidget* parent) : QLineEdit(parent) {
    setObjectName(QStringLiteral("edt1"));
    setReadOnly(true);
    setTextMargins(4, 2, 0, 0);
    // Read-only and never focused by keyboard: no caret is ever drawn.
    setFocusPolicy(Qt::NoFocus);
    setContextMenuPolicy(Qt::NoContextMenu);
    setCursor(Qt::ArrowCursor);
}

void TProfileEdit::mouseReleaseEvent(QMouseEvent* event) {
    QLineEdit::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) return;
    // A double-click delivers press, release, double-click, release. The flag set by the
    // double-click swallows that last release, so one double-click does not also emit a second
    // Clicked.
    if (m_releaseOfDoubleClick) {
        m_releaseOfDoubleClick = false;
        return;
    }
    // A release after dragging off the edit is not a click.
    if (rect().contains(event->position().toPoint())) emit Clicked();
}

void TProfileEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    m_releaseOfDoubleClick = true;
    emit DoubleClicked();
}

void TProfileEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // Any selection made on focus is cleared, keeping the read-only caption unselected.
    deselect();
}

// ---------------------------------------------------------------------------- imgbtn1

TProfileArrowButton::TProfileArrowButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("imgbtn1"));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    resize(17, 18);
}

void TProfileArrowButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the antialiased 1-pixel border on whole pixels so it stays sharp.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, isDown() ? QColor(200, 214, 240) : QColor(250, 251, 253));
    fill.setColorAt(1, isDown() ? QColor(170, 190, 228) : QColor(218, 226, 240));
    p.setPen(QColor(152, 181, 226));
    p.setBrush(fill);
    p.drawRoundedRect(r, 2, 2);
    QPainterPath arrow;
    // The triangle is 8 pixels wide and 4 high, centred across and one pixel below the middle. On
    // the 17 by 18 button it spans x 4.5 to 12.5 and y 8 to 12.
    const double cx = width() / 2.0, cy = height() / 2.0 + 1;
    arrow.moveTo(cx - 4, cy - 2);
    arrow.lineTo(cx + 4, cy - 2);
    arrow.lineTo(cx, cy + 2);
    arrow.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(isEnabled() ? QColor(40, 56, 90) : QColor(150, 150, 150));
    p.drawPath(arrow);
}

// ---------------------------------------------------------------------------- lst1

TProfileList::TProfileList(QWidget* parent) : QListWidget(parent) {
    setObjectName(QStringLiteral("lst1"));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::Box);
    setLineWidth(1);
    // Tracking on the viewport too delivers moves with no button held, so the current row can
    // follow the pointer.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setItemDelegate(new TProfileListDelegate(this));
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::white);
    setPalette(pal);
    hide();
}

void TProfileList::mousePressEvent(QMouseEvent* event) {
    // A press selects the row under the pointer, as a list box does; what else it does is
    // the picker's business.
    event->accept();
    // The base handler is not called, so the list's own press selection and drag handling do not
    // run.
    if (const QModelIndex index = indexAt(event->position().toPoint()); index.isValid()) setCurrentRow(index.row());
    emit MouseDown(event->button(), event->position().toPoint());
}

void TProfileList::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // Clicked is emitted on any left release, wherever it lands.
    if (event->button() == Qt::LeftButton) emit Clicked();
}

void TProfileList::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    if (const QModelIndex index = indexAt(event->position().toPoint()); index.isValid()) setCurrentRow(index.row());
    if (event->button() == Qt::LeftButton) emit DoubleClicked();
}

void TProfileList::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    emit MouseMoved(event->position().toPoint());
}

// ---------------------------------------------------------------------------- drawing

QSize TProfileListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // When the option carries no width, the list width is used.
    return {option.rect.width() > 0 ? option.rect.width() : kListWidth, kFormatRowHeight};
}

void TProfileListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    painter->save();
    QRect rect = option.rect;
    const bool focused = option.state & QStyle::State_Selected;
    QColor textColor = Qt::black;
    if (focused) {
        const QRect fill = rect.adjusted(2, 2, -2, -2);
        painter->fillRect(fill, kFocusFill);
        const QRect frame = fill.adjusted(-1, -1, 1, 1);
        painter->setPen(kFocusFrame);
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(frame.adjusted(0, 0, -1, -1));
    } else {
        painter->fillRect(rect, kPickerBackground);
    }
    rect.adjust(3, 0, -3, 0);
    const int left = rect.left(), top = rect.top();
    const QString text = index.data(Qt::DisplayRole).toString();
    QFont font = option.font;
    // Category rows draw bold, with glyph, icon and text at 1, 20 and 45 pixels from the inset
    // left. Entries draw only their text, at 25 and in the entry colour.
    if (IsCategoryItem(index)) {
        font.setBold(true);
        // A collapsed category shows glyph 0, the plus; an expanded one shows glyph 1, the minus.
        const QPixmap glyph = ExpandGlyph(index.data(prCollapsed).toBool() ? 0 : 1);
        const QPixmap icon = CategoryIcon(index.data(prCode).toInt());
        // Both pixmaps are centred vertically by the icon's height; the glyph sits one pixel
        // lower.
        painter->drawPixmap(left + 1, top + 1 + (kFormatRowHeight - icon.height()) / 2, glyph);
        painter->drawPixmap(left + 20, top + (kFormatRowHeight - icon.height()) / 2, icon);
        painter->setFont(font);
        painter->setPen(textColor);
        painter->drawText(QRect(left + 45, top + 2, rect.right() - left - 45, kFormatRowHeight - 2),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    } else {
        textColor = kEntryText;
        painter->setFont(font);
        painter->setPen(textColor);
        painter->drawText(QRect(left + 25, top + 2, rect.right() - left - 25, kFormatRowHeight - 2),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    }
    painter->restore();
}

QPixmap CategoryIcon(int category) {
    static const QColor colours[] = {QColor(52, 102, 190), QColor(46, 150, 80), QColor(222, 126, 36),
                                     QColor(134, 76, 180)};
    QPixmap pixmap(20, 20);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The colour index wraps negative codes into 0 to 3, so -1 takes the fourth colour.
    const QColor colour = colours[(category % 4 + 4) % 4];
    p.setPen(colour.darker(130));
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(1.5, 1.5, 17, 17), 3, 3);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    switch (category % 4) {
        case 0:  // a film strip
            p.drawRect(QRectF(6, 5, 8, 10));
            p.setBrush(colour);
            for (int y = 6; y < 15; y += 3) p.drawRect(QRectF(6.5, y, 1.5, 1.5)), p.drawRect(QRectF(12, y, 1.5, 1.5));
            break;
        case 1:  // a phone with its screen
            p.drawRoundedRect(QRectF(6.5, 3.5, 7, 13), 1.5, 1.5);
            p.setBrush(colour);
            p.drawRect(QRectF(7.5, 5.5, 5, 6));
            break;
        case 2: {  // a play triangle
            QPainterPath play;
            play.moveTo(7, 5);
            play.lineTo(15, 10);
            play.lineTo(7, 15);
            play.closeSubpath();
            p.drawPath(play);
            break;
        }
        default:  // a note
            p.drawEllipse(QRectF(5, 11, 5, 4));
            p.drawRect(QRectF(9, 4, 1.5, 9));
            p.drawRect(QRectF(9, 4, 5, 1.5));
            break;
    }
    return pixmap;
}

QPixmap ExpandGlyph(int index) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(QColor(120, 132, 160));
    p.setBrush(Qt::white);
    p.drawRect(3, 3, 9, 9);
    p.setPen(QColor(30, 40, 70));
    p.drawLine(5, 7, 10, 7);
    // The horizontal bar is always drawn; index 0 adds the vertical one, turning the minus into a
    // plus.
    if (index == 0) p.drawLine(7, 5, 7, 10);
    return pixmap;
}

// ---------------------------------------------------------------------------- picker

TProfilePicker::TProfilePicker(QWidget* editParent, QWidget* listParent, QString settingsFile)
    : QObject(listParent), m_settingsFile(std::move(settingsFile)) {
    edt1 = new TProfileEdit(editParent);
    edt1->resize(kEditWidth, kEditHeight);
    imgbtn1 = new TProfileArrowButton(editParent);
    lst1 = new TProfileList(listParent);
    lst1->setGeometry(kListLeft, 0, kListWidth, kFormatRowHeight);
    for (QWidget* w : {static_cast<QWidget*>(edt1), static_cast<QWidget*>(lst1)}) {
        QPalette pal = w->palette();
        pal.setColor(QPalette::Base, kPickerBackground);
        w->setPalette(pal);
    }
    connect(edt1, &TProfileEdit::Clicked, this, &TProfilePicker::edt1Click);
    connect(edt1, &TProfileEdit::DoubleClicked, this, &TProfilePicker::edt1DblClick);
    connect(imgbtn1, &QAbstractButton::clicked, this, &TProfilePicker::imgbtn1Click);
    connect(lst1, &TProfileList::MouseDown, this, &TProfilePicker::lst1MouseDown);
    connect(lst1, &TProfileList::Clicked, this, &TProfilePicker::lst1Click);
    connect(lst1, &TProfileList::DoubleClicked, this, &TProfilePicker::lst1DblClick);
    connect(lst1, &TProfileList::MouseMoved, this, &TProfilePicker::lst1MouseMove);
    // The filter watches every object of the application so outside presses and deactivation can
    // close the list; the destructor removes it while qApp still exists.
    qApp->installEventFilter(this);
}

TProfilePicker::~TProfilePicker() {
    if (qApp) qApp->removeEventFilter(this);
}

void TProfilePicker::PlaceEdit(int x, int y) {
    edt1->setGeometry(x, y, kEditWidth, kEditHeight);
    // The arrow sits 2 pixels in from the edit's right edge, centred in its height: with the edit
    // at (0, 0), the 17 by 18 button goes to (297, 2).
    imgbtn1->setGeometry(x + kEditWidth - imgbtn1->width() - 2, y + (kEditHeight - imgbtn1->height()) / 2,
                         imgbtn1->width(), imgbtn1->height());
    // raise keeps the button drawn above the edit it overlaps.
    imgbtn1->raise();
}

void TProfilePicker::SetEditText(const QString& text) {
    edt1->setText(text);
    // Cursor position 0 shows the start of a caption longer than the edit.
    edt1->setCursorPosition(0);
    // edt1Change is emitted on every call, even when the text is unchanged.
    emit edt1Change();
}

void TProfilePicker::FillList() {
    // The current row is remembered because clear resets it; it is restored only if the rebuilt
    // list still has that row.
    const int current = lst1->currentRow();
    const QSignalBlocker block(lst1);
    lst1->clear();
    for (const TFormatRow& row : m_rows) {
        auto* item = new QListWidgetItem(row.Caption);
        item->setData(prIsCategory, row.Info.IsCategory);
        item->setData(prCollapsed, row.Info.Collapsed);
        item->setData(prCode, row.Info.Code);
        item->setSizeHint(QSize(kListWidth, kFormatRowHeight));
        lst1->addItem(item);
    }
    if (current >= 0 && current < lst1->count()) lst1->setCurrentRow(current);
}

void TProfilePicker::SelectRowOf(const QString& text) {
    const int row = FindFormatRow(m_rows, text);
    if (row >= 0) {
        lst1->setCurrentRow(row);
    } else {
        // An unknown text leaves no row current or selected.
        lst1->setCurrentRow(-1);
        lst1->clearSelection();
    }
}

void TProfilePicker::BuildFormatList() {
    lst1->hide();
    const TFormatList list = ::BuildFormatList(m_settingsFile, m_names);
    m_rows = list.Rows;
    // Resetting the row first keeps FillList from restoring a row of the old list.
    lst1->setCurrentRow(-1);
    FillList();
    lst1->setGeometry(kListLeft, BuildListTop(edt1->y(), list.Height), kListWidth, list.Height);
    // SetEditText emits edt1Change before the matching row is selected.
    SetEditText(list.EditText);
    SelectRowOf(edt1->text());
}

void TProfilePicker::SaveFormatListState() { ::SaveFormatListState(m_settingsFile, m_rows); }

void TProfilePicker::HideList() {
    if (lst1->isVisible()) lst1->hide();
}

void TProfilePicker::edt1Click() {
    if (lst1->isVisible()) {
        lst1->hide();
        return;
    }
    // The list opens on the row of the format saved in the settings file, not on the text in the
    // edit.
    SelectRowOf(::CurrentFormatName(m_settingsFile));
    lst1->show();
    lst1->raise();
    // lst1Click fits the list's height and top to the current row count.
    lst1Click();
    if (QListWidgetItem* item = lst1->currentItem(); item && item->isSelected()) {
        const QRect r = lst1->visualItemRect(item);
        // The pointer is moved to the middle of the selected row, so the hover tracking in
        // lst1MouseMove starts from that row.
        QCursor::setPos(lst1->viewport()->mapToGlobal(r.topLeft() + QPoint(r.width() / 2, r.height() / 2)));
    }
    lst1->setFocus();
}

void TProfilePicker::edt1DblClick() {
    if (lst1->isVisible()) {
        lst1->hide();
        return;
    }
    // The edit is first reset to the saved format name and edt1Change is emitted. The list then
    // opens on that row without being resized.
    edt1->setText(::CurrentFormatName(m_settingsFile));
    emit edt1Change();
    SelectRowOf(edt1->text());
    lst1->show();
    lst1->raise();
    lst1->setFocus();
}

void TProfilePicker::imgbtn1Click() {
    if (lst1->isVisible()) {
        lst1->hide();
        return;
    }
    // The button opens the list as a double-click does and then resizes it, which edt1DblClick
    // alone does not do.
    edt1DblClick();
    lst1Click();
}

void TProfilePicker::lst1Click() {
    const int height = PickerListHeight(int(m_rows.size()));
    lst1->setGeometry(lst1->x(), PickerListTop(edt1->y(), height), lst1->width(), height);
}

void TProfilePicker::lst1MouseMove(QPoint pos) {
    const QModelIndex index = lst1->indexAt(pos);
    // The row under the pointer becomes current, so the highlight follows the pointer.
    if (index.isValid() && index.row() != lst1->currentRow()) lst1->setCurrentRow(index.row());
}

void TProfilePicker::lst1MouseDown(Qt::MouseButton button, QPoint pos) {
    if (button != Qt::LeftButton) return;
    const QModelIndex index = lst1->indexAt(pos);
    if (!index.isValid()) return;
    const int row = index.row();
    const QRect rect = lst1->visualRect(index);
    // A left press within the glyph column of a category row folds or unfolds it and refills the
    // list, keeping that row current.
    if (pos.y() >= rect.top() && pos.y() <= rect.bottom() && pos.x() < kGlyphColumn &&
        m_rows[row].Info.IsCategory) {
        ToggleCategoryRow(m_rows, m_names, row);
        lst1->setCurrentRow(row);
        FillList();
    }
    // m_rows may have changed in the toggle, so the row is checked against its present size before
    // an entry is taken.
    if (row < m_rows.size() && m_rows[row].Info.IsEntry) {
        const TFormatRow chosen = m_rows[row];
        IniFile settings(m_settingsFile);
        // The choice is written to the settings file as FormatName and FormatCode in section
        // "settings" and kept in the public fields before SetEditText emits edt1Change.
        settings.WriteString(QStringLiteral("settings"), QStringLiteral("FormatName"), chosen.Caption);
        settings.WriteString(QStringLiteral("settings"), QStringLiteral("FormatCode"), QString::number(chosen.Info.Code));
        CurrentFormatName = chosen.Caption;
        CurrentFormatCode = QString::number(chosen.Info.Code);
        SetEditText(chosen.Caption);
        lst1->hide();
    }
}

void TProfilePicker::lst1DblClick() {
    const int row = lst1->currentRow();
    // Only a category row reacts to a double-click.
    if (row < 0 || row >= m_rows.size() || !m_rows[row].Info.IsCategory) return;
    ToggleCategoryRow(m_rows, m_names, row);
    FillList();
    lst1->setCurrentRow(row);
}

bool TProfilePicker::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ApplicationDeactivate) {
        HideList();
    } else if (event->type() == QEvent::MouseButtonPress && lst1->isVisible()) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        // Only the control the press is meant for decides: the same press travelling on to
        // the parents is not a press elsewhere.
        if (mouse->button() == Qt::LeftButton && widget && !widget->childAt(mouse->position().toPoint())) {
            bool inside = false;
            // The press is inside when the pressed widget or any of its parents is the list, the
            // arrow button or the edit; any other left press closes the list.
            for (QWidget* w = widget; w && !inside; w = w->parentWidget())
                inside = w == lst1 || w == imgbtn1 || w == edt1;
            if (!inside) HideList();
        }
    }
    // The filter never consumes an event; it only closes the list.
    return QObject::eventFilter(watched, event);
}
