/*
 * Numbers the rows of a results pane over the store's result sets and supplies their texts, flags
 * and highlights. reload() has layOut() walk the sets and keeps the first row of each shown set
 * and file; row() turns a number back into set, file and match by searching those starts, and the
 * other accessors build on it. The layout is a snapshot, while sets, files and match lines are
 * read live, so a change in the store calls for a reload(); isStale() detects one by comparing
 * versions.
 */
#include "app/results/search_results_model.h"

#include "app/logview/line_decoding.h"
#include "app/logview/log_document.h"
#include "app/logview/log_text_view.h"
#include "app/results/search_results_store.h"
#include "app/support/search_engine_ref.h"
#include "app/support/shortcut_text.h"
#include "engine/bridge/engine_bridge.h"

#include <QLocale>

#include <algorithm>
#include <array>
#include <limits>

QString SearchResultsModel::noSearchesHint() {
    return QStringLiteral("No searches yet. %1 searches this file, %2 every open file.")
        .arg(shortcutText("Ctrl+F"), shortcutText("Ctrl+Alt+F"));
}

namespace {

// Qt numbers rows with an int: matches beyond this many rows are not listed.
constexpr std::int64_t kMaxRows = std::numeric_limits<int>::max() - 1;

SearchResultsStore& store() {
    return SearchResultsStore::shared();
}

// The highest index of `starts` (ascending) whose value is at most `row`; 0 when there is none.
std::size_t lastIndexNotAfter(const std::vector<int>& starts, int row) {
    // For starts 1, 5, 9 and row 6, upper_bound stops at 9, so the result is index 1. Empty
    // collapsed sets or repeated starts cause no trouble: the last equal one wins.
    auto after = std::upper_bound(starts.begin(), starts.end(), row);
    return after == starts.begin() ? 0 : static_cast<std::size_t>(after - starts.begin() - 1);
}

const SearchResultSet* setAt(int index) {
    const auto& sets = store().sets();
    // A layout can name a set the store has since dropped, so the index is checked at every use.
    // The pointer is only borrowed from the store.
    if (index < 0 || index >= static_cast<int>(sets.size())) return nullptr;
    return sets[index].get();
}

bool isFileCollapsed(const SearchResultSet& set, const SearchFileResult& file) {
    // A file without a key cannot be found among the collapsed ones and therefore counts as
    // unfolded.
    return file.key && set.collapsedFileKeys.contains(*file.key);
}

}  // namespace

// ---- HighlightedMatch --------------------------------------------------------------------------

HighlightedMatch HighlightedMatch::from(const QString& text,
                                        const std::vector<std::pair<int, int>>& spans) {
    const int length = static_cast<int>(text.size());
    int start = 0;
    // The window starts at the line's beginning unless the first match lies further in than the
    // leading context. A first span that reaches past the text is ignored for this.
    if (!spans.empty() && spans.front().first + spans.front().second <= length) {
        start = std::max(0, spans.front().first - kLeadingContext);
    }
    const int end = std::min(start + kShownUnits, length);

    HighlightedMatch match;
    if (start > 0) match.shown += QChar(0x2026);
    match.shown += QStringView(text).mid(start, end - start);
    if (end < length) match.shown += QChar(0x2026);

    // The leading "…" is one unit.
    const int shift = start > 0 ? start - 1 : 0;
    // With start = 10, unit 10 of the text stands right after the "…" at position 1, so shift is 9
    // and a span at 14 moves to 5.
    for (const auto& [location, spanLength] : spans) {
        // A span that is only partly inside the window is dropped, not trimmed.
        if (spanLength <= 0 || location < start || location + spanLength > end) continue;
        const int shownStart = location - shift;
        if (shownStart + spanLength <= match.shown.size()) {
            match.spans.emplace_back(shownStart, spanLength);
        }
    }
    return match;
}

// ---- Numbering ---------------------------------------------------------------------------------

SearchResultsModel::SearchResultsModel(QObject* parent)
    : QAbstractListModel(parent), lineBuffer_(kLineBufferSize, 0) {}

bool SearchResultsModel::isStale() const {
    return layoutVersion_ != store().version();
}

SearchResultsLayout SearchResultsModel::layOut(std::vector<QString>& notes) const {
    // The refusal, if there is one, takes the place of the hint; the hint shows only when there is
    // nothing else to list.
    notes.clear();
    if (refusal_) notes.push_back(*refusal_);
    if (store().sets().empty() && notes.empty()) notes.push_back(noSearchesHint());

    SearchResultsLayout layout;
    // An open set with files of 3 and 2 matches and no notes gives: set header 0, first file 1,
    // its matches 2 to 4, second file 5, its matches 6 and 7. So setStart is {0}, fileStart is
    // {{1, 5}} and totalRows is 8.
    std::int64_t row = static_cast<std::int64_t>(notes.size());
    layout.noteCount = static_cast<int>(row);
    for (const auto& set : store().sets()) {
        layout.setStart.push_back(static_cast<int>(row));
        // Counting in 64 bits and capping after each step keeps the later casts to int from
        // overflowing. Once the cap is reached, whatever follows starts at that same number.
        row = std::min(row + 1, kMaxRows);
        std::vector<int> files;
        if (!set->isCollapsed) {
            for (const SearchFileResult& file : set->files) {
                files.push_back(static_cast<int>(row));
                row = std::min(row + 1, kMaxRows);
                if (!isFileCollapsed(*set, file)) {
                    row = std::min(row + std::max<std::int64_t>(0, file.totalMatches), kMaxRows);
                }
            }
        }
        // A collapsed set adds an empty list, which keeps fileStart and setStart parallel by set
        // index.
        layout.fileStart.push_back(std::move(files));
    }
    layout.totalRows = static_cast<int>(row);
    return layout;
}

SearchResultsModel::ReloadOutcome SearchResultsModel::reload() {
    std::vector<QString> notes;
    SearchResultsLayout layout = layOut(notes);
    std::vector<QUuid> setIDs;
    for (const auto& set : store().sets()) setIDs.push_back(set->id);

    const SearchResultsLayout& old = layout_;
    // The shape is the same when no header moved and no row vanished, so only the last file shown
    // can have grown. In the example of 8 rows, 3 more matches in the second file append rows 8 to
    // 10; one more in the first moves the second file's header from 5 to 6 and forces a reset.
    const bool sameShape = setIDs == layoutSetIDs_ && layout.noteCount == old.noteCount &&
                           layout.setStart == old.setStart && layout.fileStart == old.fileStart &&
                           layout.totalRows >= old.totalRows;
    // Taken now because `old` refers to layout_, which is replaced below.
    const ReloadOutcome outcome{!sameShape, old.totalRows};
    layoutVersion_ = store().version();
    // Recomputed on every reload, also when rows are merely appended, since a new match can have a
    // wider number.
    widestLineNumber_ = largestShownLineNumber();
    layoutSetIDs_ = std::move(setIDs);
    if (!sameShape) {
        beginResetModel();
        layout_ = std::move(layout);
        notes_ = std::move(notes);
        endResetModel();
    } else {
        const int added = layout.totalRows - old.totalRows;
        notes_ = std::move(notes);
        // Views must hear of the insertion while rowCount() still gives the old total, so layout_
        // changes between the two calls. With nothing added neither is sent, as an empty range is
        // not a valid insertion.
        if (added > 0) beginInsertRows({}, old.totalRows, layout.totalRows - 1);
        layout_ = std::move(layout);
        if (added > 0) endInsertRows();
    }
    return outcome;
}

std::int64_t SearchResultsModel::largestShownLineNumber() const {
    // Matches come in line order, so a file's last match has its largest line number.
    std::int64_t widest = 0;
    for (const auto& set : store().sets()) {
        if (set->isCollapsed) continue;
        for (const SearchFileResult& file : set->files) {
            // Folded files do not widen the number column, and a closed document or missing engine
            // has no lines to show.
            if (isFileCollapsed(*set, file) || file.totalMatches <= 0 || file.document.expired() ||
                !file.engineRef || !file.engineRef->engine()) {
                continue;
            }
            const std::int64_t line = ox_search_match_at(
                file.engineRef->engine(), static_cast<std::uint64_t>(file.totalMatches - 1));
            widest = std::max(widest, line + 1);
        }
    }
    return widest;
}

void SearchResultsModel::resetAll() {
    // The layout stays as it is; the reset only makes attached views read every row anew.
    beginResetModel();
    endResetModel();
}

void SearchResultsModel::refreshRows(int first, int last) {
    // A range that is empty or no longer fits the layout is ignored, so callers may pass row
    // numbers from before a reload.
    if (first > last || first < 0 || last >= layout_.totalRows) return;
    emit dataChanged(index(first), index(last));
}

int SearchResultsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : layout_.totalRows;
}

Qt::ItemFlags SearchResultsModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    const std::optional<Row> shown = row(index.row());
    // Only matches can be selected. A row that cannot be resolved against the store is treated as
    // a match here too.
    if (shown && shown->kind != Row::Kind::match) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant SearchResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= layout_.totalRows) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        return displayedText(index.row());
    }
    if (role == Qt::AccessibleDescriptionRole) {
        // Only headers that can fold have a state; notes and matches fall through to an empty
        // value.
        if (const std::optional<bool> collapsed = isCollapsed(index.row())) {
            return *collapsed ? QStringLiteral("Collapsed") : QStringLiteral("Expanded");
        }
    }
    return {};
}

// ---- Rows --------------------------------------------------------------------------------------

std::optional<SearchResultsRow> SearchResultsModel::row(int row) const {
    const SearchResultsLayout& layout = layout_;
    if (row < 0 || row >= layout.totalRows) return std::nullopt;
    if (row < layout.noteCount) {
        return Row{.kind = Row::Kind::note, .note = notes_[static_cast<std::size_t>(row)]};
    }
    if (layout.setStart.empty()) return std::nullopt;
    // In the 8-row example, row 3 falls in set 0 and, among the starts {1, 5}, in file 0. Its
    // offset is 3 - 1 = 2, which makes it match 1, counted from 0; offset 0 is the file header
    // itself.
    const std::size_t set = lastIndexNotAfter(layout.setStart, row);
    // The set was counted at the last reload and may be gone from the store by now; the same check
    // follows for the file.
    if (set >= store().sets().size()) return std::nullopt;
    const int setIndex = static_cast<int>(set);
    if (layout.setStart[set] == row) return Row{.kind = Row::Kind::setHeader, .set = setIndex};

    if (set >= layout.fileStart.size() || layout.fileStart[set].empty()) return std::nullopt;
    const std::vector<int>& files = layout.fileStart[set];
    const std::size_t file = lastIndexNotAfter(files, row);
    if (file >= store().sets()[set]->files.size()) return std::nullopt;
    const int fileIndex = static_cast<int>(file);
    const int offset = row - files[file];
    if (offset == 0) return Row{.kind = Row::Kind::fileHeader, .set = setIndex, .file = fileIndex};
    return Row{.kind = Row::Kind::match, .set = setIndex, .file = fileIndex, .match = offset - 1};
}

const SearchFileResult* SearchResultsModel::file(int index) const {
    const std::optional<Row> shown = row(index);
    if (!shown || (shown->kind != Row::Kind::fileHeader && shown->kind != Row::Kind::match)) {
        return nullptr;
    }
    const SearchResultSet* set = setAt(shown->set);
    if (!set || shown->file >= static_cast<int>(set->files.size())) return nullptr;
    // Points into the store's set, so it must not be kept across a change of the results.
    return &set->files[static_cast<std::size_t>(shown->file)];
}

int SearchResultsModel::filesInSet(int index) const {
    const std::optional<Row> shown = row(index);
    // Any row of a set will do, not just its header.
    if (!shown || shown->kind == Row::Kind::note) return 0;
    const SearchResultSet* set = setAt(shown->set);
    return set ? static_cast<int>(set->files.size()) : 0;
}

std::optional<bool> SearchResultsModel::isCollapsed(int index) const {
    const std::optional<Row> shown = row(index);
    // An empty result means the row cannot fold, which is different from false, an unfolded
    // header; the delegate draws no chevron for the former.
    if (!shown) return std::nullopt;
    const SearchResultSet* set = setAt(shown->set);
    if (!set) return std::nullopt;
    if (shown->kind == Row::Kind::setHeader) return set->isCollapsed;
    if (shown->kind != Row::Kind::fileHeader) return std::nullopt;
    if (shown->file < 0 || shown->file >= static_cast<int>(set->files.size())) return false;
    return isFileCollapsed(*set, set->files[static_cast<std::size_t>(shown->file)]);
}

std::int64_t SearchResultsModel::matchLine(int index) const {
    const std::optional<Row> shown = row(index);
    const SearchFileResult* result = file(index);
    if (!shown || shown->kind != Row::Kind::match || !result) return -1;
    // The count alone does not prove that a line can be read: the document may be closed or the
    // engine released while the record stays in the list.
    if (result->document.expired() || !result->engineRef || !result->engineRef->engine()) {
        return -1;
    }
    if (shown->match < 0 || shown->match >= result->totalMatches) return -1;
    return ox_search_match_at(result->engineRef->engine(),
                              static_cast<std::uint64_t>(shown->match));
}

QString SearchResultsModel::text(std::int64_t sourceLine, LogDocument* document) const {
    if (!document || sourceLine < 0) return {};
    // lineBuffer_ is one scratch buffer reused for every line, so its content is decoded into a
    // string before returning.
    const std::int64_t returned =
        ox_get_line(document->source(), static_cast<std::uint64_t>(sourceLine), lineBuffer_.data(),
                    lineBuffer_.size());
    return LineDecoding::string(lineBuffer_, returned, document->encoding());
}

HighlightedMatch SearchResultsModel::highlighted(int index) const {
    const SearchFileResult* result = file(index);
    const std::int64_t line = matchLine(index);
    // A line of 0 or more also means that matchLine() found an engine, which is why it is used
    // unchecked below.
    if (!result || line < 0) return {};
    const std::shared_ptr<LogDocument> document = result->document.lock();
    const QString lineText = text(line, document.get());

    std::vector<std::pair<int, int>> spans;
    // The engine reports ranges in UTF-8 bytes, Qt counts UTF-16 units. In "é=ERROR" the match
    // starts at byte 3 but at unit 2, because é takes two bytes and one unit.
    const QByteArray utf8 = lineText.toUtf8();
    std::array<std::uint64_t, kMaxSpans> offsets{};
    std::array<std::uint64_t, kMaxSpans> lengths{};
    const int found =
        ox_search_line_ranges(result->engineRef->engine(), static_cast<std::uint64_t>(line),
                              utf8.constData(), offsets.data(), lengths.data(), kMaxSpans);
    // At most kMaxSpans ranges fit the arrays; a range that has no UTF-16 equivalent is left
    // without a highlight.
    for (int i = 0; i < found; ++i) {
        if (auto range = LogTextView::utf16Range(lineText, offsets[i], lengths[i])) {
            spans.push_back(*range);
        }
    }
    return HighlightedMatch::from(lineText, spans);
}

QString SearchResultsModel::displayedText(int index) const {
    const std::optional<Row> shown = row(index);
    if (!shown) return {};
    if (shown->kind == Row::Kind::note) return shown->note;
    const SearchResultSet* set = setAt(shown->set);
    if (!set) return {};
    if (shown->kind == Row::Kind::setHeader) {
        // Running is tested first, so a set never reads as stopped while its search goes on.
        if (set->isRunning) return set->title() + QStringLiteral(" \u2014 searching\u2026");
        if (set->wasStopped) return set->title() + QStringLiteral(" \u2014 stopped");
        return set->title();
    }
    const SearchFileResult* result = file(index);
    if (!result) return {};
    if (shown->kind == Row::Kind::fileHeader) {
        if (result->totalMatches <= 0)
            return result->displayName + QStringLiteral(" \u2014 no matches");
        return result->displayName + QStringLiteral(" \u2014 ") +
               SearchResultSet::count(result->totalMatches);
    }
    const std::int64_t line = matchLine(index);
    // An unreadable match gives an empty text rather than a number without its line.
    if (line < 0) return {};
    const std::shared_ptr<LogDocument> document = result->document.lock();
    // Unlike highlighted(), this gives the whole decoded line without shortening it around a
    // match.
    return QString::number(line + 1) + QStringLiteral(": ") + text(line, document.get());
}
