#pragma once
// EmptyStateView: what the untitled window shows instead of a log: a heading, a hint, an Open
// button (the window's Return key), the five most recent files as rows of a name and a folder
// button, and a drop target for log files. A row whose file is gone (and whose bookmark finds it
// nowhere) stays, greyed and disabled. The rows follow the recent-files list on every change.
// Opening is not done here: the Open button and the rows emit signals, which the window hands to
// the application controller. GUI thread only.

#include <QStringList>
#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QGridLayout;

class EmptyStateView : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kMaxRows = 5;
    static constexpr int kNameMaxWidth = 260;
    static constexpr int kListMaxWidth = 640;

    explicit EmptyStateView(QWidget* parent = nullptr);

    // Rebuilds the rows from the stored recent-files list.
    void reloadRecents();

    QLabel* headingLabel() const { return headingLabel_; }
    QLabel* hintLabel() const { return hintLabel_; }
    QPushButton* openButton() const { return openButton_; }
    // The grid of rows; hidden while there are none.
    QWidget* recentList() const { return recentList_; }
    // Per row, in order: the name button, the folder button and the stored path.
    const std::vector<QPushButton*>& recentButtons() const { return recentButtons_; }
    const std::vector<QPushButton*>& recentFolderButtons() const { return recentFolderButtons_; }
    const QStringList& recentPaths() const { return recentPaths_; }

    // A click on row `index` (either of its buttons); nothing for an index out of range.
    void openRecentRow(int index);

  signals:
    // The Open button: show the open dialog.
    void openRequested();
    // A row was clicked: open the recent entry stored under `path`, reporting errors. The path is
    // a copy: opening rebuilds the rows, and with them the list the row's path was read from.
    void openRecentRequested(QString path);
    // A file was dropped on the view: open it (once per dropped file, in the drag's order).
    void openPathRequested(const QString& path);

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    QPushButton* makeRowButton(int index, const QString& title, bool present);

    QLabel* headingLabel_;
    QLabel* hintLabel_;
    QPushButton* openButton_;
    QWidget* recentList_;
    QGridLayout* recentGrid_;
    std::vector<QPushButton*> recentButtons_;
    std::vector<QPushButton*> recentFolderButtons_;
    QStringList recentPaths_;
};
