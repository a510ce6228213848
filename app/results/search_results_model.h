#pragma once
// SearchResultsModel: the rows of a results pane, adapted from the shared SearchResultsStore. The
// rows are a flat list: notes first (the window's refusal, or a hint while the store is empty),
// then per result set a set header, and, unless the set is folded, per file a file header followed,
// unless the file is folded, by one row per matching line. Only the numbering (the layout) is kept
// here; what a row shows is read from the store and the engine each time it is asked for, and a
// match row reads its line only when it is painted.
//
// The row count changes only inside reload() (between the model's begin and end calls), so the
// numbering lags the store until the pane reloads, which it does inside every change notification.
//
// GUI thread only.

#include "app/results/search_result_records.h"

#include <QAbstractListModel>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class LogDocument;

// The numbering of the rows. Rows 0 to noteCount - 1 are the notes; setStart holds the row of
// each set header, ascending; fileStart holds per set the row of each file header (empty for a
// folded set).
struct SearchResultsLayout {
    int noteCount = 0;
    std::vector<int> setStart;
    std::vector<std::vector<int>> fileStart;
    int totalRows = 0;

    friend bool operator==(const SearchResultsLayout&, const SearchResultsLayout&) = default;
};

// What one row shows: a set, a file, a match or a note. Set and file are indexes into the store's
// sets and a set's files; match is the 0-based ordinal of a matching line within its file.
struct SearchResultsRow {
    enum class Kind { setHeader, fileHeader, match, note };
    Kind kind = Kind::note;
    int set = -1;
    int file = -1;
    int match = -1;
    QString note{};

    friend bool operator==(const SearchResultsRow&, const SearchResultsRow&) = default;
};

// A match row's text as shown: at most kShownUnits UTF-16 units of the line, starting
// kLeadingContext units before the first match, with "…" where the line goes on; and the matches
// that lie inside the shown part, as {start, length} in the shown text.
struct HighlightedMatch {
    static constexpr int kShownUnits = 500;
    static constexpr int kLeadingContext = 60;

    QString shown;
    std::vector<std::pair<int, int>> spans;

    // Places the window on `text` by its first span (UTF-16 {start, length} pairs, in order).
    static HighlightedMatch from(const QString& text,
                                 const std::vector<std::pair<int, int>>& spans);
};

class SearchResultsModel : public QAbstractListModel {
    Q_OBJECT

  public:
    using Row = SearchResultsRow;

    static constexpr int kLineBufferSize = 65536;
    // Matches asked of the engine per line for highlighting.
    static constexpr int kMaxSpans = 512;
    // The note shown while the store holds no set and the window has no message.
    static QString noSearchesHint();

    explicit SearchResultsModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    // Display: the row's text (displayedText()). Only match rows are selectable.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The window's message, shown as the first note; none for no message.
    void setRefusal(const std::optional<QString>& refusal) { refusal_ = refusal; }

    struct ReloadOutcome {
        // The rows were renumbered (a model reset); else they kept their numbers and rows may
        // have been added at the end.
        bool renumbered = false;
        int oldTotalRows = 0;
    };
    // Numbers the rows afresh from the store. When the tree kept its shape (same sets in the same
    // order, same notes, same set and file rows, no fewer rows), the new rows are inserted at the
    // end; otherwise the model is reset.
    ReloadOutcome reload();
    // Resets the model (after a font change, every row's height changes).
    void resetAll();
    // Announces that rows [first, last] show something else now.
    void refreshRows(int first, int last);

    // Whether the store changed since the rows were numbered.
    bool isStale() const;
    const SearchResultsLayout& layout() const { return layout_; }
    const std::vector<QUuid>& layoutSetIDs() const { return layoutSetIDs_; }

    // --- Rows, by the current numbering --------------------------------------------------------
    std::optional<Row> row(int row) const;
    QString displayedText(int row) const;
    // A set header: whether the set is folded; a file header: whether the file is (false when the
    // file is gone or has no key); none for every other row.
    std::optional<bool> isCollapsed(int row) const;
    // The file of a file header or a match row; null otherwise. Valid until the store changes.
    const SearchFileResult* file(int row) const;
    // The number of files of the set a header or match row belongs to; 0 otherwise.
    int filesInSet(int row) const;
    // The source line of a match row, or -1 when its document, its engine or the match is gone.
    std::int64_t matchLine(int row) const;
    // The decoded text of `sourceLine` of `document` (cut to kLineBufferSize - 1 bytes); empty
    // for no document, no line or an unreadable one.
    QString text(std::int64_t sourceLine, LogDocument* document) const;
    // The shown part of a match row's line and its highlighted matches.
    HighlightedMatch highlighted(int row) const;
    // The largest line number (counted from 1) that a match row of the current numbering shows:
    // that of the last match of each unfolded file, as of the last reload; 0 for none.
    std::int64_t widestLineNumber() const { return widestLineNumber_; }

  private:
    SearchResultsLayout layOut(std::vector<QString>& notes) const;
    std::int64_t largestShownLineNumber() const;

    std::optional<QString> refusal_;
    std::vector<QString> notes_;
    SearchResultsLayout layout_;
    std::vector<QUuid> layoutSetIDs_;
    int layoutVersion_ = -1;
    std::int64_t widestLineNumber_ = 0;
    // One buffer serves every line read.
    mutable std::vector<char> lineBuffer_;
};
