// The floor of the application benchmark: the least a Qt program does to show the first lines of
// a log, started the same way as Ombrix. It opens a window of the document window's size with a
// plain text view of the file's first 64 KiB and, like Ombrix with OMBRIX_PAINT_PROBE=1, writes
// "ombrix-probe: painted " and the path on standard error once the text is painted.

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QMainWindow>
#include <QPlainTextEdit>

#include <cstdio>

namespace {

class PaintReport : public QObject {
  public:
    PaintReport(QByteArray path, QObject* parent) : QObject(parent), path_(std::move(path)) {}

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !reported_) {
            reported_ = true;
            QMetaObject::invokeMethod(
                qApp,
                [path = path_] {
                    std::fprintf(stderr, "ombrix-probe: painted %s\n", path.constData());
                    std::fflush(stderr);
                },
                Qt::QueuedConnection);
        }
        return false;
    }

  private:
    QByteArray path_;
    bool reported_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) return 1;
    QMainWindow window;
    auto* text = new QPlainTextEdit(QString::fromUtf8(file.read(64 * 1024)), &window);
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->viewport()->installEventFilter(new PaintReport(argv[1], &app));
    window.setCentralWidget(text);
    window.resize(1150, 780);
    window.show();
    return app.exec();
}
