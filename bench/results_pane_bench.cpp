// Benchmark of the results pane's memory: what listing a search's matches costs per row beyond the
// engine's own match set, beside a stock QTableView showing the same rows through the same model
// in the same run (Qt's table views keep a header section per row).
//
// Data: the synthetic log of bench_support (default 1 GiB, set by --size; --dir keeps it),
// searched case-insensitively for "e", which nearly every line holds: some 15 million matches in
// a 1 GiB log.
//
// Case (resident memory from /proc/self/statm, measured once: unlike a time it hardly varies):
//   pane_bytes_row   growth of the process from after the search to after the pane has listed
//                    every match and painted its first, middle and last rows, per match row.
//                    Ours first, then the stock table; a small pane shown before either pays for
//                    the fonts and styles of a first paint. A part that is the same whatever the
//                    number of rows (about 3.5 MB, with 3.8 as with 15 million rows) is counted
//                    in: at 15 million rows it is a quarter of a byte per row.
// Below 1.0 the pane costs less than the stock table; the goal is at most 1 byte per row.
#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QUuid>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "app/logview/log_document.h"
#include "app/results/search_results_delegate.h"
#include "app/results/search_results_model.h"
#include "app/results/search_results_store.h"
#include "app/results/search_results_table.h"
#include "app/results/search_results_view.h"
#include "app/support/search_engine_ref.h"
#include "bench/bench_support.h"
#include "engine/bridge/engine_bridge.h"

namespace {

using namespace ombrix::bench;

constexpr const char* kPattern = "e";

std::int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0;
    std::int64_t resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Shows the first rows, the middle and the end of a table, painting each.
void scrollThrough(QWidget& window, QAbstractScrollArea& table) {
    window.resize(900, 400);
    window.show();
    settle();
    (void)window.grab();
    QScrollBar* bar = table.verticalScrollBar();
    for (int value : {bar->maximum() / 2, bar->maximum()}) {
        bar->setValue(value);
        (void)window.grab();
    }
    settle();
}

// The pane, listing every set of the store.
std::int64_t paneGrowth() {
    const std::int64_t before = residentBytes();
    SearchResultsView pane;
    scrollThrough(pane, *pane.table());
    return residentBytes() - before;
}

// A stock table view over the same rows, set up as a pane would set up one.
std::int64_t stockTableGrowth() {
    const std::int64_t before = residentBytes();
    SearchResultsModel model;
    model.reload();
    SearchResultsDelegate delegate(model, nullptr);
    QTableView table;
    table.setModel(&model);
    table.setItemDelegate(&delegate);
    table.horizontalHeader()->hide();
    table.horizontalHeader()->setStretchLastSection(true);
    table.verticalHeader()->hide();
    table.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table.verticalHeader()->setDefaultSectionSize(delegate.matchRowHeight());
    table.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table.setAlternatingRowColors(true);
    const SearchResultsLayout& layout = model.layout();
    for (int row : layout.setStart) {
        table.verticalHeader()->resizeSection(row, SearchResultsDelegate::kSetHeaderHeight);
    }
    for (const std::vector<int>& files : layout.fileStart) {
        for (int row : files) {
            table.verticalHeader()->resizeSection(row, SearchResultsDelegate::kFileHeaderHeight);
        }
    }
    scrollThrough(table, table);
    return residentBytes() - before;
}

// Keeps the offscreen platform's notes out of the figures.
void quietQt(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quietQt);
    const BenchFile file(argc, argv);
    if (!file.ok()) return 1;
    QApplication app(argc, argv);

    const std::shared_ptr<LogDocument> document =
        LogDocument::open(QString::fromStdString(file.path()));
    if (!document) {
        std::fprintf(stderr, "bench: cannot open %s\n", file.path().c_str());
        return 1;
    }
    while (ox_index_complete(document->source()) != 1) QCoreApplication::processEvents();

    const std::int64_t beforeSearch = residentBytes();
    const std::shared_ptr<SearchEngineRef> ref = SearchEngineRef::makeOwning();
    ox_search_run(ref->engine(), document->source(), kPattern, 0, 1);
    const auto rows = static_cast<std::int64_t>(ox_search_match_count(ref->engine()));
    const std::int64_t matchSet = residentBytes() - beforeSearch;
    if (rows <= 0) {
        std::fprintf(stderr, "bench: \"%s\" found nothing\n", kPattern);
        return 1;
    }

    SearchResultsStore& store = SearchResultsStore::shared();
    const SearchResultSet::Scope scope = SearchResultSet::Scope::allFiles(QUuid::createUuid());
    store.record(scope, QString::fromLatin1(kPattern),
                 {SearchFileResult::of(document, std::min<std::int64_t>(rows, 1000), ref)}, false,
                 false);
    (void)paneGrowth();  // the first paint's fonts and styles
    store.record(scope, QString::fromLatin1(kPattern), {SearchFileResult::of(document, rows, ref)},
                 false, false);

    std::printf(
        "results pane: %lld match rows; the search grew the process by %.2f bytes per row\n\n",
        static_cast<long long>(rows), double(matchSet) / double(rows));
    printRow("case", "ours", "peer", "ratio");
    const double ours = double(paneGrowth()) / double(rows);
    const double peer = double(stockTableGrowth()) / double(rows);
    printRow("pane_bytes_row", format("%.2f B", ours), format("%.2f B", peer),
             peer > 0 ? format("%.3f", ours / peer) : "-");
    return 0;
}
