#pragma once
// Helpers of the document window tests: a window over a log file written into the test's folder,
// shown offscreen, whose first index is complete and whose line count the view has read.

#include "app/document/document_window_controller.h"
#include "app/logview/log_document.h"
#include "app/logview/log_text_view.h"
#include "tests/app/log_view_test_support.h"

#include <memory>

class DocumentWindowTest : public LogFileTest {
  protected:
    void TearDown() override {
        for (auto& window : windows_) {
            if (window && window->isVisible()) window->close();
        }
        windows_.clear();
    }

    // A shown window over `doc`; it lives until the end of the test.
    DocumentWindowController& openWindow(const std::shared_ptr<LogDocument>& doc) {
        windows_.push_back(std::make_unique<DocumentWindowController>(doc));
        DocumentWindowController& window = *windows_.back();
        window.show();
        window.logView()->refreshLineCount();
        return window;
    }

    // A shown window over a new file `name` with `bytes`.
    DocumentWindowController& openWindow(const QByteArray& bytes,
                                         const QString& name = QStringLiteral("test.log")) {
        return openWindow(openLog(bytes, name));
    }

    // Waits until the document's own search has finished.
    static bool settleSearch(DocumentWindowController& window) {
        return processEventsUntil([&] { return !window.logDocument()->searchInProgress; });
    }

    // Waits for the filter pass, then reads the line count and updates the texts again, as the
    // next tick of the refresh timer would.
    static void settleFilter(DocumentWindowController& window) {
        LogFileTest::settleFilter(*window.logView(), *window.logDocument());
        window.updateStatus();
    }

    std::vector<std::unique_ptr<DocumentWindowController>> windows_;
};
