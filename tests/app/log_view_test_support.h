#pragma once
// Helpers of the log document and log view tests: a log file written into the test's folder and
// opened as a document whose first index is complete.

#include "app/log_document.h"
#include "app_test_support.h"
#include "engine/bridge/engine_bridge.h"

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
};
