// The scene tree: the lower panel of the editor's left column. A header with the Add menu over one
// list of rows (HierarchyRows) that follows the studio model. Clicking a row selects what it
// names; product and light rows carry menus that frame, duplicate and delete.
#pragma once

#include "app/HierarchyRows.h"

#include <QAbstractListModel>
#include <QSet>
#include <QStyledItemDelegate>
#include <QWidget>

#include <memory>

class QListView;
class QMenu;

namespace kestrava {

class EditorState;
class StudioModel;

// The rows as a list model; the delegate draws them from row().
class HierarchyModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const HierarchyRow& row(int index) const { return m_rows[index]; }
    const QList<HierarchyRow>& rows() const { return m_rows; }
    void setRows(QList<HierarchyRow> rows);

private:
    QList<HierarchyRow> m_rows;
};

class HierarchyDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The row itself within its item's rectangle: every row but the first keeps 1 point of the
    // stack's spacing above it, which is no part of the row and takes no clicks.
    static QRect rowRect(const QRect& itemRect, const QModelIndex& index);
    // Where a row's disclosure triangle sits (and takes clicks) within the row's rectangle.
    static QRect triangleRect(const QRect& rowRect, int indent);
};

class HierarchyPanel : public QWidget {
    Q_OBJECT
public:
    // `testExpand` lists every product's top-level nodes from the start.
    HierarchyPanel(StudioModel& model, EditorState& editor, bool testExpand = expandFromEnvironment(),
                   QWidget* parent = nullptr);
    ~HierarchyPanel() override;

    QListView* view() const { return m_view; }
    const HierarchyModel& rows() const { return *m_rows; }
    const QSet<QString>& expanded() const { return m_expanded; }

    // What a click on a row does; `adding` is Shift or Ctrl held.
    void activate(int row, bool adding = false);
    // Opens or closes a row with a triangle.
    void toggle(int row);
    // The row's context menu (none for rows without one), as shown on a right click.
    std::unique_ptr<QMenu> contextMenu(int row);

Q_SIGNALS:
    // The Add menu's product item: the application shows the open panel for products.
    void addProductsRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    StudioModel& m_model;
    EditorState& m_editor;
    const bool m_testExpand;
    QSet<QString> m_expanded;
    QString m_selectedRow; // which row was selected when the rows were last made
    HierarchyModel* const m_rows;
    QListView* const m_view;
};

} // namespace kestrava
