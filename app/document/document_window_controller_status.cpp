// The document window's status line, the count labels of its find and filter bars, and the state
// of its navigation and streaming controls.

#include "app/document/document_window_controller.h"

#include "app/logview/log_document.h"
#include "app/logview/log_text_view.h"
#include "app/results/multi_file_search.h"
#include "app/support/count_text.h"
#include "app/support/label_color.h"
#include "engine/bridge/engine_bridge.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLocale>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

// A count in the locale's decimal style with grouping (12,345).
QString grouped(std::uint64_t count) {
    return QLocale().toString(qulonglong(count));
}
// A count as plain digits (12345).
QString plain(std::uint64_t count) {
    return QString::number(count);
}

// The noun after "V of S": it goes with the whole, S ("0 of 1 line").
QString lineNoun(std::uint64_t lines) {
    return CountText::noun(lines, QStringLiteral("line"), QStringLiteral("lines"));
}

constexpr auto kPartSeparator = u"   \u00b7   ";

}  // namespace

QString DocumentWindowController::formattedFileSize(std::uint64_t bytes) {
    return CountText::fileSize(bytes);
}

void DocumentWindowController::updateStatus() {
    // First, so that the texts below and the results pane read the same result.
    keepOwnSearchRecorded();
    keepAllFilesResultCurrent();
    statusLabel_->setText(logDocument_->isUntitled() ? QString() : statusLineText());
    if (!filterError_) filterCountLabel_->setText(filterCountText());
    updateNavigationButtons(*logDocument_);
    setTextColor(findCountLabel_, searchError_ ? systemRedColor() : secondaryLabelColor(this));
    findCountLabel_->setText(findCountText(*logDocument_));
    updateStreamingControls();
}

QString DocumentWindowController::statusLineText() {
    LogDocument& document = *logDocument_;
    const std::uint64_t viewLines = ox_view_line_count(document.view());
    const std::uint64_t sourceLines = ox_line_count(document.source());
    QStringList parts;
    if (ox_view_is_filtering(document.view()) == 1) {
        parts << QStringLiteral("filtering\u2026 ") + grouped(viewLines) + QStringLiteral(" of ") +
                     grouped(sourceLines);
    } else if (document.filters()) {
        parts << grouped(viewLines) + QStringLiteral(" of ") + grouped(sourceLines) + u' ' +
                     lineNoun(sourceLines);
    } else {
        parts << CountText::grouped(viewLines, QStringLiteral("line"), QStringLiteral("lines"));
    }
    // A pod stream has no file: its "size" is the line count again, which says nothing more.
    if (!document.isK8s()) parts << formattedFileSize(ox_file_size(document.source()));
    if (ox_index_complete(document.source()) != 1) {
        // Never 100 %: the part goes once the index is complete.
        const double progress = ox_source_index_progress(document.source());
        const int percent = std::clamp(int(std::trunc(progress * 100)), 0, 99);
        parts << QStringLiteral("indexing\u2026 ") + plain(std::uint64_t(percent)) + u'%';
    }
    if (const QString search = searchStatusPart(document); !search.isEmpty()) parts << search;
    if (exportInProgress_) parts << QStringLiteral("exporting\u2026");
    if (document.following) parts << QStringLiteral("Following");
    return parts.join(kPartSeparator);
}

std::uint64_t DocumentWindowController::scopedMatchCount(LogDocument& document) {
    if (!document.searchActive || !document.search()) return 0;
    document.ensureSearchScope();
    return ox_search_match_count(document.search());
}

QString DocumentWindowController::searchStatusPart(LogDocument& document) {
    if (document.searchRunning()) {
        const std::uint64_t found = scopedMatchCount(document);
        return found > 0
                   ? QStringLiteral("searching\u2026 ") + grouped(found) + QStringLiteral(" found")
                   : QStringLiteral("searching\u2026");
    }
    if (!document.searchActive) return {};
    const auto position = logView_->matchPosition();
    if (!position) return {};
    const auto [index, total] = *position;
    if (total == 0) return QStringLiteral("no matches");
    if (index > 0) {
        return QStringLiteral("match ") + grouped(index) + QStringLiteral(" of ") + grouped(total);
    }
    return grouped(total) + (total == 1 ? QStringLiteral(" match") : QStringLiteral(" matches"));
}

QString DocumentWindowController::filterCountText() {
    LogDocument& document = *logDocument_;
    const std::uint64_t viewLines = ox_view_line_count(document.view());
    if (ox_view_is_filtering(document.view()) == 1) {
        return QStringLiteral("filtering\u2026 ") + grouped(viewLines) + QStringLiteral(" so far");
    }
    if (!document.filters()) return {};
    const std::uint64_t sourceLines = ox_line_count(document.source());
    return QStringLiteral("\u2713 ") + grouped(viewLines) + QStringLiteral(" of ") +
           grouped(sourceLines) + u' ' + lineNoun(sourceLines);
}

void DocumentWindowController::updateNavigationButtons(LogDocument& document) {
    const bool navigable = scopedMatchCount(document) > 0;
    if (lastNavigable_ == navigable) return;
    lastNavigable_ = navigable;
    findPrevButton_->setEnabled(navigable);
    findNextButton_->setEnabled(navigable);
}

QString DocumentWindowController::findCountText(LogDocument& document) {
    if (searchError_) return *searchError_;
    if (searchesAllFiles()) return allFilesSummary();
    if (document.searchRunning()) {
        const std::uint64_t found = scopedMatchCount(document);
        return found > 0 ? grouped(found) + QStringLiteral(" found\u2026")
                         : QStringLiteral("searching\u2026");
    }
    if (!document.searchActive) return {};
    const auto position = logView_->matchPosition();
    if (!position) return {};
    const auto [index, total] = *position;
    if (total == 0) {
        const std::uint64_t whole =
            document.search() ? ox_search_source_match_count(document.search()) : 0;
        if (document.filters() && whole > 0) {
            return QStringLiteral("none shown by the filter \u00b7 ") + grouped(whole) +
                   QStringLiteral(" in file");
        }
        return QStringLiteral("not found");
    }
    if (index > 0) {
        return plain(index) + QStringLiteral(" of ") + grouped(total) + outsideTheFilter(document);
    }
    return grouped(total) + QStringLiteral(" found") + outsideTheFilter(document);
}

QString DocumentWindowController::outsideTheFilter(LogDocument& document) const {
    if (!document.filters() || !document.searchActive || !document.search()) return {};
    const std::uint64_t whole = ox_search_source_match_count(document.search());
    const std::uint64_t shown = scopedMatchCount(document);
    if ((shown > 0 && shown >= whole) || (shown == 0 && whole == 0)) return {};
    return QStringLiteral(" \u00b7 ") + grouped(whole) + QStringLiteral(" in file");
}

QString DocumentWindowController::allFilesSummary() const {
    if (multiSearch_->isRunning()) return QStringLiteral("searching all open files\u2026");
    if (!multiResult_ || multiResult_->pattern.isEmpty()) return {};
    const SearchRunResult& result = *multiResult_;
    const std::uint64_t fileCount = result.files.size();
    const QString files =
        plain(fileCount) + (fileCount == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
    std::uint64_t sum = 0;
    for (const SearchFileResult& file : result.files) {
        sum += std::uint64_t(std::max<std::int64_t>(0, file.totalMatches));
    }
    if (result.wasStopped) {
        return QStringLiteral("stopped \u2014 ") + grouped(sum) + QStringLiteral(" found in ") +
               files;
    }
    if (sum > 0) {
        return grouped(sum) + QStringLiteral(" in ") +
               plain(std::uint64_t(result.filesWithMatches())) + QStringLiteral(" of ") + files;
    }
    return QStringLiteral("not found in ") + files;
}

void DocumentWindowController::updateStreamingControls() {
    const bool untitled = logDocument_->isUntitled();
    if (untitled && toolbar_) {
        for (QAbstractButton* button : toolbar_->findChildren<QAbstractButton*>()) {
            button->setEnabled(false);
        }
    } else {
        if (followButton_) followButton_->setEnabled(true);
        if (liveToolbarButton_) liveToolbarButton_->setEnabled(true);
    }
    if (!liveToolbarButton_) return;
    const bool watching = ox_source_is_watching(logDocument_->source()) == 1;
    liveToolbarButton_->setChecked(watching);
    // Red says that new lines are being read into a log; the untitled window shows none.
    setTextColor(liveToolbarButton_,
                 watching && !untitled ? systemRedColor() : secondaryLabelColor(this));
    liveToolbarButton_->setToolTip(watching ? QStringLiteral("Pause reading new lines")
                                            : QStringLiteral("Resume reading new lines"));
    liveToolbarButton_->setAccessibleName(watching ? QStringLiteral("Streaming")
                                                   : QStringLiteral("Paused"));
}
