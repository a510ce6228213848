#pragma once
// The process-wide test-host flag. Every test executable sets it before it makes any application
// object. Under the test host the application starts no updater, restores no session and opens no
// untitled window, and the default actions of Feedback never block (no modal alert, no file dialog,
// no beep, no URL opened). Thread-safe.

class TestHost {
  public:
    static bool isActive();
    static void setActive(bool active);
};
