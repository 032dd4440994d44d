// Writing into folders that other users share: a file in a sticky folder is
// replaced where the kernel lets the writer replace it and refused, with the
// named reason, where it does not. Other users are simulated by switching
// the test's own ids (it runs as root).

#include "tests/support/FakeHost.h"
#include "tests/support/Tools.h"
#include "toolkit/base/FileWrite.h"
#include "toolkit/base/Platform.h"
#include "toolkit/core/Localize.h"
#include "toolkit/core/ToolInfo.h"
#include "toolkit/runtime/Install.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <optional>

using namespace ztool;

namespace {

// The user who writes (when the writer is not root) and another user.
constexpr unsigned kUser = 4242;
constexpr unsigned kOther = 4243;

const QString kForeignFile = QStringLiteral("The file belongs to another user in a shared folder.");

bool chown(const QString& path, unsigned uid) {
  return ::lchown(QFile::encodeName(path).constData(), uid_t(uid), gid_t(uid)) == 0;
}
bool chmod(const QString& path, int mode) {
  return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

// The temporary files of the write module below `dir`.
QStringList parts(const QString& dir) {
  QStringList list;
  for (const QString& rel : ztest::snapshot(dir).keys())
    if (rel.endsWith(QLatin1String(".part"))) list.append(rel);
  return list;
}

}  // namespace

class TestShared : public QObject {
  Q_OBJECT

  std::unique_ptr<ztest::PrivateEnv> env_;
  QString tmp_;

  QString path(const QString& rel) const { return tmp_ + QLatin1Char('/') + rel; }

  // Lets the users reach the test's folder, and gives it to `runner`.
  void handTo(unsigned runner) {
    for (const QString& at : {env_->path(), tmp_}) QVERIFY(chmod(at, 0755));
    QVERIFY(ztest::chownTree(tmp_, runner));
  }

  // A sticky folder open to all at `at`, owned by `owner`.
  void makeShared(const QString& at, unsigned owner) {
    QVERIFY(QDir().mkpath(at));
    QVERIFY(chown(at, owner));
    QVERIFY(chmod(at, 01777));
  }

 private Q_SLOTS:
  void init() {
    g_lang = 1;
    setToolInfo(ztest::zwebmInfo());
    env_ = std::make_unique<ztest::PrivateEnv>();
    tmp_ = env_->path() + QStringLiteral("/work");
    QDir().mkpath(tmp_);
  }
  void cleanup() { env_.reset(); }

  // In a sticky folder a file may be replaced by its owner, by the folder's
  // owner and by root, however open the file's mode; anyone else is refused
  // before anything is written, for that reason.
  void stickyFolderRule_data() {
    QTest::addColumn<unsigned>("writer");
    QTest::addColumn<unsigned>("folderOwner");
    QTest::addColumn<unsigned>("fileOwner");
    QTest::addColumn<QString>("reason");  // empty: written
    QTest::newRow("the user's own shared folder, root's file") << kUser << kUser << 0u << QString();
    QTest::newRow("another user's shared folder, the user's file") << kUser << kOther << kUser << QString();
    QTest::newRow("root's shared folder, root's file") << kUser << 0u << 0u << kForeignFile;
    QTest::newRow("root's shared folder, another user's file") << kUser << 0u << kOther << kForeignFile;
    QTest::newRow("another user's shared folder, their file") << kUser << kOther << kOther << kForeignFile;
    QTest::newRow("root, another user's shared folder, a third user's file")
        << 0u << kOther << kUser << QString();
  }
  void stickyFolderRule() {
    QFETCH(unsigned, writer);
    QFETCH(unsigned, folderOwner);
    QFETCH(unsigned, fileOwner);
    QFETCH(QString, reason);
    ZTEST_NEEDS_ROOT("act as other users (chown, setresuid)");
    const QString source = ztest::touch(path(QStringLiteral("mine/result.webm")), "moved");
    handTo(writer);
    const QString shared = path(QStringLiteral("shared"));
    makeShared(shared, folderOwner);
    const QString written = ztest::touch(shared + QStringLiteral("/written.json"), "old");
    const QString moved = ztest::touch(shared + QStringLiteral("/moved.webm"), "old");
    for (const QString& file : {written, moved}) QVERIFY(chown(file, fileOwner) && chmod(file, 0666));
    QString writeError, moveError;
    bool wrote = false, moveDone = false;
    {
      std::optional<ztest::AsUser> user;
      if (writer != 0) user.emplace(writer);
      QVERIFY(!user || user->active());
      wrote = zorvane::platform::writeFile(written, "new", &writeError);
      moveDone = zorvane::platform::moveFile(source, moved, &moveError);
    }
    QCOMPARE(writeError, reason);
    QCOMPARE(moveError, reason);
    QCOMPARE(wrote, reason.isEmpty());
    QCOMPARE(moveDone, reason.isEmpty());
    QCOMPARE(ztest::bytesOf(written), reason.isEmpty() ? QByteArray("new") : QByteArray("old"));
    QCOMPARE(ztest::bytesOf(moved), reason.isEmpty() ? QByteArray("moved") : QByteArray("old"));
    QCOMPARE(QFileInfo::exists(source), !reason.isEmpty());
    QCOMPARE(parts(tmp_), QStringList());
  }
};

QTEST_GUILESS_MAIN(TestShared)
#include "tst_shared.moc"
