// Writing into folders that other users share: a file in a sticky folder is
// replaced where the kernel lets the writer replace it and refused, with the
// named reason, where it does not; a folder that another user made where the
// program makes or fills one (or a link in its place) is refused before
// anything is written into it. Other users are simulated by switching the
// test's own ids (it runs as root); the install and export run as the tool
// does, from copies of this program laid out as tools and hosts.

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
const QString kForeignFolder = QStringLiteral("The folder belongs to another user.");
const QString kForeignLink = QStringLiteral("The folder is a link that belongs to another user.");

bool chown(const QString& path, unsigned uid) {
  return ::lchown(QFile::encodeName(path).constData(), uid_t(uid), gid_t(uid)) == 0;
}
bool chmod(const QString& path, int mode) {
  return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

// A copy of this program at `path`.
QString copyProgram(const QString& path) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile::remove(path);
  return QFile::copy(QCoreApplication::applicationFilePath(), path) ? path : QString();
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

  // Another user's folder at `at`, open to all; or, with `asLink`, a link of
  // theirs at `at` to such a folder of theirs elsewhere.
  void plantForeign(const QString& at, bool asLink) {
    const QString folder = asLink ? path(QStringLiteral("theirs")) : at;
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(chown(folder, kOther));
    QVERIFY(chmod(folder, 0777));
    if (!asLink) return;
    QVERIFY(QFile::link(folder, at));
    QVERIFY(chown(at, kOther));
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

  // A folder on the way that another user made in a sticky folder, or a link
  // of theirs in its place, is not gone through: what is made below it
  // would be theirs to replace. Root's folders and the user's own are, and
  // so is another user's folder where no one else could have made it.
  void foldersOnTheWay_data() {
    QTest::addColumn<unsigned>("runner");
    QTest::addColumn<bool>("sticky");  // the folder it lies in
    QTest::addColumn<unsigned>("owner");
    QTest::addColumn<bool>("asLink");
    QTest::addColumn<QString>("reason");  // empty: made
    QTest::newRow("root: another user's folder") << 0u << true << kOther << false << kForeignFolder;
    QTest::newRow("root: another user's link") << 0u << true << kOther << true << kForeignLink;
    QTest::newRow("a user: another user's folder") << kUser << true << kOther << false << kForeignFolder;
    QTest::newRow("a user: another user's link") << kUser << true << kOther << true << kForeignLink;
    QTest::newRow("a user: root's folder") << kUser << true << 0u << false << QString();
    QTest::newRow("a user: the user's own folder") << kUser << true << kUser << false << QString();
    QTest::newRow("root: another user's folder, not in a shared folder")
        << 0u << false << kOther << false << QString();
  }
  void foldersOnTheWay() {
    QFETCH(unsigned, runner);
    QFETCH(bool, sticky);
    QFETCH(unsigned, owner);
    QFETCH(bool, asLink);
    QFETCH(QString, reason);
    ZTEST_NEEDS_ROOT("act as other users (chown, setresuid)");
    handTo(runner);
    const QString shared = path(QStringLiteral("shared"));
    makeShared(shared, 0);
    if (!sticky) QVERIFY(chmod(shared, 0755));
    const QString on = shared + QStringLiteral("/ZWebm");
    if (owner == kOther) {
      plantForeign(on, asLink);
    } else {
      QVERIFY(QDir().mkpath(on));
      QVERIFY(chown(on, owner) && chmod(on, 0777));
    }
    const QString deeper = on + QStringLiteral("/bin/platforms");
    QString error;
    bool made = false;
    {
      std::optional<ztest::AsUser> user;
      if (runner != 0) user.emplace(runner);
      QVERIFY(!user || user->active());
      made = zorvane::platform::makeFolders(deeper, &error);
    }
    QCOMPARE(error, reason);
    QCOMPARE(made, reason.isEmpty());
    QCOMPARE(QFileInfo(deeper).isDir(), reason.isEmpty());
    if (!reason.isEmpty()) QCOMPARE(ztest::snapshot(on).keys(), QStringList());
  }

  // The export into a shared folder and the install into a host that others
  // may write in: another user's folder (or a link of theirs) where the tool
  // goes is refused with that reason before anything is copied.
  void foreignToolFolder_data() {
    QTest::addColumn<QString>("tool");  // "export" or "install"
    QTest::addColumn<bool>("asLink");
    QTest::addColumn<unsigned>("runner");
    for (const char* tool : {"export", "install"})
      for (const bool asLink : {false, true})
        for (const unsigned runner : {0u, kUser})
          QTest::newRow(qPrintable(
              QStringLiteral("%1: another user's %2, as %3")
                  .arg(QLatin1String(tool), asLink ? "link" : "folder", runner ? "a user" : "root")))
              << QString::fromLatin1(tool) << asLink << runner;
  }
  void foreignToolFolder() {
    QFETCH(QString, tool);
    QFETCH(bool, asLink);
    QFETCH(unsigned, runner);
    ZTEST_NEEDS_ROOT("act as other users (chown, setresuid)");
    const bool exporting = tool == QLatin1String("export");
    const QString host = path(QStringLiteral("Zorvane"));
    const QString solo = path(QStringLiteral("solo"));
    ztest::FakeHost fake(host, QStringLiteral(QT_VERSION_STR));
    QString exe;
    if (exporting) {
      exe = copyProgram(host + QStringLiteral("/bin/ZWebm"));
      ztest::touch(host + QStringLiteral("/ZWebm/ZWebm.json"), "host settings");
      ztest::touch(host + QStringLiteral("/ZWebm/a.webm"), "a");
    } else {
      copyProgram(solo + QStringLiteral("/ZWebm"));
      exe = copyProgram(solo + QStringLiteral("/bin/ZWebm"));
      ztest::touch(solo + QStringLiteral("/ZWebm.json"), "solo settings");
      ztest::touch(solo + QStringLiteral("/a.webm"), "a");
    }
    QVERIFY(!exe.isEmpty());
    handTo(runner);
    // The export goes into a shared folder; the host is one that others may
    // write in too.
    const QString shared = exporting ? path(QStringLiteral("shared")) : host;
    makeShared(shared, exporting ? 0 : runner);
    const QString planted = shared + QStringLiteral("/ZWebm");
    plantForeign(planted, asLink);
    const auto hostBefore = ztest::snapshot(host);
    const auto soloBefore = ztest::snapshot(solo);
    const auto sharedBefore = ztest::snapshot(shared);
    QString error;
    bool ok = false;
    {
      std::optional<ztest::AsUser> user;
      if (runner != 0) user.emplace(runner);
      QVERIFY(!user || user->active());
      ok = exporting ? detail::exportToolFor(exe, shared, &error) : detail::installIntoFor(exe, host, &error);
    }
    QVERIFY(!ok);
    QCOMPARE(error, QStringLiteral("The target folder cannot be used:\n%1\n%2")
                        .arg(QDir::toNativeSeparators(planted), asLink ? kForeignLink : kForeignFolder));
    QCOMPARE(ztest::snapshot(host), hostBefore);
    QCOMPARE(ztest::snapshot(solo), soloBefore);
    QCOMPARE(ztest::snapshot(shared), sharedBefore);
    QCOMPARE(ztest::snapshot(planted).keys(), QStringList());
  }
};

QTEST_GUILESS_MAIN(TestShared)
#include "tst_shared.moc"
