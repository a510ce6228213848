/*
 * Checks which folder PrivateFolder::path() chooses, using real folders, links and permission bits
 * on disk. The fixture points TMPDIR at a fresh temporary folder and unsets XDG_RUNTIME_DIR, so
 * the fallback folder lands where the test can inspect it. Each test then arranges the runtime
 * folder or the fallback before it calls path(), which must follow the environment as it stands at
 * that call.
 */
#include "app/support/private_folder.h"

#include "tests/app/scoped_environment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class PrivateFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.isValid());
        env_.set("TMPDIR", tmp_.path().toLocal8Bit());
        env_.set("XDG_RUNTIME_DIR", std::nullopt);
    }

    QString ownFolder() const {
        // Has to match the name path() builds from the effective user id, since the tests look for
        // the folder and plant things under that name.
        return tmp_.filePath(QStringLiteral("ombrix-%1").arg(::geteuid()));
    }

    QString makeFolder(const QString& name, mode_t mode) const {
        const QString folder = tmp_.filePath(name);
        EXPECT_EQ(::mkdir(QFile::encodeName(folder).constData(), mode), 0);
        EXPECT_EQ(::chmod(QFile::encodeName(folder).constData(), mode), 0);  // past the umask
        return folder;
    }

    static mode_t modeOf(const QString& path) {
        struct stat status {};
        // lstat reads the entry itself, so a link is not mistaken for its target. The mask below
        // drops the file type and keeps the permission, set-id and sticky bits.
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0);
        return status.st_mode & 07777;
    }

    // Declared before env_, so it is destroyed after it and the folder outlives the environment
    // settings that name it.
    QTemporaryDir tmp_;
    ScopedEnvironment env_;
};

}  // namespace

TEST_F(PrivateFolderTest, UsesTheRuntimeFolderWhenOnlyWeCanReachIt) {
    const QString runtime = makeFolder(QStringLiteral("runtime"), 0700);
    env_.set("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    EXPECT_EQ(PrivateFolder::path(), runtime);
    // Choosing the runtime folder must not create the fallback as a side effect.
    EXPECT_FALSE(QFileInfo::exists(ownFolder()));
}

TEST_F(PrivateFolderTest, MakesItsOwnFolderWhenTheRuntimeFolderWillNotDo) {
    const QString open = makeFolder(QStringLiteral("open"), 0755);
    // The target itself is private at 0700, so the link is the only reason to turn that case down.
    const QString target = makeFolder(QStringLiteral("target"), 0700);
    const QString link = tmp_.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(target, link));
    const struct {
        const char* name;
        std::optional<QByteArray> runtime;
    } cases[] = {
        {"unset", std::nullopt},
        {"empty", QByteArray()},
        {"relative", QByteArray("runtime")},
        {"missing", tmp_.filePath(QStringLiteral("missing")).toLocal8Bit()},
        {"open to others", open.toLocal8Bit()},
        {"a symbolic link", link.toLocal8Bit()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env_.set("XDG_RUNTIME_DIR", c.runtime);
        EXPECT_EQ(PrivateFolder::path(), ownFolder());
        // The first case creates the folder and the later ones find it there, so an existing
        // private folder must be accepted too.
        EXPECT_EQ(modeOf(ownFolder()), 0700u);
    }
}

TEST_F(PrivateFolderTest, RefusesAnOwnFolderThatIsNotPrivate) {
    const QString elsewhere = makeFolder(QStringLiteral("elsewhere"), 0700);
    ASSERT_TRUE(QFile::link(elsewhere, ownFolder()));
    // With the runtime folder unset and the fallback refused there is no third choice, so the path
    // is empty and callers must expect that.
    EXPECT_EQ(PrivateFolder::path(), QString()) << "a planted link";
    // Removes only the link, which frees the name for the real folder made next.
    ASSERT_TRUE(QFile::remove(ownFolder()));

    makeFolder(QFileInfo(ownFolder()).fileName(), 0777);
    EXPECT_EQ(PrivateFolder::path(), QString()) << "open to others";
}
