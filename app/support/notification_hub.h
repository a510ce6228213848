#pragma once
// The application's notification hub: one Qt signal per notification name. Writers post after they
// changed something; windows connect to the signal they care about. Observers always run on the GUI
// thread: a post from another thread is handed over to it. post() is thread-safe; connect on the
// GUI thread.

#include <QObject>
#include <QString>

enum class Notification {
    PreferencesChanged,      // "OmbrixPreferencesChanged": a writer changed a setting
    RecentFilesChanged,      // "ombrixRecentFilesChanged": the recent-files list changed
    SearchResultsDidChange,  // "ombrix.searchResults.didChange": the search result sets changed
};

class NotificationHub : public QObject {
    Q_OBJECT

  public:
    static NotificationHub& shared();

    // The notification's name as the rest of the system knows it.
    static QString name(Notification notification);

    // Emits the notification's signal, then posted(). Synchronous on the GUI thread: every observer
    // has run when post() returns there.
    static void post(Notification notification);

  signals:
    void preferencesChanged();
    void recentFilesChanged();
    void searchResultsDidChange();
    // Every post, after the notification's own signal.
    void posted(Notification notification);

  private:
    NotificationHub() = default;
    void emitNow(Notification notification);
};
