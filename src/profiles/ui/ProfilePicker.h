#pragma once
// The format picker of the main window: the read-only name box edt1, its arrow button
// imgbtn1 and the pop-up category list lst1, whose categories open and close like tree
// branches. The rows, their objects and the height rules come from FormatCatalogue; this
// unit draws them, follows the mouse and stores the chosen format in the settings file.

#include <QAbstractButton>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QStyledItemDelegate>

#include "profiles/FormatCatalogue.h"

// edt1: a read-only one-line box without a caret whose text area is moved 4 pixels right
// and 2 pixels down.
class TProfileEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TProfileEdit(QWidget* parent);

signals:
    void Clicked();
    void DoubleClicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    // The release that ends a double click is not another click.
    bool m_releaseOfDoubleClick = false;
};

// imgbtn1: the 17 × 18 drop-down arrow at the right end of edt1.
class TProfileArrowButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit TProfileArrowButton(QWidget* parent);
    QSize sizeHint() const override { return {17, 18}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// lst1: fixed rows of 20 pixels on white; the picker handles its mouse itself.
class TProfileList : public QListWidget {
    Q_OBJECT
public:
    explicit TProfileList(QWidget* parent);

signals:
    void MouseDown(Qt::MouseButton button, QPoint pos);
    void Clicked();
    void DoubleClicked();
    void MouseMoved(QPoint pos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
};

// Item data of lst1's rows (the TItemInfo fields).
enum TProfileListRole { prIsCategory = Qt::UserRole + 1, prCollapsed, prCode };

// lst1DrawItem: the focused row filled with RGB(185, 204, 236) inside a frame of
// RGB(122, 160, 218), other rows RGB(246, 247, 248); category rows bold with the expand
// glyph and the category icon, entry rows navy and indented.
class TProfileListDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The artwork: 20 × 20 category icons (one per category number) and the 16 × 16 expand
// glyphs (0 collapsed, 1 expanded).
QPixmap CategoryIcon(int category);
QPixmap ExpandGlyph(int index);

// Colours of the picker.
inline const QColor kPickerBackground(246, 247, 248);
inline const QColor kFocusFill(185, 204, 236);
inline const QColor kFocusFrame(122, 160, 218);
inline const QColor kEntryText(0, 0, 128);

// The picker's behaviour over the three controls. edt1 and imgbtn1 are made on editParent,
// lst1 on listParent (the window's client, over which it opens).
class TProfilePicker : public QObject {
    Q_OBJECT
public:
    TProfilePicker(QWidget* editParent, QWidget* listParent, QString settingsFile);
    ~TProfilePicker() override;

    TProfileEdit* edt1 = nullptr;
    TProfileArrowButton* imgbtn1 = nullptr;
    TProfileList* lst1 = nullptr;

    // Places edt1 (316 × 22) at (x, y) of its parent with imgbtn1 at its right end.
    void PlaceEdit(int x, int y);

    // BuildFormatList: the rows from the catalogue and the saved collapsed flags, the
    // build-time height, the stored "FormatName" in edt1 (which loads the boxes) and its
    // row selected. The list stays hidden.
    void BuildFormatList();
    // Writes every category's collapsed flag to section "lstformat".
    void SaveFormatListState();
    const QList<TFormatRow>& Rows() const { return m_rows; }

    // The chosen format, kept up to date by a pick.
    QString CurrentFormatCode;
    QString CurrentFormatName;

    // The handlers.
    void edt1Click();
    void edt1DblClick();
    void imgbtn1Click();
    void lst1MouseDown(Qt::MouseButton button, QPoint pos);
    void lst1DblClick();
    void lst1Click();
    void lst1MouseMove(QPoint pos);
    void HideList();

signals:
    // edt1's text was set (a format was picked or the list was built): load the boxes.
    void edt1Change();

protected:
    // Application-wide: a left press on any other control, or the application losing the
    // focus, hides the list.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetEditText(const QString& text);
    void FillList();
    void SelectRowOf(const QString& text);

    QString m_settingsFile;
    TFormatNames m_names;
    QList<TFormatRow> m_rows;
};
