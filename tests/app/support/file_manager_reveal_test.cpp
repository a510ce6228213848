// FileManagerReveal: the file manager shows the file, else the file's folder opens, else an alert
// says that neither happened.

#include "app/support/file_manager_reveal.h"

#include "tests/app/app_test_support.h"

#include <gtest/gtest.h>

#include <vector>

TEST(FileManagerReveal, ShowsTheFileElseOpensItsFolderElseSaysSo) {
    const struct {
        const char* name;
        bool shown;
        bool folderOpens;
        // Empty when the file was shown: opening the folder is a fallback, not an extra step. The
        // first case lets the folder open, so a needless call would be recorded.
        std::vector<QString> foldersOpened;
        bool alert;
    } cases[] = {
        {"the file manager shows the file", true, true, {}, false},
        {"no file manager answers: the folder opens", false, true, {"/var/log"}, false},
        // This once failed without a word.
        {"nothing opens the folder either", false, false, {"/var/log"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so the count below belongs to one reveal().
        RecordedAlerts alerts;
        std::vector<QString> foldersOpened;
        FileManagerReveal::Desktop desktop;
        desktop.showItem = [&c](const QString& path, std::function<void(bool)> answered) {
            EXPECT_EQ(path, QStringLiteral("/var/log/app.log"));
            // Answering before showItem returns lets the whole fallback finish inside reveal(), so
            // the results can be checked at once without an event loop.
            answered(c.shown);
        };
        desktop.openFolder = [&](const QString& folder) {
            foldersOpened.push_back(folder);
            return c.folderOpens;
        };
        FileManagerReveal::reveal(QStringLiteral("/var/log/app.log"), desktop);
        EXPECT_EQ(foldersOpened, c.foldersOpened);
        // Must stop the test on a mismatch, because requests[0] is read next.
        ASSERT_EQ(alerts.requests.size(), c.alert ? 1u : 0u);
        if (c.alert) {
            EXPECT_EQ(alerts.requests[0].message,
                      QStringLiteral("\u201capp.log\u201d could not be shown in a file manager"));
            // The message names only the file, so the folder has to appear in the further text.
            EXPECT_TRUE(alerts.requests[0].info.contains(QStringLiteral("/var/log")));
        }
    }
}
