#pragma once
// Helpers of the GUI tests: a private settings file per test, a private folder for fixtures, and
// stand-ins for Feedback's alerts and beeps that record what the code asked for.

#include "app/support/feedback.h"
#include "app/support/preferences.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <vector>

// Processes Qt events until `done` holds, for at most `seconds`; whether it came to hold.
inline bool processEventsUntil(const std::function<bool()>& done, int seconds = 20) {
    QDeadlineTimer deadline(seconds * 1000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Makes `window` the active window, as a click on it would; whether it became so.
inline bool makeActive(QWidget* window) {
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    return processEventsUntil([window] { return QApplication::activeWindow() == window; });
}

// File names that Qt reads as markup wherever it is let: HTML in a tooltip, a label or an alert, a
// shortcut letter in a menu item or a button.
inline const QStringList kMarkupNames{
    QStringLiteral("<b>bold.log"),
    QStringLiteral("a&lt;b.log"),
    QStringLiteral("r&d.log"),
    QStringLiteral("<img src=\"x.png\">.log"),
};

// What Qt shows of `text` where it takes text that may be rich (Qt::mightBeRichText) for HTML, as
// tooltips and labels do: the text itself, or what its HTML reads.
inline QString shownAsRichOrPlain(const QString& text, bool rich) {
    if (!rich) return text;
    QTextDocument html;
    html.setHtml(text);
    return html.toPlainText();
}
inline QString shownAsRichOrPlain(const QString& text) {
    return shownAsRichOrPlain(text, Qt::mightBeRichText(text));
}

// What a label shows.
inline QString shownText(const QLabel& label) {
    const Qt::TextFormat format = label.textFormat();
    return shownAsRichOrPlain(
        label.text(),
        format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(label.text())));
}

// What a menu item or a button shows of its title: "&&" is one "&"; any other "&" marks the
// next letter as a shortcut and is not shown itself.
inline QString shownTitle(const QString& title) {
    QString shown;
    for (qsizetype i = 0; i < title.size(); ++i) {
        if (title[i] == u'&' && i + 1 < title.size()) ++i;
        shown += title[i];
    }
    return shown;
}

// Writes `contents` into a new file whose name is exactly the bytes `path` (QFile would take the
// name as text); whether it could.
inline bool writeFileNamedByBytes(const QByteArray& path, const QByteArray& contents = {}) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written =
        ::write(fd, contents.constData(), size_t(contents.size())) == ssize_t(contents.size());
    ::close(fd);
    return written;
}

// Gives each test its own empty settings file in its own temporary folder.
class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        Preferences::useFileForTest(path(QStringLiteral("settings.ini")));
    }

    QString path(const QString& name) const { return dir_.filePath(name); }

    // Points the store at an INI file with exactly this text, as if a person had written it.
    void useIni(const QByteArray& text) {
        const QString file = path(QStringLiteral("hand-%1.ini").arg(++files_));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text);
        out.close();
        Preferences::useFileForTest(file);
    }

    // Writes the settings out and reads them back from a copy of the file, so that values come
    // back in the types the file gives, not as they were kept in memory.
    void reopenFromDisk() {
        Preferences::store().sync();
        const QString copy = path(QStringLiteral("copy-%1.ini").arg(++files_));
        ASSERT_TRUE(QFile::copy(Preferences::store().fileName(), copy));
        Preferences::useFileForTest(copy);
    }

    // A file with `bytes` in the test's folder; returns its path.
    QString writeFile(const QString& name, const QByteArray& bytes) const {
        const QString file = path(name);
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly)) << qPrintable(file);
        out.write(bytes);
        return file;
    }

    QTemporaryDir dir_;

  private:
    int files_ = 0;
};

// Records every alert instead of showing it and answers with `answer`; restores the previous
// action when it goes.
class RecordedAlerts {
  public:
    explicit RecordedAlerts(int answer = 0)
        : previous_(Feedback::setAlert(
              [this, answer](const AlertRequest& request, const Feedback::AlertDone& done) {
                  requests.push_back(request);
                  if (done) done(answer);
              })) {}
    ~RecordedAlerts() { Feedback::setAlert(previous_); }
    RecordedAlerts(const RecordedAlerts&) = delete;
    RecordedAlerts& operator=(const RecordedAlerts&) = delete;

    std::vector<AlertRequest> requests;

  private:
    Feedback::AlertAction previous_;
};

// Counts beeps instead of sounding them; restores the previous action when it goes.
class RecordedBeeps {
  public:
    RecordedBeeps() : previous_(Feedback::setBeep([this] { ++count; })) {}
    ~RecordedBeeps() { Feedback::setBeep(previous_); }
    RecordedBeeps(const RecordedBeeps&) = delete;
    RecordedBeeps& operator=(const RecordedBeeps&) = delete;

    int count = 0;

  private:
    Feedback::BeepAction previous_;
};
