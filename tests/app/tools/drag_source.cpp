// The drag source of the tests of drops: a small window at the top left of the screen that, when
// the pointer is pressed on it, drags the files named on its command line with the platform's own
// drag and drop. It writes "pressed" when the drag starts, "accepted" when a window under the
// pointer says it would take the files, and "ended <action>" when the drag is over, each on a
// line of its standard output.

#include <QApplication>
#include <QDrag>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

class DragSource : public QWidget {
  public:
    explicit DragSource(QList<QUrl> urls) : urls_(std::move(urls)) {
        setWindowTitle(QStringLiteral("drag source"));
        setGeometry(0, 0, 60, 60);
    }

  protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* drag = new QDrag(this);
        auto* mime = new QMimeData;
        mime->setUrls(urls_);
        drag->setMimeData(mime);
        QObject::connect(drag, &QDrag::actionChanged, this, [](Qt::DropAction action) {
            if (action == Qt::CopyAction) say("accepted");
        });
        say("pressed");
        const Qt::DropAction result = drag->exec(Qt::CopyAction);
        say(result == Qt::CopyAction ? "ended copy" : "ended none");
    }

  private:
    QList<QUrl> urls_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QList<QUrl> urls;
    for (int i = 1; i < argc; ++i) {
        urls.append(
            QUrl::fromLocalFile(QFileInfo(QString::fromLocal8Bit(argv[i])).absoluteFilePath()));
    }
    DragSource source(urls);
    source.show();
    return app.exec();
}
