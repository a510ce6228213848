#pragma once
// The hop onto the GUI thread: work handed over by engine threads and serial queues runs there, on
// a later turn of the event loop. Thread-safe.

#include <functional>

class QObject;

class GuiThread {
  public:
    // Queues `task` on the GUI thread, also when called from the GUI thread itself (it never runs
    // before post() returns). Dropped when there is no application object.
    static void post(std::function<void()> task);

    // As post(task), but dropped when `guard` (an object of the GUI thread, usually a window) is
    // destroyed before the task runs.
    static void post(QObject* guard, std::function<void()> task);

    // Whether the caller runs on the GUI thread (false when there is no application object).
    static bool isCurrent();
};
