#pragma once
// Accessibility of a results pane's table: a list whose items are its rows, each named by the
// text the row shows ("a.log — 3 matches", "11: ERROR at 10"), a folding header described as
// "Collapsed" or "Expanded", a match selectable. Item interfaces are made only for the rows that
// assistive technology asks about, and are dropped when the table renumbers its rows. GUI thread
// only.

#include <QAccessibleWidget>
#include <QPointer>

#include <unordered_map>

class SearchResultsTable;

class SearchResultsTableAccessible : public QAccessibleWidget {
  public:
    explicit SearchResultsTableAccessible(QWidget* widget);
    ~SearchResultsTableAccessible() override;

    // Registers the factory that makes this interface for every SearchResultsTable; once per
    // process.
    static void install();
    // Drops the item interfaces of `table`'s rows, when its accessible interface exists.
    static void rowsRenumbered(SearchResultsTable* table);

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

  private:
    SearchResultsTable* table() const;
    void dropRows();

    // The item interface made for each row asked about, by row.
    mutable std::unordered_map<int, QAccessible::Id> rows_;
};

// One row of the table, named by its number; valid while the table has that row.
class SearchResultsRowAccessible : public QAccessibleInterface {
  public:
    SearchResultsRowAccessible(SearchResultsTable* table, int row);

    int row() const { return row_; }

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;

  private:
    QPointer<SearchResultsTable> table_;
    int row_;
};
