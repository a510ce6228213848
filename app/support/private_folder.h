#pragma once
// PrivateFolder: the per-user folder where the application keeps temporary and debug files, so
// that no other user can read them or plant a link where they are written. It is
// $XDG_RUNTIME_DIR when that is a real folder that only this user can reach, else a folder of our
// own, "ombrix-<uid>" in the temporary folder, made with mode 0700. Neither is accepted when it is
// a symbolic link, belongs to someone else or is open to group or others. Any thread.

#include <QString>

class PrivateFolder {
  public:
    PrivateFolder() = delete;

    // The folder's absolute path, making our own folder when needed; empty when no private
    // folder can be had. Looked up afresh on every call, so a folder removed meanwhile is made
    // again.
    static QString path();
};
