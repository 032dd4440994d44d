// Every writer of the program against what others leave where it writes: a
// full disk, a dangling link, another user's link or hard link in a shared
// sticky folder, files of a similar name beside the target, a folder name or
// a link's target name that is not valid UTF-8, a write-protected target, a
// file system that cannot change modes, and another user who tries to read
// the new content while it is written. Whatever happens, the old target and
// the others' files stay as they were, a refused write says so, and no
// temporary file is left.

#include "media/WebmEncode.h"
#include "tests/media/FakeSource.h"
#include "tests/support/BoxAnswerer.h"
#include "tests/support/FakeHost.h"
#include "tests/support/Tools.h"
#include "toolkit/base/FileWrite.h"
#include "toolkit/base/RegistryHelper.h"
#include "toolkit/core/Localize.h"
#include "toolkit/core/ToolInfo.h"
#include "toolkit/runtime/Install.h"
#include "toolkit/runtime/Move.h"
#include "toolkit/runtime/ToolRuntime.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

using namespace ztool;

namespace {

const QByteArray kOld = R"({"lang":"en","userKey":42})";

// A writer: `prepare` lays out what it needs below `base` (its sources live
// in `sources`, outside the folder that is written) and returns the file it
// writes; `run` makes it write and tells whether it reports success.
struct Writer {
  std::function<QString(const QString& base, const QString& sources)> prepare;
  std::function<bool(const QString& base, const QString& sources)> run;
};

QString exeIn(const QString& root) {
  const QString exe = root + QStringLiteral("/bin/ZWebm");
  ztest::touch(root + QStringLiteral("/ZWebm"), "root program");
  ztest::touch(exe, "program");
  return exe;
}

// A tool inside a host at `host` (root/bin/ZWebm beside the host's program).
QString toolInHost(const QString& host) {
  ztest::FakeHost fake(host, QStringLiteral(QT_VERSION_STR));
  const QString exe = host + QStringLiteral("/bin/ZWebm");
  QFile::remove(exe);
  QFile::copy(QCoreApplication::applicationFilePath(), exe);
  ztest::touch(host + QStringLiteral("/ZWebm/ZWebm.json"), "host settings");
  return exe;
}

QMap<QString, Writer> writers() {
  QMap<QString, Writer> w;
  w.insert(QStringLiteral("settings"),
           {[](const QString& base, const QString&) -> QString {
              return detail::settingsPathFor(QFileInfo(exeIn(base + QStringLiteral("/tool"))).absolutePath());
            },
            [](const QString& base, const QString&) {
              ToolRuntime runtime(ztest::zwebmInfo(), base + QStringLiteral("/tool/bin/ZWebm"));
              runtime.lang = 2;
              ztest::Answerer answers;
              return runtime.saveSettings();
            }});
  w.insert(QStringLiteral("registry store"),
           {[](const QString& base, const QString&) -> QString {
              qputenv("XDG_CONFIG_HOME", QFile::encodeName(base + QStringLiteral("/config")));
              const QString file = base + QStringLiteral("/config/Zorvane/registry/CurrentUser.json");
              QDir().mkpath(QFileInfo(file).absolutePath());
              return file;
            },
            [](const QString&, const QString&) {
              return zorvane::registry::setString(QStringLiteral("Software\\Test"), QStringLiteral("v"),
                                                  QStringLiteral("new"));
            }});
  w.insert(QStringLiteral("move record"),
           {[](const QString& base, const QString&) -> QString {
              QDir().mkpath(base + QStringLiteral("/own"));
              return base + QStringLiteral("/own/") + QLatin1String(detail::kMoveRecord);
            },
            [](const QString& base, const QString&) {
              return detail::recordOldFolder(base + QStringLiteral("/own"), QStringLiteral("/old/root"));
            }});
  w.insert(QStringLiteral("merged data file"),
           {[](const QString& base, const QString& sources) -> QString {
              ztest::touch(sources + QStringLiteral("/data/list.json"), R"({"items":[{"name":"b"}]})");
              QDir().mkpath(base + QStringLiteral("/data"));
              return base + QStringLiteral("/data/list.json");
            },
            [](const QString& base, const QString& sources) {
              ToolInfo info = ztest::zwebmInfo();
              info.mergeSpecs = {QStringLiteral("list.json:items")};
              setToolInfo(info);
              TreeStats stats;
              transferTree(sources + QStringLiteral("/data"), base + QStringLiteral("/data"), false, stats,
                           {});
              setToolInfo(ztest::zwebmInfo());
              return stats.failed.isEmpty() && stats.merged == 1;
            }});
  w.insert(QStringLiteral("result save"),
           {[](const QString& base, const QString& sources) -> QString {
              ztest::touch(sources + QStringLiteral("/result.webm"), QByteArray(20000, 'r'));
              QDir().mkpath(base + QStringLiteral("/videos"));
              return base + QStringLiteral("/videos/out.webm");
            },
            [](const QString& base, const QString& sources) {
              return zorvane::platform::copyFile(sources + QStringLiteral("/result.webm"),
                                                 base + QStringLiteral("/videos/out.webm"), nullptr);
            }});
  w.insert(QStringLiteral("first save"),
           {[](const QString& base, const QString& sources) -> QString {
              // The result lies in a folder of the writer's own, as the menu's does.
              ztest::touch(sources + QStringLiteral("/private/first.webm"), QByteArray(20000, 'f'));
              QFile::setPermissions(sources + QStringLiteral("/private"),
                                    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
              QDir().mkpath(base + QStringLiteral("/videos"));
              return base + QStringLiteral("/videos/first.webm");
            },
            [](const QString& base, const QString& sources) {
              return zorvane::platform::moveFile(sources + QStringLiteral("/private/first.webm"),
                                                 base + QStringLiteral("/videos/first.webm"), nullptr);
            }});
  w.insert(QStringLiteral("conversion"),
           {[](const QString& base, const QString&) -> QString {
              QDir().mkpath(base + QStringLiteral("/videos"));
              return base + QStringLiteral("/videos/converted.webm");
            },
            [](const QString& base, const QString&) {
              const std::atomic<bool> noCancel{false};
              return zwebm::convertSource(std::make_unique<ztest::FakeSource>(32, 32, 30, 1, 2),
                                          base + QStringLiteral("/videos/converted.webm"), {}, {}, noCancel)
                  .ok;
            }});
  w.insert(QStringLiteral("install: program swap"),
           {[](const QString& base, const QString& sources) -> QString {
              const QString solo = sources + QStringLiteral("/solo");
              QDir().mkpath(solo + QStringLiteral("/bin"));
              QFile::copy(QCoreApplication::applicationFilePath(), solo + QStringLiteral("/bin/ZWebm"));
              QFile::copy(QCoreApplication::applicationFilePath(), solo + QStringLiteral("/ZWebm"));
              ztest::FakeHost fake(base + QStringLiteral("/host"), QStringLiteral(QT_VERSION_STR));
              return base + QStringLiteral("/host/bin/ZWebm");
            },
            [](const QString& base, const QString& sources) {
              return detail::copyProgramFor(sources + QStringLiteral("/solo/bin/ZWebm"),
                                            base + QStringLiteral("/host"), nullptr);
            }});
  w.insert(QStringLiteral("export"), {[](const QString& base, const QString& sources) -> QString {
                                        toolInHost(sources + QStringLiteral("/host"));
                                        QDir().mkpath(base + QStringLiteral("/out/ZWebm/bin"));
                                        return base + QStringLiteral("/out/ZWebm/bin/ZWebm");
                                      },
                                      [](const QString& base, const QString& sources) {
                                        return detail::exportToolFor(
                                            sources + QStringLiteral("/host/bin/ZWebm"),
                                            base + QStringLiteral("/out"), nullptr);
                                      }});
  return w;
}

// This program's temporary files below `dir`, of any user.
QStringList ownParts(const QString& dir) {
  QStringList list;
  const QString mark = QString::fromLatin1(zorvane::platform::ownPartMark());
  const QString machine = mark.left(mark.indexOf(QLatin1Char('u')) + 1);
  for (const QString& rel : ztest::snapshot(dir).keys())
    if (rel.contains(machine)) list.append(rel);
  return list;
}

// The permission bits of the file at `path`, -1 when there is none.
int modeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The bytes of the file named by `path` exactly, or "<missing>".
QByteArray rawBytes(const QByteArray& path) {
  QFile f;
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || !f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return "<missing>";
  return f.readAll();
}

// Another user, who must not read what the writers write in private.
constexpr unsigned kOtherUser = 4243;
// The user who owns the write-protected file and the foreign hard link.
constexpr unsigned kUser = 4242;

// What the probe below saw while a write ran.
struct ProbeLog {
  int steps = 0;             // temporary files another user tried to open
  QStringList readable;      // those that opened
  QStringList folderClosed;  // those whose folder that user could not even reach
  int refuseModeChange = 0;  // the errno mode changes fail with; 0: none
};
ProbeLog g_probe;

// Tries, as another user, to open the temporary file as soon as it exists;
// refuses mode changes when asked to.
int probeWrite(zorvane::platform::WriteStep step, const QByteArray& file) {
  using zorvane::platform::WriteStep;
  if (step == WriteStep::ModeChange) return g_probe.refuseModeChange;
  if (step != WriteStep::Created) return 0;
  const QString name = QFile::decodeName(file);
  ztest::AsUser other(kOtherUser);
  const QByteArray folder = file.left(file.lastIndexOf('/'));
  const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    g_probe.folderClosed.append(name);
    return 0;
  }
  ::close(dir);
  ++g_probe.steps;
  const int fd = ::open(file.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    g_probe.readable.append(name);
    ::close(fd);
  }
  return 0;
}

void age(const QString& file) {
  QFile f(file);
  if (f.open(QIODevice::ReadWrite))
    f.setFileTime(QDateTime::currentDateTime().addSecs(-7200), QFileDevice::FileModificationTime);
}

// Stops a program swap on a file system without hard links between its two
// renames, as a kill would.
int stopAfterAside(zorvane::platform::WriteStep step, const QByteArray&) {
  using zorvane::platform::WriteStep;
  if (step == WriteStep::Link) return EPERM;  // what exFAT answers
  if (step == WriteStep::Aside) ::raise(SIGKILL);
  return 0;
}

// Stops a program swap just before the new file goes in.
int stopBeforePlacing(zorvane::platform::WriteStep step, const QByteArray&) {
  if (step == zorvane::platform::WriteStep::Placing) ::raise(SIGKILL);
  return 0;
}

// The columns "writer" and "situation" and one row "writer: situation" for
// each writer and situation, but those named in `without`.
void addWriterRows(std::initializer_list<const char*> situations, const QStringList& without = {}) {
  QTest::addColumn<QString>("writer");
  QTest::addColumn<QString>("situation");
  for (const QString& writer : writers().keys())
    for (const char* situation : situations) {
      const QString row = writer + QStringLiteral(": ") + QLatin1String(situation);
      if (!without.contains(row)) QTest::newRow(qPrintable(row)) << writer << QString::fromLatin1(situation);
    }
}

}  // namespace

class TestWriters : public QObject {
  Q_OBJECT

  std::unique_ptr<ztest::PrivateEnv> env_;
  QString tmp_;

 private Q_SLOTS:
  void init() {
    env_ = std::make_unique<ztest::PrivateEnv>();
    tmp_ = env_->path() + QStringLiteral("/work");
    QDir().mkpath(tmp_ + QStringLiteral("/sources"));
    setToolInfo(ztest::zwebmInfo());
    g_lang = 1;
  }
  void cleanup() { env_.reset(); }

  void hostileTargets_data() {
    addWriterRows({"full disk", "dangling link", "foreign link in a sticky folder", "similar names beside it",
                   "folder name not UTF-8"});
  }

  void hostileTargets() {
    QFETCH(QString, writer);
    QFETCH(QString, situation);
    const Writer w = writers().value(writer);
    const QString sources = tmp_ + QStringLiteral("/sources");
    QString base = tmp_ + QStringLiteral("/base");
    QDir().mkpath(base);

    std::optional<ztest::TempMount> mount;
    if (situation == QLatin1String("full disk")) {
      mount.emplace(ztest::TempMount::tmpfs(base, 256 * 1024));
      if (!mount->mounted()) QSKIP(qPrintable(mount->why()));
    }
    QString decoy;  // the folder whose name the not-UTF-8 one reads as
    if (situation == QLatin1String("folder name not UTF-8")) {
      // The folder named: "x" and the byte 0xFF, which reads as "x\uFFFD",
      // the text of another folder (x\xef\xbf\xbd) that holds the layout.
      const QByteArray raw = QFile::encodeName(base) + "/x\xff";
      QCOMPARE(::mkdir(raw.constData(), 0755), 0);
      decoy = base + QStringLiteral("/x\uFFFD");
      QCOMPARE(QFile::decodeName(raw), decoy);
      QVERIFY(QDir().mkpath(decoy));
      base = decoy;
    }
    const QString target = w.prepare(base, sources);
    const QString folder = QFileInfo(target).absolutePath();
    QVERIFY(QFileInfo(folder).isDir());
    const QString victim = tmp_ + QStringLiteral("/victim/thesis.txt");
    ztest::touch(victim, "my thesis");
    bool expectOk = false;
    if (situation == QLatin1String("dangling link")) {
      QFile::remove(target);
      QVERIFY(QFile::link(tmp_ + QStringLiteral("/nowhere/missing"), target));
    } else if (situation == QLatin1String("foreign link in a sticky folder")) {
      QFile::remove(target);
      QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 01777), 0);
      QVERIFY(QFile::link(victim, target));
      QCOMPARE(::lchown(QFile::encodeName(target).constData(), 4242, 4242), 0);
    } else {
      ztest::touch(target, kOld);
    }
    if (situation == QLatin1String("similar names beside it")) {
      const QString name = QFileInfo(target).fileName();
      age(folder + QStringLiteral("/.") + name + QStringLiteral(".0123456789abcdef.part"));
      ztest::touch(folder + QStringLiteral("/.notes.0123456789abcdef.part"), "my notes");
      age(folder + QStringLiteral("/.notes.0123456789abcdef.part"));
      const QString other = folder + QStringLiteral("/.") + name +
                            QStringLiteral(".zw00000000u%1.d0123456789abcdef.part").arg(::geteuid());
      ztest::touch(other, "another machine's copy");
      age(other);
      expectOk = true;
    }
    if (situation == QLatin1String("full disk")) {
      // Fill the file system up to its last byte.
      QFile filler(base + QStringLiteral("/filler"));
      QVERIFY(filler.open(QIODevice::WriteOnly));
      const QByteArray block(4096, 'f');
      while (filler.write(block) == block.size() && filler.flush()) {
      }
      filler.close();
    }
    auto before = ztest::snapshot(tmp_);

    const bool ok = w.run(base, sources);
    QCOMPARE(ok, expectOk);
    auto after = ztest::snapshot(tmp_);
    if (expectOk) {
      before.remove(QStringLiteral("sources/private/first.webm"));  // what the first save moves
      // Only the target changed.
      QVERIFY(after.value(QDir(tmp_).relativeFilePath(target)) != kOld);
      after.insert(QDir(tmp_).relativeFilePath(target), kOld);
      for (auto it = after.begin(); it != after.end();)
        it = before.contains(it.key()) ? std::next(it) : after.erase(it);  // what the export adds
    }
    // A failed write adds nothing (a failed export takes back what it
    // copied); only a transfer gives its file a free name beside what it
    // could not merge into.
    if (!expectOk && writer != QLatin1String("merged data file")) QCOMPARE(after.keys(), before.keys());
    QCOMPARE(ztest::bytesOf(victim), QByteArray("my thesis"));
    for (auto it = before.begin(); it != before.end(); ++it)
      QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));
    QCOMPARE(ownParts(tmp_), QStringList());
    QVERIFY(!QFileInfo::exists(tmp_ + QStringLiteral("/nowhere")));
  }

  // The edges of the contract: links followed by their bytes, the rights of
  // the writing user, file systems without modes, and a private file's new
  // content while it is written.
  void contractEdges_data() {
    addWriterRows({"link to a name not UTF-8", "dangling link to a name not UTF-8", "write-protected target",
                   "foreign hard link in a sticky folder", "mode change not supported",
                   "private target read while written", "new target read while written"},
                  // Without a target, the merge is a plain copy: the result save's row.
                  {QStringLiteral("merged data file: new target read while written")});
  }

  void contractEdges() {
    QFETCH(QString, writer);
    QFETCH(QString, situation);
    const Writer w = writers().value(writer);
    const QString sources = tmp_ + QStringLiteral("/sources");
    const QString base = tmp_ + QStringLiteral("/base");
    QDir().mkpath(base);
    const QString target = w.prepare(base, sources);
    const QString folder = QFileInfo(target).absolutePath();
    const QByteArray rawFolder = QFile::encodeName(folder);
    // Another user reaches every folder here.
    for (QString at = folder; at.startsWith(env_->path()); at = QFileInfo(at).absolutePath())
      QCOMPARE(::chmod(QFile::encodeName(at).constData(), 0755), 0);
    g_probe = {};
    const auto written = [&] { return ztest::bytesOf(target) != kOld; };

    if (situation.contains(QLatin1String("name not UTF-8"))) {
      // The link names "t" and the byte 0xFF; its text is the name of
      // another file beside it ("t\xef\xbf\xbd"), which must stay as it is.
      const QByteArray real = rawFolder + "/t\xff";
      const QByteArray decoy = rawFolder + "/t\xef\xbf\xbd";
      QCOMPARE(QFile::decodeName(real), QFile::decodeName(decoy));
      QFile::remove(target);
      QCOMPARE(::symlink("t\xff", QFile::encodeName(target).constData()), 0);
      ztest::touch(QFile::decodeName(decoy), "decoy");
      const bool live = !situation.startsWith(QLatin1String("dangling"));
      if (live) {
        QFile f;
        const int fd = ::open(real.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        QVERIFY(f.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
        QCOMPARE(f.write(kOld), kOld.size());
      }
      QCOMPARE(w.run(base, sources), live);
      QCOMPARE(rawBytes(decoy), QByteArray("decoy"));
      char link[64] = {};
      QCOMPARE(::readlink(QFile::encodeName(target).constData(), link, sizeof link - 1), ssize_t(2));
      QCOMPARE(QByteArray(link), QByteArray("t\xff"));
      if (live) {
        QVERIFY(rawBytes(real) != kOld);
        QVERIFY(rawBytes(real) != "<missing>");
      } else {
        struct stat st {};
        QCOMPARE(::lstat(real.constData(), &st), -1);
      }
    } else if (situation == QLatin1String("write-protected target")) {
      // A user who froze a file with chmod 444 keeps it as it is.
      ztest::touch(target, kOld);
      QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0444), 0);
      QVERIFY(ztest::chownTree(tmp_, kUser));
      const ztest::AsUser user(kUser);
      QVERIFY(user.active());
      QVERIFY(!w.run(base, sources));
    } else if (situation == QLatin1String("foreign hard link in a sticky folder")) {
      // Another user's file, linked at the target's name in a shared folder:
      // the new file is the writer's own, and not open to all as theirs is.
      const QString theirs = ztest::touch(tmp_ + QStringLiteral("/theirs/file"), kOld);
      QCOMPARE(::chmod(QFile::encodeName(theirs).constData(), 0666), 0);
      QCOMPARE(::chown(QFile::encodeName(theirs).constData(), kUser, kUser), 0);
      QCOMPARE(::chmod(rawFolder.constData(), 01777), 0);
      QFile::remove(target);
      QCOMPARE(::link(QFile::encodeName(theirs).constData(), QFile::encodeName(target).constData()), 0);
      QVERIFY(w.run(base, sources));
      QVERIFY(written());
      QCOMPARE(ztest::bytesOf(theirs), kOld);
      struct stat st {};
      QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
      QCOMPARE(st.st_uid, ::geteuid());
      QCOMPARE(int(st.st_mode & 0002), 0);
      QCOMPARE(::stat(QFile::encodeName(theirs).constData(), &st), 0);
      QCOMPARE(int(st.st_mode & 07777), 0666);
      QCOMPARE(st.st_uid, uid_t(kUser));
    } else if (situation == QLatin1String("mode change not supported")) {
      // A FAT drive under FUSE answers ENOSYS to every mode change.
      ztest::touch(target, kOld);
      g_probe.refuseModeChange = ENOSYS;
      zorvane::platform::setWriteProbe(probeWrite);
      const bool ok = w.run(base, sources);
      zorvane::platform::setWriteProbe(nullptr);
      QVERIFY(ok);
      QVERIFY(written());
    } else {
      const bool existing = situation.startsWith(QLatin1String("private"));
      if (existing) {
        ztest::touch(target, kOld);
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0600), 0);
      } else {
        QFile::remove(target);
      }
      zorvane::platform::setWriteProbe(probeWrite);
      const bool ok = w.run(base, sources);
      zorvane::platform::setWriteProbe(nullptr);
      QVERIFY(ok);
      QVERIFY(written());
      // A move has no temporary file: it renames a file from a folder closed
      // to others (the menu's own temporary folder), after giving it the
      // target's mode.
      if (writer != QLatin1String("first save")) QVERIFY(g_probe.steps > 0);
      QCOMPARE(g_probe.folderClosed, QStringList());
      QCOMPARE(g_probe.readable, QStringList());
      // Program files get the mode of the program they come from.
      if (existing && !writer.startsWith(QLatin1String("install")) && writer != QLatin1String("export"))
        QCOMPARE(modeOf(target), 0600);
    }
    QCOMPARE(ownParts(tmp_), QStringList());
    if (situation == QLatin1String("write-protected target")) {
      QCOMPARE(ztest::bytesOf(target), kOld);
      QCOMPARE(modeOf(target), 0444);
    }
  }

  // The menu's first save moves the result onto the chosen file, which keeps
  // its mode and group.
  void firstSaveKeepsTheTargetsMode_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("0600") << 0600;
    QTest::newRow("0640") << 0640;
    QTest::newRow("0664") << 0664;
  }
  void firstSaveKeepsTheTargetsMode() {
    QFETCH(int, mode);
    const QString from = ztest::touch(tmp_ + QStringLiteral("/sources/result.webm"), "result");
    const QString to = ztest::touch(tmp_ + QStringLiteral("/videos/saved.webm"), "old");
    QCOMPARE(::chmod(QFile::encodeName(to).constData(), mode_t(mode)), 0);
    QCOMPARE(::chown(QFile::encodeName(to).constData(), ::geteuid(), kUser), 0);
    QString error;
    QVERIFY2(zorvane::platform::moveFile(from, to, &error), qPrintable(error));
    QCOMPARE(ztest::bytesOf(to), QByteArray("result"));
    QVERIFY(!QFileInfo::exists(from));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(to).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 07777), mode);
    QCOMPARE(st.st_gid, gid_t(kUser));
  }

  // A program swap killed between its steps: on a file system without hard
  // links between renaming the old file aside and renaming the new one in,
  // with links just before the new one goes in. The next write into that
  // folder, once the leftovers are a minute old, leaves a program file at
  // the program's name.
  void swapStoppedHalfWay_data() {
    QTest::addColumn<bool>("links");
    QTest::newRow("without hard links") << false;
    QTest::newRow("with hard links") << true;
  }
  void swapStoppedHalfWay() {
    QFETCH(bool, links);
    const QString sources = tmp_ + QStringLiteral("/sources");
    const Writer w = writers().value(QStringLiteral("install: program swap"));
    const QString base = tmp_ + QStringLiteral("/base");
    const QString target = w.prepare(base, sources);
    ztest::touch(target, "old program");
    QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0755), 0);
    age(target);
    const pid_t child = ::fork();
    if (child == 0) {
      zorvane::platform::setWriteProbe(links ? stopBeforePlacing : stopAfterAside);
      w.run(base, sources);
      ::_exit(1);
    }
    QVERIFY(child > 0);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status));
    QVERIFY(!ownParts(tmp_).isEmpty());
    for (const QString& part : ownParts(tmp_)) age(tmp_ + QLatin1Char('/') + part);

    const QString folder = QFileInfo(target).absolutePath();
    QVERIFY(zorvane::platform::writeFile(folder + QStringLiteral("/notes.txt"), "later", nullptr));
    QCOMPARE(ztest::bytesOf(target), QByteArray("old program"));
    QCOMPARE(modeOf(target), 0755);
    QCOMPARE(ownParts(tmp_), QStringList());
  }

  // A copy killed half-way (SIGKILL) leaves its temporary file beside the
  // target; the next copy into that folder removes it once it has been
  // quiet for a minute, and leaves everything else.
  void killedCopyIsSweptByTheNextRun() {
    const QString sources = tmp_ + QStringLiteral("/sources");
    const Writer w = writers().value(QStringLiteral("install: program swap"));
    const QString base = tmp_ + QStringLiteral("/base");
    const QString target = w.prepare(base, sources);
    const pid_t child = ::fork();
    if (child == 0) {
      zorvane::platform::PartFile part;
      part.open(target, nullptr);
      part.write(QByteArray(65536, 'p'), nullptr);
      ::raise(SIGKILL);
      ::_exit(1);
    }
    QVERIFY(child > 0);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status));
    const QStringList left = ownParts(tmp_);
    QCOMPARE(left.size(), 1);
    age(tmp_ + QLatin1Char('/') + left.first());
    ztest::touch(base + QStringLiteral("/host/bin/.notes.0123456789abcdef.part"), "mine");
    QVERIFY(w.run(base, sources));
    QCOMPARE(ownParts(tmp_), QStringList());
    QCOMPARE(ztest::bytesOf(base + QStringLiteral("/host/bin/.notes.0123456789abcdef.part")),
             QByteArray("mine"));
  }
};

QTEST_MAIN(TestWriters)
#include "tst_writers.moc"
