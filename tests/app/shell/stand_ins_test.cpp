// The platform stand-ins: serial queues, the GUI-thread hop, the notification hub, Feedback's
// replaceable actions and the test-host flag.

#include "app/support/feedback.h"
#include "app/support/gui_thread.h"
#include "app/support/notification_hub.h"
#include "app/support/serial_queue.h"
#include "app/support/test_host.h"
#include "tests/app/app_test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QSignalSpy>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Checks the support layer under the shell: serial queues, posting to the GUI thread,
// notifications and Feedback's actions. The queue tests run work on other threads and wait for it
// through promises, with this deadline so that a lost task fails the test instead of hanging it.
// The GUI-thread tests turn the event loop with processEventsUntil, because a posted task cannot
// run before that. Feedback's actions are shared by the whole process, so a test that installs
// lambdas over its own locals has to put the previous actions back before it returns.
constexpr auto kDeadline = std::chrono::seconds(20);

}  // namespace

TEST(SerialQueue, RunsTasksOneAtATimeInOrder) {
    SerialQueue queue(QStringLiteral("test.order"));
    std::vector<int> order;  // written only by the queue's tasks, one at a time
    // Counts the tasks that are inside their body at this moment; under a serial queue it goes
    // from 0 to 1 and back.
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::promise<void> finished;
    constexpr int kTasks = 500;
    for (int i = 0; i < kTasks; ++i) {
        queue.async([&, i] {
            // fetch_add returns the value before the addition, so anything but 0 means another
            // task has not finished yet.
            if (running.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);
            running.fetch_sub(1);
            if (i == kTasks - 1) finished.set_value();
        });
    }
    // Waiting on the promise also makes the tasks' writes to the vector visible here, so it can be
    // read below without a lock. The assertion stops the test if the last task has not run,
    // because the vector might still be growing.
    ASSERT_EQ(finished.get_future().wait_for(kDeadline), std::future_status::ready);
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), static_cast<size_t>(kTasks));
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(order[i], i);
}

TEST(SerialQueue, DroppingAQueueNeverBlocksAndItsTasksStillRun) {
    std::promise<void> release;
    // The first task waits on this future and so holds the queue until the test sets the promise.
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> firstStarted;
    std::promise<int> secondRan;
    auto queue = std::make_unique<SerialQueue>(QStringLiteral("test.drop"));
    queue->async([&] {
        firstStarted.set_value();
        released.wait();
    });
    queue->async([&] { secondRan.set_value(2); });
    // Makes sure that the first task is running when the queue is dropped, with the second still
    // waiting behind it.
    ASSERT_EQ(firstStarted.get_future().wait_for(kDeadline), std::future_status::ready);

    queue.reset();  // the first task is still blocked: this must return at once

    // Comes after the reset on purpose: a destructor that waited for its tasks would never let the
    // test get here.
    release.set_value();
    std::future<int> second = secondRan.get_future();
    ASSERT_EQ(second.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(second.get(), 2);
}

TEST(SerialQueue, TaskMayQueueOnItsOwnQueue) {
    SerialQueue queue(QStringLiteral("test.nested"));
    std::promise<std::vector<int>> result;
    // Both tasks hold a copy of this pointer, so the vector lives until the later one is done.
    auto order = std::make_shared<std::vector<int>>();
    queue.async([&, order] {
        order->push_back(1);
        // The inner task has to wait for the outer one to finish, which gives 1, 2, 3. Running it
        // on the spot would give 1, 3, 2, and waiting for it here would deadlock.
        queue.async([&, order] {
            order->push_back(3);
            result.set_value(*order);
        });
        order->push_back(2);
    });
    std::future<std::vector<int>> done = result.get_future();
    ASSERT_EQ(done.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(done.get(), (std::vector<int>{1, 2, 3}));
}

TEST(SerialQueue, ManyQueuesShareABoundedSetOfThreads) {
    constexpr int kQueues = 200;
    // Tasks of different queues may run at the same time, so the set needs a lock even though each
    // queue is serial.
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::atomic<int> remaining{kQueues};
    std::promise<void> allRan;
    {
        // The inner scope drops all the queues while some tasks may still be pending; the count
        // below reaches zero only if those run as well.
        std::vector<std::unique_ptr<SerialQueue>> queues;
        for (int i = 0; i < kQueues; ++i) {
            queues.push_back(std::make_unique<SerialQueue>(QStringLiteral("test.many")));
            queues.back()->async([&] {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    threads.insert(std::this_thread::get_id());
                }
                // fetch_sub returns the value before the subtraction, so exactly one task, the
                // last, sees 1 and fulfils the promise. Each task adds its thread id before it
                // counts down, so the set is complete by then.
                if (remaining.fetch_sub(1) == 1) allRan.set_value();
            });
        }
    }
    ASSERT_EQ(allRan.get_future().wait_for(kDeadline), std::future_status::ready);
    std::lock_guard<std::mutex> lock(mutex);
    // One thread for each queue could give up to 200 different ids; a shared pool stays within its
    // limit however many queues there are.
    EXPECT_LE(static_cast<int>(threads.size()), SerialQueue::maxThreadsForTest());
}

TEST(GuiThread, PostFromAnotherThreadRunsOnTheGuiThreadLater) {
    std::atomic<bool> ran{false};
    std::atomic<bool> onGuiThread{false};
    std::thread worker([&] {
        EXPECT_FALSE(GuiThread::isCurrent());
        GuiThread::post([&] {
            onGuiThread = GuiThread::isCurrent() &&
                          QThread::currentThread() == QCoreApplication::instance()->thread();
            // Set last, so that whoever sees this flag also sees the final value of onGuiThread.
            ran = true;
        });
    });
    // After the join the task has certainly been posted, yet it cannot have run, because this
    // thread has not turned its event loop since.
    worker.join();
    EXPECT_FALSE(ran) << "ran before the event loop turned";
    ASSERT_TRUE(processEventsUntil([&] { return ran.load(); }));
    EXPECT_TRUE(onGuiThread);
}

TEST(GuiThread, PostFromTheGuiThreadWaitsForTheNextTurn) {
    bool ran = false;
    GuiThread::post([&] { ran = true; });
    EXPECT_FALSE(ran);
    ASSERT_TRUE(processEventsUntil([&] { return ran; }));
}

TEST(GuiThread, TaskIsDroppedWhenItsGuardGoesFirst) {
    bool guardedRan = false;
    bool marker = false;
    auto* guard = new QObject();
    GuiThread::post(guard, [&] { guardedRan = true; });
    delete guard;
    // Posted after the guarded task, so once the marker has run, the guarded task's turn has
    // passed. Without it the test could not tell a dropped task from one that is merely late.
    GuiThread::post([&] { marker = true; });
    ASSERT_TRUE(processEventsUntil([&] { return marker; }));
    EXPECT_FALSE(guardedRan);
}

TEST(NotificationHub, NamesAreTheSystemsOwn) {
    // The names are compared exactly, and their first letters differ in case: this one starts with
    // a capital, the next two do not.
    EXPECT_EQ(NotificationHub::name(Notification::PreferencesChanged), "OmbrixPreferencesChanged");
    EXPECT_EQ(NotificationHub::name(Notification::RecentFilesChanged), "ombrixRecentFilesChanged");
    EXPECT_EQ(NotificationHub::name(Notification::SearchResultsDidChange),
              "ombrix.searchResults.didChange");
}

TEST(NotificationHub, PostOnTheGuiThreadReachesOnlyThatNamesObserversAtOnce) {
    NotificationHub& hub = NotificationHub::shared();
    QSignalSpy preferences(&hub, &NotificationHub::preferencesChanged);
    QSignalSpy recents(&hub, &NotificationHub::recentFilesChanged);
    QSignalSpy results(&hub, &NotificationHub::searchResultsDidChange);
    // This signal fires whichever notification is posted and carries it as its argument; the three
    // others each stand for one.
    QSignalSpy any(&hub, &NotificationHub::posted);

    NotificationHub::post(Notification::RecentFilesChanged);

    // No event loop turns between the post and these counts, so delivery has to happen inside the
    // post itself.
    EXPECT_EQ(preferences.count(), 0);
    EXPECT_EQ(recents.count(), 1);
    EXPECT_EQ(results.count(), 0);
    ASSERT_EQ(any.count(), 1);
    // The first index picks the emission, the second its argument.
    EXPECT_EQ(any.at(0).at(0).value<Notification>(), Notification::RecentFilesChanged);
}

TEST(NotificationHub, PostFromAnotherThreadIsDeliveredOnTheGuiThread) {
    bool onGuiThread = false;
    int calls = 0;
    // Serves as the connection's context and lives on the GUI thread. Declared after the variables
    // the lambda captures, it is destroyed before them and takes the connection with it.
    QObject receiver;
    QObject::connect(&NotificationHub::shared(), &NotificationHub::searchResultsDidChange,
                     &receiver, [&] {
                         ++calls;
                         onGuiThread = GuiThread::isCurrent();
                     });
    // The posting thread has ended before the event loop turns, so the delivery cannot depend on
    // it still running.
    std::thread([] { NotificationHub::post(Notification::SearchResultsDidChange); }).join();
    ASSERT_TRUE(processEventsUntil([&] { return calls > 0; }));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(onGuiThread);
}

TEST(Feedback, CallsTheActionInForceAndSettersHandBackThePreviousOne) {
    int firstBeeps = 0;
    int secondBeeps = 0;
    const Feedback::BeepAction original = Feedback::setBeep([&] { ++firstBeeps; });
    Feedback::beep();
    const Feedback::BeepAction replaced = Feedback::setBeep([&] { ++secondBeeps; });
    Feedback::beep();
    Feedback::beep();
    // Called directly, without being installed again. The first counter gets 1 from the first beep
    // and 1 from here; the second gets its 2 from the two beeps in between.
    replaced();  // the first action, handed back
    EXPECT_EQ(firstBeeps, 2);
    EXPECT_EQ(secondBeeps, 2);
    // The installed lambda refers to this test's local counters, so it must not stay in force
    // after the test.
    Feedback::setBeep(original);

    std::vector<QUrl> opened;
    const Feedback::OpenURLAction originalOpen = Feedback::setOpenURL([&](const QUrl& url) {
        opened.push_back(url);
        // The default under the test host answers true, so false can only have come from this
        // action.
        return false;
    });
    EXPECT_FALSE(Feedback::openURL(QUrl(QStringLiteral("mailto:support@example.com"))))
        << "the action's answer";
    // Put back before the assertions, since a failing ASSERT leaves the function at once.
    Feedback::setOpenURL(originalOpen);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].toString(), "mailto:support@example.com");

    std::vector<FileDialogRequest> asked;
    const Feedback::FileDialogAction originalDialog =
        Feedback::setFileDialog([&](const FileDialogRequest& request) {
            asked.push_back(request);
            return QStringList{QStringLiteral("/tmp/a.log"), QStringLiteral("/tmp/b.log")};
        });
    const QStringList chosen =
        Feedback::chooseFiles({.kind = FileDialogRequest::Kind::OpenFiles,
                               .message = QStringLiteral("Choose one or more log files")});
    Feedback::setFileDialog(originalDialog);
    EXPECT_EQ(chosen, (QStringList{"/tmp/a.log", "/tmp/b.log"}));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].message, "Choose one or more log files");
}

TEST(Feedback, AlertsAreWideEnoughForAnExplanationOfAFewShortSentences) {
    const std::unique_ptr<QMessageBox> box(Feedback::alertBoxForTest(
        {QStringLiteral("\u201capp.log\u201d could not be opened"),
         QStringLiteral("It may have been moved, renamed or deleted. It has been removed from "
                        "Open Recent."),
         {},
         nullptr}));
    // Showing the box lays it out; before that the label's width would not be the one a user sees.
    box->show();
    // Qt gives the labels inside a QMessageBox these object names, and they are the only handle on
    // them here.
    const auto* info = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(info, nullptr);
    // The label's own width limits the text, while the height is far more than needed, so the
    // result shows how tall the wrapped text becomes.
    const QRect wrapped = info->fontMetrics().boundingRect(QRect(0, 0, info->width(), 100000),
                                                           Qt::TextWordWrap, info->text());
    const int lines = wrapped.height() / info->fontMetrics().lineSpacing();
    EXPECT_LE(lines, 2) << "the explanation wraps over " << lines << " lines";
    // Making the box wider to save lines must not push it past the screen.
    EXPECT_LE(box->width(), box->screen()->availableGeometry().width());
}

// An alert's texts name files and quote what the file system or the engine said: never markup.
TEST(Feedback, AlertsShowTheirTextsAsWritten) {
    for (const QString& name : kMarkupNames) {
        SCOPED_TRACE(qPrintable(name));
        const AlertRequest request{
            QStringLiteral("\u201c") + name + QStringLiteral("\u201d could not be opened"),
            name + QStringLiteral(" is not there any more."),
            {},
            nullptr};
        const std::unique_ptr<QMessageBox> box(Feedback::alertBoxForTest(request));
        const auto* message = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        const auto* info = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        // Both labels are dereferenced below, so the test cannot go on without them.
        ASSERT_TRUE(message && info);
        EXPECT_EQ(shownText(*message).toStdString(), request.message.toStdString());
        EXPECT_EQ(shownText(*info).toStdString(), request.info.toStdString());
    }
}

TEST(Feedback, DefaultsNeverBlockUnderTheTestHost) {
    // Checked before anything else: outside the test host the defaults could open a modal dialog
    // and hang the run.
    ASSERT_TRUE(TestHost::isActive());
    // An empty action brings the default back into force, and the defaults are what this test is
    // about.
    Feedback::setAlert({});
    Feedback::setFileDialog({});
    Feedback::setBeep({});
    Feedback::setOpenURL({});

    // No button has the index -1, so it still stands here if the callback has not been called.
    int answer = -1;
    Feedback::alert({QStringLiteral("Export finished"),
                     QStringLiteral("3 lines written."),
                     {QStringLiteral("OK"), QStringLiteral("Show in File Manager")},
                     nullptr},
                    [&](int button) { answer = button; });
    // Index 0 is the first button in the request, "OK". No events are processed in between, so the
    // answer has to arrive during the call to alert.
    EXPECT_EQ(answer, 0) << "answered with the default button at once";
    // An empty list means that no file was chosen, so a caller sees the same as when the user
    // picks nothing.
    EXPECT_TRUE(Feedback::chooseFiles({.kind = FileDialogRequest::Kind::SaveFile}).isEmpty());
    Feedback::beep();
    EXPECT_TRUE(Feedback::openURL(QUrl(QStringLiteral("https://example.com"))))
        << "counts as opened";
}
