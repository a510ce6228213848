// SearchResultsStore: the list of result sets, their titles and fold state, and the extensions and
// re-searches that keep the counts of all-files sets current.

#include "app/results/search_results_store.h"
#include "app/support/notification_hub.h"
#include "app/support/search_engine_ref.h"
#include "tests/app/log_view_test_support.h"

#include <QLocale>

namespace {

using Scope = SearchResultSet::Scope;

// The store is one object shared by the whole process and outlives each fixture, so it is emptied
// on both sides of a test. posts counts the hub's change signals; tests set it to 0 just before
// the steps whose posts they check, so that the recording done beforehand does not count.
class SearchResultsStoreTest : public LogFileTest {
  protected:
    void SetUp() override {
        LogFileTest::SetUp();
        store().removeAllForTest();
        // Connected after the store has been emptied, so a post from the clearing would not be
        // counted. counter_ is the receiver, and Qt drops the connection when it is destroyed.
        QObject::connect(&NotificationHub::shared(), &NotificationHub::searchResultsDidChange,
                         &counter_, [this] { ++posts; });
    }
    void TearDown() override {
        store().removeAllForTest();
        LogFileTest::TearDown();
    }

    static SearchResultsStore& store() { return SearchResultsStore::shared(); }

    // A file line without a document: only a name and a count.
    static SearchFileResult nameOnly(const QString& name, std::int64_t matches) {
        // With no document to key it by, such a file is enough for counts and titles but cannot be
        // folded.
        SearchFileResult file;
        file.displayName = name;
        file.totalMatches = matches;
        return file;
    }

    // Patterns of the sets, newest first.
    static QStringList patterns() {
        // Keeps the store's own order, so comparing this list checks both which sets are held and
        // how they are ordered.
        QStringList list;
        for (const auto& set : store().sets()) list << set->pattern;
        return list;
    }

    // A document of 100 lines, every tenth an ERROR line, and an owning ref that has searched it
    // for "error" (10 matches), idle.
    std::pair<std::shared_ptr<LogDocument>, std::shared_ptr<SearchEngineRef>> searchedLog(
        const QString& name = QStringLiteral("app.log")) {
        // i runs from 0 to 99 and the multiples of 10 become ERROR lines: 0, 10 and so on up to
        // 90, ten in all.
        std::shared_ptr<LogDocument> doc = openLog(
            lines(100,
                  [](int i) {
                      return QByteArray(i % 10 == 0 ? "ERROR " : "INFO ") + QByteArray::number(i);
                  }),
            name);
        auto ref = SearchEngineRef::makeOwning();
        // Run directly on the engine and not through the store, so the search is over on return
        // and ref->extending is still unset.
        EXPECT_EQ(ox_search_run(ref->engine(), doc->source(), "error", 0, 1), 10);
        return {doc, ref};
    }

    int posts = 0;

  private:
    // Declared after posts and so destroyed before it: the connection is gone while the counter
    // its lambda writes to still exists.
    QObject counter_;
};

// Eight sets fill the list, and a ninth with a new scope pushes out the oldest. Recording under a
// scope that is already held updates that same object where it stands.
TEST_F(SearchResultsStoreTest, RecordKeepsTheEightNewestAndUpdatesInPlace) {
    for (int i = 0; i < 8; ++i) {
        store().record(Scope::allFiles(QUuid::createUuid()), QString::number(i), {}, false, false);
    }
    // Read when the list is full, so the check below shows that adding a set and dropping another
    // count as one change of version.
    const int version = store().version();
    store().record(Scope::allFiles(QUuid::createUuid()), QStringLiteral("new"), {}, true, false);
    EXPECT_EQ(store().version(), version + 1);
    EXPECT_EQ(patterns(), (QStringList{"new", "7", "6", "5", "4", "3", "2", "1"}));

    // Index 5 of the list just checked is the set with pattern "3". Its scope is reused below to
    // address it.
    const auto fifth = store().sets()[5];

    std::shared_ptr<LogDocument> a = openLog("a\n", QStringLiteral("a.log"));
    std::shared_ptr<LogDocument> b = openLog("b\n", QStringLiteral("b.log"));
    // The last two arguments are the running and the stopped flag, as the checks on isRunning and
    // wasStopped further down show.
    store().record(fifth->scope, QStringLiteral("again"),
                   {SearchFileResult::of(a, 1, nullptr), SearchFileResult::of(b, 2, nullptr)}, true,
                   false);
    // Both files are folded, but the next record names b alone. The key of a must then be dropped,
    // while b's key and the fold of the set itself survive the update.
    fifth->collapsedFileKeys = {DocumentKey::of(*a), DocumentKey::of(*b)};
    fifth->isCollapsed = true;
    const auto updated = store().record(fifth->scope, QStringLiteral("third"),
                                        {SearchFileResult::of(b, 3, nullptr)}, false, true);
    EXPECT_EQ(updated, fifth);
    EXPECT_EQ(store().sets()[5], fifth) << "updating a set never moves it";
    EXPECT_EQ(fifth->pattern, QStringLiteral("third"));
    EXPECT_FALSE(fifth->isRunning);
    EXPECT_TRUE(fifth->wasStopped);
    EXPECT_TRUE(fifth->isCollapsed);
    EXPECT_EQ(fifth->collapsedFileKeys, std::set<DocumentKey>{DocumentKey::of(*b)});
}

// The sets are recorded as running, match, empty, so the list starts as empty, match, running.
// absent is a scope that was not recorded, used to see which calls post when there is nothing to
// act on.
TEST_F(SearchResultsStoreTest, ClosingDiscardingAndMovingSets) {
    const Scope running = Scope::allFiles(QUuid::createUuid());
    const Scope withMatch = Scope::allFiles(QUuid::createUuid());
    const Scope empty = Scope::allFiles(QUuid::createUuid());
    const Scope absent = Scope::allFiles(QUuid::createUuid());
    store().record(running, QStringLiteral("running"), {nameOnly("a", 0)}, true, false);
    store().record(withMatch, QStringLiteral("match"), {nameOnly("a", 0), nameOnly("b", 1)}, false,
                   false);
    store().record(empty, QStringLiteral("empty"), {}, false, false);

    posts = 0;
    // Just the finished set without matches goes. withMatch has one match in its second file, and
    // running is still searching although its count is 0.
    for (const Scope& scope : {running, withMatch, empty}) store().discardIfEmpty(scope);
    EXPECT_EQ(patterns(), (QStringList{"match", "running"}));
    EXPECT_EQ(posts, 3) << "a post also when nothing was discarded";

    posts = 0;
    // Closing posts even for a scope that is not held, unlike bringToTop below.
    store().closeSet(absent);
    EXPECT_EQ(posts, 1);
    // withMatch is already first and absent is not in the list, so neither call changes the order.
    // Moving running from second to first place then gives the one further post.
    store().bringToTop(withMatch);
    store().bringToTop(absent);
    EXPECT_EQ(posts, 1) << "nothing to move: no post";
    store().bringToTop(running);
    EXPECT_EQ(patterns(), (QStringList{"running", "match"}));
    EXPECT_EQ(posts, 2);

    // close takes the set itself where closeSet takes a scope. Looking the scope up afterwards
    // gives null.
    store().close(store().set(running));
    EXPECT_EQ(patterns(), QStringList{"match"});
    EXPECT_EQ(store().set(running), nullptr);
}

TEST_F(SearchResultsStoreTest, RemovingFilesAndTheLastFileRemovesTheSet) {
    std::shared_ptr<LogDocument> a = openLog("a\n", QStringLiteral("a.log"));
    std::shared_ptr<LogDocument> b = openLog("b\n", QStringLiteral("b.log"));
    const auto set = store().record(
        Scope::allFiles(QUuid::createUuid()), QStringLiteral("p"),
        {SearchFileResult::of(a, 1, nullptr), SearchFileResult::of(b, 1, nullptr)}, false, false);
    // Index 5 is past the two files and is ignored, so a's key is the one stored.
    set->toggleFileCollapsed(0);
    set->toggleFileCollapsed(5);
    EXPECT_EQ(set->collapsedFileKeys, std::set<DocumentKey>{DocumentKey::of(*a)});

    posts = 0;
    // 2 equals the number of files and -1 lies below the first: both are refused without a post.
    store().removeFile(set, 2);
    store().removeFile(set, -1);
    EXPECT_EQ(posts, 0);
    EXPECT_EQ(set->files.size(), 2u);

    store().removeFile(set, 0);
    EXPECT_TRUE(set->collapsedFileKeys.empty()) << "the removed file's key goes with it";
    EXPECT_EQ(store().sets().size(), 1u);
    // b moved to index 0 when a was removed, so the same index now takes the last file and the set
    // with it. Removing the set adds no post of its own: two removals, two posts.
    store().removeFile(set, 0);
    EXPECT_TRUE(store().sets().empty());
    EXPECT_EQ(posts, 2);

    // A file without a key cannot be folded.
    const auto unkeyed = store().record(Scope::allFiles(QUuid::createUuid()), QStringLiteral("p"),
                                        {nameOnly("x", 1)}, false, false);
    unkeyed->toggleFileCollapsed(0);
    EXPECT_TRUE(unkeyed->collapsedFileKeys.empty());
}

TEST_F(SearchResultsStoreTest, TitlesNameThePatternTheCountAndWhere) {
    std::shared_ptr<LogDocument> doc = openLog("a\n", QStringLiteral("server.log"));
    struct Case {
        const char* name;
        Scope scope;
        std::vector<SearchFileResult> files;
        QString title;
    };
    const QUuid token = QUuid::createUuid();
    // The count is the sum over the files, and files without a match still count as files: 0 and 1
    // give "1 match in 2 files". A file scope names its file instead, or shows a dash when the set
    // has none.
    const Case cases[] = {
        {"two files, one match",
         Scope::allFiles(token),
         {nameOnly("a", 0), nameOnly("b", 1)},
         QStringLiteral("\"p\" \u2014 1 match in 2 files")},
        {"one file",
         Scope::allFiles(token),
         {nameOnly("a", 2)},
         QStringLiteral("\"p\" \u2014 2 matches in 1 file")},
        {"no file",
         Scope::allFiles(token),
         {},
         QStringLiteral("\"p\" \u2014 0 matches in 0 files")},
        {"this file",
         Scope::file(*doc),
         {SearchFileResult::of(doc, 3, nullptr)},
         QStringLiteral("\"p\" \u2014 3 matches in server.log")},
        {"this file, no file",
         Scope::file(*doc),
         {},
         QStringLiteral("\"p\" \u2014 0 matches in \u2014")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made directly and not recorded, so the cases can share one token without updating one
        // another.
        SearchResultSet set(c.scope, QStringLiteral("p"));
        set.files = c.files;
        EXPECT_EQ(set.title(), c.title);
    }

    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    SearchResultSet grouped(Scope::allFiles(token), QStringLiteral("p"));
    grouped.files = {nameOnly("a", 1234)};
    // Read while the US locale is the default, since the grouping comma comes from it. The default
    // is put back before the check.
    const QString title = grouped.title();
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(title, QStringLiteral("\"p\" \u2014 1,234 matches in 1 file"));
}

TEST_F(SearchResultsStoreTest, ScopesCompareByKindAndPayload) {
    std::shared_ptr<LogDocument> a = openLog("a\n", QStringLiteral("a.log"));
    std::shared_ptr<LogDocument> b = openLog("b\n", QStringLiteral("b.log"));
    const QUuid token = QUuid::createUuid();
    // A file scope made from the document equals one made from its key, so either form finds the
    // same set.
    EXPECT_EQ(Scope::file(*a), Scope::file(DocumentKey(a)));
    EXPECT_NE(Scope::file(*a), Scope::file(*b));
    EXPECT_EQ(Scope::allFiles(token), Scope::allFiles(token));
    EXPECT_NE(Scope::allFiles(token), Scope::allFiles(QUuid::createUuid()));

    // A closed document's key stays its own, whatever is opened after it.
    const DocumentKey closed = DocumentKey::of(*a);
    // The document is released before the next one is opened, so the new one may get the same
    // address. A key that compared addresses alone could then match the wrong document.
    a.reset();
    std::shared_ptr<LogDocument> later = openLog("c\n", QStringLiteral("c.log"));
    EXPECT_FALSE(closed == DocumentKey::of(*later));
}

TEST_F(SearchResultsStoreTest, ExtendingStoresTheCountAndFoldsRequestsWhileBusy) {
    auto [doc, ref] = searchedLog();
    // Recorded with 0 although the engine already holds 10 matches, so the 10 seen below can come
    // from the extension alone.
    const auto set = store().record(Scope::allFiles(QUuid::createUuid()), QStringLiteral("error"),
                                    {SearchFileResult::of(doc, 0, ref)}, false, false);

    // The flag is set before the call returns, but the count is stored later, when the event loop
    // delivers the completion. That is why the test has to process events.
    store().extendSharedSets(doc);
    EXPECT_TRUE(ref->extending);
    ASSERT_TRUE(processEventsUntil([&] { return !ref->extending; }));
    EXPECT_EQ(set->files[0].totalMatches, 10);

    // Three growths while busy owe one extension, which starts when the running operation ends.
    ref->extending = true;
    // extending was set by hand to stand for a running operation. Each call then finds the ref
    // busy and sets the same flag, so three calls leave one extension owed.
    for (int i = 0; i < 3; ++i) store().extendSharedSets(doc);
    EXPECT_TRUE(ref->pendingExtend);
    set->files[0].totalMatches = 0;
    // The order matters here: the count is stored, the running operation is ended, and then the
    // owed extension starts, which sets extending again and clears pendingExtend.
    store().finishOperation(ref, doc, 10);
    EXPECT_EQ(set->files[0].totalMatches, 10);
    EXPECT_TRUE(ref->extending) << "the owed extension runs";
    EXPECT_FALSE(ref->pendingExtend);
    ASSERT_TRUE(processEventsUntil([&] { return !ref->extending; }));
    EXPECT_FALSE(ref->pendingExtend);

    // A failed operation stores nothing and keeps what is owed.
    ref->extending = true;
    ref->pendingExtend = true;
    posts = 0;
    // A count of -1 reports failure. The ref becomes idle, but the owed extension is not started.
    store().finishOperation(ref, doc, -1);
    EXPECT_FALSE(ref->extending);
    EXPECT_TRUE(ref->pendingExtend);
    EXPECT_EQ(posts, 0);
}

// A replaced file's old matches no longer apply, so its count drops to 0 at once with a post and
// comes back when the new search ends. The test leaves the document as it is, so the new search
// finds the same 10.
TEST_F(SearchResultsStoreTest, ReplacedFileReadsZeroUntilItsResearchEnds) {
    auto [doc, ref] = searchedLog();
    const auto set = store().record(Scope::allFiles(QUuid::createUuid()), QStringLiteral("error"),
                                    {SearchFileResult::of(doc, 10, ref)}, false, false);

    posts = 0;
    store().researchRotatedFile(doc);
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(set->files[0].totalMatches, 0);
    EXPECT_TRUE(ref->resultsInvalidated);
    EXPECT_TRUE(ref->extending);
    ASSERT_TRUE(processEventsUntil([&] { return !ref->extending; }));
    EXPECT_EQ(set->files[0].totalMatches, 10);
    EXPECT_FALSE(ref->resultsInvalidated);

    // Replaced twice while busy: one re-search, and the ending operation's count is void.
    ref->extending = true;
    store().researchRotatedFile(doc);
    store().researchRotatedFile(doc);
    EXPECT_TRUE(ref->pendingResearch);
    // Unlike an owed extension, an owed re-search makes the reported 10 worthless: the count stays
    // 0 and the new search starts straight away.
    store().finishOperation(ref, doc, 10);
    EXPECT_EQ(set->files[0].totalMatches, 0);
    EXPECT_TRUE(ref->extending);
    EXPECT_FALSE(ref->pendingResearch);
    ASSERT_TRUE(processEventsUntil([&] { return !ref->extending; }));
    EXPECT_EQ(set->files[0].totalMatches, 10);
}

TEST_F(SearchResultsStoreTest, OnlyAllFilesSetsThatHoldTheDocumentAreTouched) {
    auto [doc, first] = searchedLog();
    // A second owning ref on the same document gives each all-files set an engine of its own, so
    // both must be extended separately.
    auto second = SearchEngineRef::makeOwning();
    ASSERT_EQ(ox_search_run(second->engine(), doc->source(), "error", 0, 1), 10);
    auto [other, otherRef] = searchedLog(QStringLiteral("other.log"));
    auto borrowed = SearchEngineRef::borrowing(doc->search());

    const auto one = store().record(Scope::allFiles(QUuid::createUuid()), QStringLiteral("error"),
                                    {SearchFileResult::of(doc, 0, first)}, false, false);
    // doc is the second file here, so the store has to look through a set's files and not just at
    // the first.
    const auto two = store().record(
        Scope::allFiles(QUuid::createUuid()), QStringLiteral("error"),
        {SearchFileResult::of(other, 0, otherRef), SearchFileResult::of(doc, 0, second)}, false,
        false);
    store().record(Scope::file(*doc), QStringLiteral("error"),
                   {SearchFileResult::of(doc, 0, borrowed)}, false, false);

    store().extendSharedSets(doc);
    EXPECT_TRUE(first->extending);
    EXPECT_TRUE(second->extending);
    EXPECT_FALSE(otherRef->extending);
    EXPECT_FALSE(borrowed->extending) << "nothing starts on a document's own search";
    ASSERT_TRUE(processEventsUntil([&] { return !first->extending && !second->extending; }));
    EXPECT_EQ(one->files[0].totalMatches, 10);
    EXPECT_EQ(two->files[1].totalMatches, 10);
    // otherRef's engine has found 10 matches too; the 0 shows that its count was not picked up
    // along the way.
    EXPECT_EQ(two->files[0].totalMatches, 0);

    store().researchRotatedFile(doc);
    EXPECT_FALSE(borrowed->resultsInvalidated);
    EXPECT_FALSE(otherRef->resultsInvalidated);
    // Waits for both re-searches, so that neither is still running at tear-down.
    ASSERT_TRUE(processEventsUntil([&] { return !first->extending && !second->extending; }));
}

TEST_F(SearchResultsStoreTest, CompletionForAClosedSetOnlyEndsTheOperation) {
    auto [doc, ref] = searchedLog();
    const Scope scope = Scope::allFiles(QUuid::createUuid());
    store().record(scope, QStringLiteral("error"), {SearchFileResult::of(doc, 3, ref)}, false,
                   false);
    store().extendSharedSets(doc);
    store().closeSet(scope);
    // Read after the set is closed, so that any later change made by the completion would show.
    // The completion must still clear extending, although no set is left to take its count.
    const int version = store().version();
    ASSERT_TRUE(processEventsUntil([&] { return !ref->extending; }));
    EXPECT_EQ(store().version(), version);
}

}  // namespace
