/*
 * Backs the lvFiles list with a table model that reads TJobList rows in place, and paints every
 * row by hand. The model answers texts, tooltips, progress colours and check states straight from
 * the job rows and keeps no copy, so callers must call Reset after adding or removing rows and
 * RowChanged after editing one. The view draws each row in drawRow: tint, selection fill, its own
 * check box, elided texts and the selection frame. Clicks on the box, double clicks on it and
 * Space all go through ToggleCheck, which flips Checked, notifies the model and emits
 * CheckToggled.
 */
#include "app/ui/JobListView.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

namespace {

// The captions are indexed by column and must keep the same order as CellText and
// kJobColumnWidths.
const char* const kColumnCaptions[kJobColumnCount] = {"Source", "Length", "Trimmed Length", "Destination File",
                                                      "Progress"};
// An 18-pixel row leaves (18 - 12) / 2 = 3 pixels above and below the 12-pixel check box placed by
// CheckBoxRect.
constexpr int kRowHeight = 18;
constexpr int kCheckBoxSize = 12;

// Rows of one fixed height, so that the check box stays a square.
class TRowHeightDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Only the height is forced; the width still comes from the base delegate.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight};
    }
};

// Columns 0-4 map to the row's texts. Any other column yields an empty text.
QString CellText(const TJobRow& row, int column) {
    switch (column) {
        case 0: return row.Caption;
        case 1: return row.Length;
        case 2: return row.TrimmedLength;
        case 3: return row.Destination;
        case 4: return row.Progress;
    }
    return {};
}

// Sets the painter's font to the base font made smaller (down to 6 points or 8 pixels)
// until the text fits the width with a pixel to spare, measured on the painter's device.
void SetFontToFit(QPainter* painter, const QFont& base, const QString& text, int width) {
    // A font set in points reports a pixel size of -1, so the first branch is skipped and the size
    // drops by 0.5 point down to 6. A font set in pixels drops one pixel at a time down to 8. If
    // the text still does not fit, the smallest font stays set on the painter and the caller
    // elides the text.
    QFont font = base;
    auto fits = [&] {
        painter->setFont(font);
        // The test is strict, so a text exactly as wide as the column is still made smaller.
        return painter->fontMetrics().horizontalAdvance(text) < width;
    };
    while (!fits()) {
        if (font.pixelSize() > 8)
            font.setPixelSize(font.pixelSize() - 1);
        else if (font.pointSizeF() > 6)
            font.setPointSizeF(font.pointSizeF() - 0.5);
        else
            break;
    }
}

}  // namespace

// The match is exact and case-sensitive. Any other text, such as a percentage, is drawn black.
QColor ProgressTextColor(const QString& progress) {
    if (progress == QLatin1String("Failed")) return kProgressFailed;
    if (progress == QLatin1String("Incomplete")) return kProgressIncomplete;
    if (progress == QLatin1String("Cancelled")) return kProgressCancelled;
    return QColor(Qt::black);
}

// For example, index 2 gives (248, 242, 224). Negative values and values of 7 or more fall back to
// the light grey below.
QColor OddRowTint(int skinIndex) {
    static const QColor tints[] = {QColor(226, 230, 246), QColor(236, 236, 236), QColor(248, 242, 224),
                                   QColor(246, 230, 241), QColor(247, 225, 225), QColor(226, 247, 225),
                                   QColor(225, 240, 247)};
    if (skinIndex >= 0 && skinIndex < 7) return tints[skinIndex];
    return QColor(235, 235, 235);
}

// ---------------------------------------------------------------------------- model

TJobListModel::TJobListModel(TJobList& jobs, QObject* parent) : QAbstractTableModel(parent), m_jobs(jobs) {}

// The table is flat: only the invisible root has rows. A valid parent therefore gets none, so the
// tree view never shows children.
int TJobListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_jobs.Count(); }

int TJobListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kJobColumnCount; }

QVariant TJobListModel::data(const QModelIndex& index, int role) const {
    // This guards against a row index that lies past the end of the list when rows were removed
    // before Reset.
    if (!index.isValid() || index.row() >= m_jobs.Count()) return {};
    const TJobRow& row = m_jobs.Row(index.row());
    // A row with a problem gets the same two-line tooltip in every column. This test must come
    // before the generic tooltip branch, which would otherwise return only the cell text.
    if (role == Qt::ToolTipRole && !row.Problem.isEmpty()) return row.Caption + QStringLiteral("\n") + row.Problem;
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return CellText(row, index.column());
    if (role == Qt::ForegroundRole && index.column() == kProgressColumn) return ProgressTextColor(row.Progress);
    // Only column 0 reports a check state. drawRow paints its own box from job.Checked.
    if (role == Qt::CheckStateRole && index.column() == 0) return row.Checked ? Qt::Checked : Qt::Unchecked;
    return {};
}

QVariant TJobListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kJobColumnCount)
        return QString::fromLatin1(kColumnCaptions[section]);
    return {};
}

// A reset, not row inserts, so Qt drops the selection and the current index. Callers select a row
// again afterwards.
void TJobListModel::Reset() {
    beginResetModel();
    endResetModel();
}

void TJobListModel::RowChanged(int row) {
    // The whole row, columns 0-4, is reported as changed. Rows out of range are ignored.
    if (row >= 0 && row < m_jobs.Count()) emit dataChanged(index(row, 0), index(row, kJobColumnCount - 1));
}

// ---------------------------------------------------------------------------- view

TJobListView::TJobListView(TJobList& jobs, QWidget* parent)
    : QTreeView(parent), m_model(new TJobListModel(jobs, this)) {
    setObjectName(QStringLiteral("lvFiles"));
    setModel(m_model);
    // The delegate fixes the row height at kRowHeight.
    setItemDelegate(new TRowHeightDelegate(this));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Nothing is edited through the model. Check toggling is handled in the mouse and key
    // handlers, not through setData.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAllColumnsShowFocus(true);
    setTextElideMode(Qt::ElideRight);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Clicking a header does not sort, and columns cannot be moved, so column numbers always match
    // CellText.
    header()->setSectionsClickable(false);
    header()->setSectionsMovable(false);
    // Without stretching, the fixed widths, 475 pixels in all, hold, and the last column does not
    // absorb the spare width.
    header()->setStretchLastSection(false);
    BuildColumns();
}

// Called again after the first files are added and when the window is shown, which puts back any
// widths the user dragged.
void TJobListView::BuildColumns() {
    for (int c = 0; c < kJobColumnCount; ++c) {
        header()->setSectionResizeMode(c, QHeaderView::Interactive);
        header()->resizeSection(c, kJobColumnWidths[c]);
    }
}

int TJobListView::SelectedRow() const {
    // Before a model is set there is no selection model, and this reports -1. With single
    // selection there is at most one selected row.
    const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TJobListView::SelectRow(int row) {
    // Any row out of range, -1 included, clears both the selection and the current index.
    if (row < 0 || row >= m_model->rowCount()) {
        selectionModel()->clearSelection();
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        return;
    }
    const QModelIndex index = m_model->index(row, 0);
    // ClearAndSelect with Rows selects the whole row and makes it current. scrollTo then brings it
    // into view.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
}

// The box follows column 0's viewport position, so it moves when the view scrolls sideways. For
// example, a row at top 36 with height 18 gives a box top of 39, and its left edge is two pixels
// in from the column.
QRect TJobListView::CheckBoxRect(int row) const {
    const QRect rowRect = visualRect(m_model->index(row, 0));
    const int left = header()->sectionViewportPosition(0);
    return {left + 2, rowRect.top() + (rowRect.height() - kCheckBoxSize) / 2, kCheckBoxSize, kCheckBoxSize};
}

// This replaces the style's painting of the whole row, including the branch area and the selection
// highlight.
void TJobListView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int row = index.row();
    if (row < 0 || row >= m_model->Jobs().Count()) return;
    const TJobRow& job = m_model->Jobs().Row(row);
    const bool selected = selectionModel()->isRowSelected(row, QModelIndex());
    const bool focused = hasFocus();
    // The row spans the wider of the viewport and the header, so the tint reaches the right edge
    // whether the columns are narrower or wider than the view.
    const QRect rowRect(0, option.rect.top(), std::max(viewport()->width(), header()->length()), option.rect.height());

    painter->save();
    // 1. Background: white and the skin's tint in turn.
    painter->fillRect(rowRect, row % 2 == 0 ? QColor(Qt::white) : OddRowTint(m_skinIndex));
    // 2. The selected row, one pixel in from each side.
    const QRect selection = rowRect.adjusted(1, 1, -1, -1);
    if (selected) painter->fillRect(selection, focused ? kRowSelectedFocused : kRowSelectedUnfocused);
    // 3. The texts, the first column after its check box.
    painter->setFont(option.font);
    // These metrics serve every column except Progress, whose font may shrink.
    const QFontMetrics metrics(option.font);
    for (int c = 0; c < kJobColumnCount; ++c) {
        const QRect cell(header()->sectionViewportPosition(c), rowRect.top(), header()->sectionSize(c), rowRect.height());
        QRect textRect = cell.adjusted(3, 0, -3, 0);
        if (c == 0) {
            const QRect box = CheckBoxRect(row);
            // Antialiasing is off and the box is drawn one pixel in on each side, so the 2-pixel
            // pen stays crisp and inside the 12-pixel square.
            painter->setRenderHint(QPainter::Antialiasing, false);
            painter->setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(box.adjusted(1, 1, -1, -1));
            if (job.Checked) {
                painter->setRenderHint(QPainter::Antialiasing, true);
                // The tick's three points are offsets from the box's top-left corner: down to (4,
                // 9), then up to (9, 3).
                const QPoint tick[] = {box.topLeft() + QPoint(2, 5), box.topLeft() + QPoint(4, 9),
                                       box.topLeft() + QPoint(9, 3)};
                painter->drawPolyline(tick, 3);
                painter->setRenderHint(QPainter::Antialiasing, false);
            }
            // The box's right edge is 13 pixels from its left edge, so the caption starts 17
            // pixels in: the box, one pixel, then a 3-pixel gap.
            textRect.setLeft(box.right() + 1 + 3);
        }
        painter->setPen(c == kProgressColumn ? ProgressTextColor(job.Progress) : QColor(Qt::black));
        if (c == kProgressColumn) {
            // The words that end a conversion ("Incomplete", "Cancelled") are made a little
            // smaller to fit the column rather than cut.
            SetFontToFit(painter, option.font, job.Progress, textRect.width());
            painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                              painter->fontMetrics().elidedText(job.Progress, Qt::ElideRight, textRect.width()));
            // The base font is put back after the shrunken one.
            painter->setFont(option.font);
            continue;
        }
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          metrics.elidedText(CellText(job, c), Qt::ElideRight, textRect.width()));
    }
    // 4. The frame of the selected row.
    if (selected) {
        painter->setPen(focused ? kRowFrameFocused : kRowFrameUnfocused);
        painter->setBrush(Qt::NoBrush);
        // A one-pixel pen draws one pixel past the rectangle's right and bottom edges, so the
        // frame is shrunk by one to sit exactly on the edge of the selection fill.
        painter->drawRect(selection.adjusted(0, 0, -1, -1));
    }
    painter->restore();
}

void TJobListView::ToggleCheck(int row) {
    if (row < 0 || row >= m_model->Jobs().Count()) return;
    TJobRow& job = m_model->Jobs().Row(row);
    job.Checked = !job.Checked;
    // The model is told before the signal goes out, so listeners already see the repainted state.
    m_model->RowChanged(row);
    emit CheckToggled(row);
}

void TJobListView::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    // The base handler runs first, so the click selects the row. A press inside the box, grown by
    // 2 pixels on each side to a 16x16 area, then also toggles it.
    QTreeView::mousePressEvent(event);
    if (event->button() == Qt::LeftButton && index.isValid() && CheckBoxRect(index.row()).adjusted(-2, -2, 2, 2).contains(pos))
        ToggleCheck(index.row());
    // The right button first selects the row under the pointer through the base handler. The main
    // window blocks Qt's own context menu, so only this signal opens a menu.
    if (event->button() == Qt::RightButton) emit PopupRequested(event->globalPosition().toPoint());
}

void TJobListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click on the check box is two toggles, like two clicks.
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    // The first click of the pair has already toggled the box in mousePressEvent, and this toggles
    // it again. The base handler is skipped, so no RowDoubleClicked is emitted.
    if (event->button() == Qt::LeftButton && index.isValid() && CheckBoxRect(index.row()).adjusted(-2, -2, 2, 2).contains(pos)) {
        ToggleCheck(index.row());
        return;
    }
    QTreeView::mouseDoubleClickEvent(event);
    // The signal carries the selected row, not the row under the pointer.
    if (event->button() == Qt::LeftButton && SelectedRow() >= 0) emit RowDoubleClicked(SelectedRow());
}

void TJobListView::keyPressEvent(QKeyEvent* event) {
    // Space is consumed only when a row is selected. Otherwise the base handler gets it.
    if (event->key() == Qt::Key_Space && SelectedRow() >= 0) {
        ToggleCheck(SelectedRow());
        return;
    }
    QTreeView::keyPressEvent(event);
}
