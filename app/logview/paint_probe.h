#pragma once
// PaintProbe: lets a benchmark time a launch, or the opening of a file, to the first lines on
// screen. When the environment variable OMBRIX_PAINT_PROBE is "1", every log view that paints
// lines of a file for the first time reports it on standard error, as "ombrix-probe: painted "
// and the file's path, once that paint is done. Nothing is watched otherwise. GUI thread only.

#include <QObject>

class PaintProbe : public QObject {
    Q_OBJECT

  public:
    static constexpr const char* kVariable = "OMBRIX_PAINT_PROBE";

    // Watches every paint of the application when the variable asks for it.
    static void installIfAsked();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    using QObject::QObject;
};
