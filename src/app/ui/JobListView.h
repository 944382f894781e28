#pragma once
// The list view lvFiles over the job list: five columns, a check box per row, alternating
// row tints, its own selection colours and frame, texts cut with an ellipsis.

#include <QAbstractTableModel>
#include <QTreeView>

#include "app/JobList.h"

// Column widths in pixels: "Source" 140, "Length" 65, "Trimmed Length" 90,
// "Destination File" 120, "Progress" 60.
inline constexpr int kJobColumnCount = 5;
inline constexpr int kJobColumnWidths[kJobColumnCount] = {140, 65, 90, 120, 60};

// The tint of odd rows under the built-in skin of this "skinIndex" (0-6); RGB(235, 235,
// 235) when no built-in skin is active. Even rows are white.
QColor OddRowTint(int skinIndex);
inline const QColor kRowSelectedFocused(185, 204, 236);
inline const QColor kRowSelectedUnfocused(229, 236, 248);
inline const QColor kRowFrameFocused(122, 160, 218);
inline const QColor kRowFrameUnfocused(152, 181, 226);
// The "Progress" column names how a conversion ended; the words that need attention stand
// out: "Failed" red, "Incomplete" dark orange, "Cancelled" grey; everything else black.
inline constexpr int kProgressColumn = 4;
inline const QColor kProgressFailed(200, 0, 0);
inline const QColor kProgressIncomplete(190, 100, 0);
inline const QColor kProgressCancelled(110, 110, 110);
QColor ProgressTextColor(const QString& progress);

class TJobListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TJobListModel(TJobList& jobs, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The rows were added, removed or cleared.
    void Reset();
    // The texts or the check of one row changed.
    void RowChanged(int row);
    TJobList& Jobs() { return m_jobs; }

private:
    TJobList& m_jobs;
};

class TJobListView : public QTreeView {
    Q_OBJECT
public:
    TJobListView(TJobList& jobs, QWidget* parent);

    TJobListModel* Model() const { return m_model; }
    // The selected row, -1 for none.
    int SelectedRow() const;
    // Selects and focuses a row (-1 clears the selection).
    void SelectRow(int row);
    // Sets the five columns with their captions and widths.
    void BuildColumns();
    void SetSkinIndex(int skinIndex) { m_skinIndex = skinIndex; viewport()->update(); }
    int SkinIndex() const { return m_skinIndex; }
    // The rectangle of a row's check box in viewport coordinates.
    QRect CheckBoxRect(int row) const;

signals:
    // A row's check box was toggled by the user.
    void CheckToggled(int row);
    // A double click with a row selected.
    void RowDoubleClicked(int row);
    // The right button was pressed at this global position.
    void PopupRequested(QPoint globalPos);

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ToggleCheck(int row);

    TJobListModel* m_model;
    int m_skinIndex = 0;
};
