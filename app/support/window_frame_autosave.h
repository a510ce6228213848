#pragma once
// WindowFrameAutosave: keeps a top-level window's frame (position and size) in the settings under
// a name, as "OmbrixDiffWindow" or "OmbrixDocumentWindow", so that the next window of that kind
// opens where the last one was. attach() restores the stored frame and from then on stores the
// frame again whenever the shown window moves or is resized, and when it closes; a window that
// is not shown or is in full screen stores nothing. The frame is kept
// in Preferences::store() under the name itself, in the form QWidget::saveGeometry() gives; a
// missing or unreadable value restores nothing. GUI thread only.

#include <QString>

class QWidget;

class WindowFrameAutosave {
  public:
    WindowFrameAutosave() = delete;

    // Restores the frame stored under `name` onto `window` and keeps storing it from now on.
    // Returns whether a stored frame was restored. Call once per window, after its initial size
    // is set, so that setting up does not overwrite the frame of the last window.
    static bool attach(QWidget* window, const QString& name);

    // Stops storing the window's frame; the frame stored last stays.
    static void detach(QWidget* window);

    // Stores the window's current frame under `name` now.
    static void save(const QWidget* window, const QString& name);
    // Restores the frame stored under `name`; whether there was one that could be applied.
    static bool restore(QWidget* window, const QString& name);

    // Moves the window so that its frame is centred on the screen's available area.
    static void centerOnScreen(QWidget* window);
};
