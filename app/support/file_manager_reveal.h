#pragma once
// FileManagerReveal: shows a file in the desktop's file manager. It asks the file manager to open a
// window with the file selected (the freedesktop FileManager1 call on the session bus); when no
// file manager answers, it opens the file's folder instead; when that fails too, it says so in an
// alert rather than fail silently. GUI thread only; it never blocks: the answer of the bus comes
// back on a later turn of the event loop.

#include <QString>

#include <functional>

class FileManagerReveal {
  public:
    FileManagerReveal() = delete;

    // What reaches the desktop, replaceable for tests.
    struct Desktop {
        // Asks the file manager to show `path` selected; `answered` gets whether it did (false:
        // no session bus, no such service, or an error). May call `answered` before returning.
        std::function<void(const QString& path, std::function<void(bool)> answered)> showItem;
        // Opens `folder` in whatever the desktop opens folders with; whether something took it.
        std::function<bool(const QString& folder)> openFolder;
    };

    // The session bus and the desktop's URL handler.
    static Desktop systemDesktop();

    static void reveal(const QString& path, const Desktop& desktop = systemDesktop());
};
