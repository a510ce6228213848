/*
 * Presents a results table to assistive technology as a list with one item per row. Qt asks the
 * factory for an interface by class name; the table interface then makes row interfaces on request
 * in child() and remembers their ids in rows_. A row interface holds only a guarded table pointer
 * and a row number, and reads text, geometry and state from the table at each call. Because a
 * number means another row after renumbering, rowsRenumbered() has to run then.
 */
#include "app/results/search_results_accessible.h"

#include "app/results/search_results_table.h"

#include <QAbstractItemModel>
#include <QItemSelectionModel>

#include <mutex>

namespace {

QAccessibleInterface* makeInterface(const QString& key, QObject* object) {
    // Returning null for other keys lets Qt go on to its other factories; the widget check comes
    // before the downcast.
    if (key == QLatin1String("SearchResultsTable") && object && object->isWidgetType()) {
        return new SearchResultsTableAccessible(static_cast<QWidget*>(object));
    }
    return nullptr;
}

}  // namespace

// ---- The table ---------------------------------------------------------------------------------

SearchResultsTableAccessible::SearchResultsTableAccessible(QWidget* widget)
    : QAccessibleWidget(widget, QAccessible::List) {}

SearchResultsTableAccessible::~SearchResultsTableAccessible() {
    // The row interfaces belong to Qt's accessibility cache, not to this object, so they must be
    // deleted there explicitly.
    dropRows();
}

void SearchResultsTableAccessible::install() {
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(makeInterface); });
}

void SearchResultsTableAccessible::rowsRenumbered(SearchResultsTable* table) {
    // Without assistive technology nothing has asked for an interface, and none is made here.
    if (!QAccessible::isActive()) return;
    if (auto* list = dynamic_cast<SearchResultsTableAccessible*>(
            QAccessible::queryAccessibleInterface(table))) {
        // Dropped before the event goes out: a client that answers the reset by asking for
        // children then gets new interfaces, not ones made for the old numbering.
        list->dropRows();
    }
    QAccessibleTableModelChangeEvent event(table, QAccessibleTableModelChangeEvent::ModelReset);
    QAccessible::updateAccessibility(&event);
}

SearchResultsTable* SearchResultsTableAccessible::table() const {
    // The downcast holds because the factory makes this interface only under the table's class
    // name.
    return static_cast<SearchResultsTable*>(widget());
}

void SearchResultsTableAccessible::dropRows() {
    // Deletes the interfaces themselves, so pointers handed out by child() must not be used after
    // this.
    for (const auto& [row, id] : rows_) QAccessible::deleteAccessibleInterface(id);
    rows_.clear();
}

int SearchResultsTableAccessible::childCount() const {
    return table()->model() ? table()->model()->rowCount() : 0;
}

QAccessibleInterface* SearchResultsTableAccessible::child(int index) const {
    if (index < 0 || index >= childCount()) return nullptr;
    // An id is kept rather than a pointer, because the cache may have lost the interface
    // meanwhile; the lookup then gives null and a new one is made below.
    if (const auto known = rows_.find(index); known != rows_.end()) {
        if (QAccessibleInterface* row = QAccessible::accessibleInterface(known->second)) return row;
    }
    auto* row = new SearchResultsRowAccessible(table(), index);
    // Registering hands ownership of the row to the cache; the id is what dropRows() needs to
    // delete it.
    rows_[index] = QAccessible::registerAccessibleInterface(row);
    return row;
}

int SearchResultsTableAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const auto* row = dynamic_cast<const SearchResultsRowAccessible*>(child);
    // A row the table no longer has counts as no child, like an interface of another kind.
    return row && row->isValid() ? row->row() : -1;
}

QAccessibleInterface* SearchResultsTableAccessible::childAt(int x, int y) const {
    // Clients give screen coordinates, while indexAt() expects those of the viewport.
    const QPoint local = table()->viewport()->mapFromGlobal(QPoint(x, y));
    const QModelIndex index = table()->indexAt(local);
    return index.isValid() ? child(index.row()) : nullptr;
}

// ---- A row -------------------------------------------------------------------------------------

SearchResultsRowAccessible::SearchResultsRowAccessible(SearchResultsTable* table, int row)
    : table_(table), row_(row) {}

bool SearchResultsRowAccessible::isValid() const {
    // The guarded pointer turns null when the table is destroyed, so a client may still hold this
    // row and ask.
    return table_ && table_->model() && row_ < table_->model()->rowCount();
}

QWindow* SearchResultsRowAccessible::window() const {
    return table_ ? table_->window()->windowHandle() : nullptr;
}

QAccessibleInterface* SearchResultsRowAccessible::parent() const {
    return table_ ? QAccessible::queryAccessibleInterface(table_.data()) : nullptr;
}

QString SearchResultsRowAccessible::text(QAccessible::Text t) const {
    if (!isValid()) return {};
    const QModelIndex index = table_->model()->index(row_, 0);
    // Both texts come from the model's accessibility roles; a row that cannot fold has an empty
    // description.
    if (t == QAccessible::Name) return index.data(Qt::AccessibleTextRole).toString();
    if (t == QAccessible::Description) return index.data(Qt::AccessibleDescriptionRole).toString();
    return {};
}

QRect SearchResultsRowAccessible::rect() const {
    if (!isValid()) return {};
    QRect rect = table_->visualRect(table_->model()->index(row_, 0));
    // visualRect() is relative to the viewport, but clients expect screen coordinates. Only the
    // corner moves; the size stays.
    rect.moveTopLeft(table_->viewport()->mapToGlobal(rect.topLeft()));
    return rect;
}

QAccessible::Role SearchResultsRowAccessible::role() const {
    return QAccessible::ListItem;
}

QAccessible::State SearchResultsRowAccessible::state() const {
    QAccessible::State state;
    if (!isValid()) {
        state.invalid = true;
        return state;
    }
    const QModelIndex index = table_->model()->index(row_, 0);
    state.selectable = (index.flags() & Qt::ItemIsSelectable) != 0;
    state.selected = table_->selectionModel()->isSelected(index);
    // A row scrolled out of the viewport is reported as invisible, as is every row of a hidden
    // table.
    state.invisible =
        !table_->viewport()->rect().intersects(table_->visualRect(index)) || !table_->isVisible();
    // The current row has the focus only while the table itself has it.
    state.focused = table_->hasFocus() && table_->currentIndex() == index;
    return state;
}
