#pragma once
// Helpers of the log document and log view tests: a log file written into the test's folder and
// opened as a document whose first index is complete, and a log view showing it on screen.

#include "app/logview/log_document.h"
#include "app/logview/log_text_view.h"
#include "engine/bridge/engine_bridge.h"
#include "tests/app/app_test_support.h"

#include <QByteArray>
#include <QList>

#include <memory>

class LogFileTest : public SettingsTest {
  public:
    // `count` lines made by `line(i)`, each ended by a line feed.
    template <typename MakeLine>
    static QByteArray lines(int count, MakeLine line) {
        QByteArray bytes;
        for (int i = 0; i < count; ++i) bytes += line(i) + '\n';
        return bytes;
    }

  protected:
    // The file `name` with `bytes`, opened and indexed.
    std::shared_ptr<LogDocument> openLog(const QByteArray& bytes,
                                         const QString& name = QStringLiteral("test.log")) {
        const QString file = writeFile(name, bytes);
        std::shared_ptr<LogDocument> doc = LogDocument::open(file);
        EXPECT_TRUE(doc) << qPrintable(file);
        if (doc) {
            EXPECT_TRUE(processEventsUntil([&] { return ox_index_complete(doc->source()) == 1; }));
        }
        return doc;
    }

    // A shown view of `doc`, `size` large, with its line count read.
    std::unique_ptr<LogTextView> makeView(const std::shared_ptr<LogDocument>& doc,
                                          QSize size = QSize(800, 400)) {
        auto view = std::make_unique<LogTextView>();
        view->setDocument(doc);
        view->resize(size);
        view->show();
        view->refreshLineCount();
        return view;
    }

    // Waits for the view's filter pass to finish, then reads the line count again.
    static void settleFilter(LogTextView& view, const LogDocument& doc) {
        EXPECT_TRUE(processEventsUntil([&] { return ox_view_is_filtering(doc.view()) == 0; }));
        view.refreshLineCount();
    }
};
