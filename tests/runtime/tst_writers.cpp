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

// Lets other users reach `folder` through the test's private folders.
void openToOthers(const QString& folder, const QString& top) {
  for (QString at = folder; at.startsWith(top); at = QFileInfo(at).absolutePath())
    ::chmod(QFile::encodeName(at).constData(), 0755);
}

// Stops a program swap on a file system without hard links between its two
// renames, as a kill would.
int stopAfterAside(zorvane::platform::WriteStep step, const QByteArray&) {
  using zorvane::platform::WriteStep;
  if (step == WriteStep::Link) return EPERM;  // what exFAT answers
  if (step == WriteStep::Aside) ::raise(SIGKILL);
  return 0;
}

// Stops a program swap on a file system without hard links once the program
// in bin is aside.
int stopAfterBinAside(zorvane::platform::WriteStep step, const QByteArray& file) {
  using zorvane::platform::WriteStep;
  if (step == WriteStep::Link) return EPERM;
  if (step == WriteStep::Aside && file.contains("/bin/")) ::raise(SIGKILL);
  return 0;
}

// Stops a program swap just before the new file goes in.
int stopBeforePlacing(zorvane::platform::WriteStep step, const QByteArray&) {
  if (step == zorvane::platform::WriteStep::Placing) ::raise(SIGKILL);
  return 0;
}

// Stops a program swap on a file system without hard links between its two
// renames; the previous file stays aside.
void cutSwap(const Writer& w, const QString& base, const QString& sources,
             zorvane::platform::WriteProbe cut = stopAfterAside) {
  const pid_t child = ::fork();
  if (child == 0) {
    zorvane::platform::setWriteProbe(cut);
    w.run(base, sources);
    ::_exit(1);
  }
  int status = 0;
  QCOMPARE(::waitpid(child, &status, 0), child);
  QVERIFY(WIFSIGNALED(status));
}

// The put-aside name of `target` in `folder` that a write of `uid`'s would
// give it, with `hex` as its unique part.
QString asideName(const QString& folder, const QString& target, unsigned uid, const char* hex) {
  const QByteArray mark = zorvane::platform::ownPartMark();
  const QByteArray machine = mark.left(mark.lastIndexOf('u') + 1);
  return folder + QStringLiteral("/.") + target + QLatin1Char('.') + QString::fromLatin1(machine) +
         QString::number(uid) + QStringLiteral(".k") + QLatin1String(hex) + QStringLiteral(".part");
}

// What the put-back sees of the file system: whether it may rename without
// replacing, whether it has hard links, and a file that arrives at the
// target as it puts a file back.
struct PutBackLog {
  int noReplace = 0;    // the errno renames without replacing fail with; 0: none
  int link = 0;         // the errno hard links fail with; 0: none
  QString arrive;       // the file that arrives at the target; empty: none
  QByteArray arriving;  // its content
  int steps = 0;        // the put-backs tried
};
PutBackLog g_putBack;

int probePutBack(zorvane::platform::WriteStep step, const QByteArray&) {
  using zorvane::platform::WriteStep;
  if (step == WriteStep::NoReplace) {
    ++g_putBack.steps;
    if (!g_putBack.arrive.isEmpty()) ztest::touch(g_putBack.arrive, g_putBack.arriving);
    return g_putBack.noReplace;
  }
  if (step == WriteStep::Link) return g_putBack.link;
  return 0;
}

// Counts the temporary files that writes create; fails flushes when asked.
struct StepLog {
  int created = 0;
  int flushError = 0;          // the errno flushes fail with; 0: none
  QString arrive, arriveFrom;  // a file renamed onto the target as the write begins
};
StepLog g_steps;

int probeSteps(zorvane::platform::WriteStep step, const QByteArray&) {
  using zorvane::platform::WriteStep;
  if (step == WriteStep::Created) {
    ++g_steps.created;
    if (!g_steps.arrive.isEmpty())
      ::rename(QFile::encodeName(g_steps.arriveFrom).constData(),
               QFile::encodeName(g_steps.arrive).constData());
  }
  if (step == WriteStep::Flush) return g_steps.flushError;
  return 0;
}

// What a conversion, the menu's save (a copy) or its first save (a move)
// gave: success, the text of the failure and the module's reason.
struct WriteOutcome {
  bool ok = false;
  QString error;
  QString reason;
};

WriteOutcome writeBy(const QString& writer, const QString& source, const QString& target) {
  WriteOutcome o;
  if (writer == QLatin1String("conversion")) {
    const std::atomic<bool> noCancel{false};
    const zwebm::ConvertResult r =
        zwebm::convertSource(std::make_unique<ztest::FakeSource>(32, 32, 30, 1, 2), target, {}, {}, noCancel);
    return {r.ok, r.error, r.reason};
  }
  o.ok = writer == QLatin1String("result save") ? zorvane::platform::copyFile(source, target, &o.reason)
                                                : zorvane::platform::moveFile(source, target, &o.reason);
  return o;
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
      ZTEST_NEEDS_ROOT("give a link to another user (lchown)");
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
    if (situation != QLatin1String("mode change not supported") &&
        !situation.contains(QLatin1String("UTF-8")))
      ZTEST_NEEDS_ROOT("act as other users (chown, setresuid)");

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
    ZTEST_NEEDS_ROOT("give the target another group (chown)");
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

  // The copy kept of cut-off settings is never more open than they are,
  // whatever copy it replaces, and no other user can open it while it is
  // written.
  void unreadableCopyIsNoMoreOpen_data() {
    QTest::addColumn<int>("olderCopy");
    QTest::newRow("older copy open to read") << 0644;
    QTest::newRow("older copy open to all") << 0666;
    QTest::newRow("no copy yet") << -1;
  }
  void unreadableCopyIsNoMoreOpen() {
    QFETCH(int, olderCopy);
    ZTEST_NEEDS_ROOT("read as another user (setresuid)");
    const Writer w = writers().value(QStringLiteral("settings"));
    const QString base = tmp_ + QStringLiteral("/base");
    const QString settings = w.prepare(base, {});
    for (QString at = QFileInfo(settings).absolutePath(); at.startsWith(env_->path());
         at = QFileInfo(at).absolutePath())
      QCOMPARE(::chmod(QFile::encodeName(at).constData(), 0755), 0);
    const QByteArray secret = "{\"lang\":\"en\",\"token\":\"secret-4711";  // cut off
    ztest::touch(settings, secret);
    QCOMPARE(::chmod(QFile::encodeName(settings).constData(), 0600), 0);
    const QString copy = settings + QLatin1String(ToolRuntime::kUnreadableSettingsSuffix);
    if (olderCopy >= 0) {
      ztest::touch(copy, "older values");
      QCOMPARE(::chmod(QFile::encodeName(copy).constData(), mode_t(olderCopy)), 0);
    }
    g_probe = {};
    zorvane::platform::setWriteProbe(probeWrite);
    const bool ok = w.run(base, {});
    zorvane::platform::setWriteProbe(nullptr);
    QVERIFY(ok);
    QCOMPARE(ztest::bytesOf(copy), secret);
    QCOMPARE(modeOf(copy), 0600);
    QCOMPARE(g_probe.readable, QStringList());
    QVERIFY(g_probe.steps > 0);
  }

  // The sweep puts back only what the module put aside, and a write takes
  // over the mode only of the file that was at its target when it began:
  // another user's hard link to one of the user's open files under a
  // put-aside name in a shared folder, or a file of the user's that arrives
  // at the target during the write, never makes the new file open to all.
  void noModeFromWhatArrived_data() {
    QTest::addColumn<QString>("writer");
    QTest::addColumn<bool>("planted");
    for (const char* writer : {"settings", "conversion"}) {
      QTest::newRow(qPrintable(QStringLiteral("%1: hard link under a put-aside name").arg(writer)))
          << QString::fromLatin1(writer) << true;
      QTest::newRow(qPrintable(QStringLiteral("%1: file arrived during the write").arg(writer)))
          << QString::fromLatin1(writer) << false;
    }
  }
  void noModeFromWhatArrived() {
    QFETCH(QString, writer);
    QFETCH(bool, planted);
    ZTEST_NEEDS_ROOT("write as two other users (chown, setresuid)");
    const QString shared = tmp_ + QStringLiteral("/shared");
    QVERIFY(QDir().mkpath(shared));
    const QString mine = ztest::touch(tmp_ + QStringLiteral("/mine/notes.txt"), "my notes");
    openToOthers(tmp_ + QStringLiteral("/mine"), env_->path());
    QVERIFY(ztest::chownTree(tmp_, kUser));
    QCOMPARE(::chown(QFile::encodeName(shared).constData(), 0, 0), 0);
    QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    QCOMPARE(::chmod(QFile::encodeName(mine).constData(), 0666), 0);
    age(mine);
    const QString target = shared + QStringLiteral("/victim.webm");
    g_steps = {};
    if (planted) {
      // What the other user can do: link the file under the name, which
      // carries this machine's tag (readable by all) and the user's id.
      const QString aside = asideName(shared, QStringLiteral("victim.webm"), kUser, "0123456789abcdef");
      QCOMPARE(::link(QFile::encodeName(mine).constData(), QFile::encodeName(aside).constData()), 0);
    } else {
      g_steps.arriveFrom = ztest::touch(shared + QStringLiteral("/open.webm"), "open");
      QCOMPARE(::chown(QFile::encodeName(g_steps.arriveFrom).constData(), kUser, kUser), 0);
      QCOMPARE(::chmod(QFile::encodeName(g_steps.arriveFrom).constData(), 0666), 0);
      g_steps.arrive = target;
    }
    const mode_t mask = ::umask(022);
    bool ok = false;
    {
      const ztest::AsUser user(kUser);
      QVERIFY(user.active());
      zorvane::platform::setWriteProbe(probeSteps);
      ok = writer == QLatin1String("conversion")
               ? writeBy(writer, {}, target).ok
               : zorvane::platform::writeFile(target, "new content", nullptr);
      zorvane::platform::setWriteProbe(nullptr);
    }
    ::umask(mask);
    QVERIFY(ok);
    QCOMPARE(modeOf(target), 0644);
    QCOMPARE(ztest::bytesOf(mine), QByteArray("my notes"));
    QCOMPARE(modeOf(mine), 0666);
    QCOMPARE(ownParts(tmp_), QStringList());
  }

  // Program files that cut swaps left aside go back only where nothing
  // arrived meanwhile, and the one put aside last wins: two swaps cut in a
  // row (the first one's copy turns quiet first, or both are), and a file
  // system that cannot rename without replacing (FAT, exFAT under FUSE),
  // with hard links or without, where a newer program may arrive as the
  // copy goes back.
  void putBackNeverReplaces_data() {
    QTest::addColumn<QString>("situation");
    QTest::newRow("two cut swaps: the older copy quiet first") << QStringLiteral("older quiet first");
    QTest::newRow("two cut swaps: both quiet") << QStringLiteral("both quiet");
    QTest::newRow("no rename without replacing: hard links") << QStringLiteral("links");
    QTest::newRow("no rename without replacing nor links") << QStringLiteral("no links");
    QTest::newRow("no rename without replacing: a newer program arrives") << QStringLiteral("arrives");
  }
  void putBackNeverReplaces() {
    QFETCH(QString, situation);
    const QString sources = tmp_ + QStringLiteral("/sources");
    const Writer w = writers().value(QStringLiteral("install: program swap"));
    const QString base = tmp_ + QStringLiteral("/base");
    const QString target = w.prepare(base, sources);
    const QString folder = QFileInfo(target).absolutePath();
    const auto sweep = [&] {
      QVERIFY(zorvane::platform::writeFile(folder + QStringLiteral("/notes.txt"), "later", nullptr));
    };
    const auto ageAll = [&] {
      for (const QString& part : ownParts(tmp_)) age(tmp_ + QLatin1Char('/') + part);
    };
    ztest::touch(target, "older program");
    cutSwap(w, base, sources);
    if (QTest::currentTestFailed()) return;
    QVERIFY(!QFileInfo::exists(target));
    if (situation.contains(QLatin1String("quiet"))) {
      const QStringList first = ownParts(tmp_);
      // Within the minute a newer program went in, and its swap was cut too.
      ztest::touch(target, "newer program");
      cutSwap(w, base, sources);
      if (QTest::currentTestFailed()) return;
      QVERIFY(!QFileInfo::exists(target));
      if (situation.startsWith(QLatin1String("older"))) {
        for (const QString& part : first) age(tmp_ + QLatin1Char('/') + part);
        sweep();
        QVERIFY(ztest::bytesOf(target) != "older program");
      }
      ageAll();
      sweep();
      QCOMPARE(ztest::bytesOf(target), QByteArray("newer program"));
      QCOMPARE(ownParts(tmp_), QStringList());
      return;
    }
    ageAll();
    g_putBack = {};
    g_putBack.noReplace = EINVAL;  // what FUSE answers
    if (situation == QLatin1String("no links")) g_putBack.link = EPERM;
    if (situation == QLatin1String("arrives")) {
      g_putBack.arrive = target;
      g_putBack.arriving = "newest program";
    }
    zorvane::platform::setWriteProbe(probePutBack);
    sweep();
    zorvane::platform::setWriteProbe(nullptr);
    QVERIFY(g_putBack.steps > 0);
    if (situation == QLatin1String("links")) {
      QCOMPARE(ztest::bytesOf(target), QByteArray("older program"));
      QCOMPARE(ownParts(tmp_), QStringList());
    } else if (situation == QLatin1String("arrives")) {
      QCOMPARE(ztest::bytesOf(target), QByteArray("newest program"));
      QCOMPARE(ownParts(tmp_), QStringList());
    } else {
      // No way to put it back without risking what may arrive: it stays aside.
      QVERIFY(!QFileInfo::exists(target));
      const QStringList left = ownParts(tmp_);
      QCOMPARE(left.size(), 1);
      QCOMPARE(ztest::bytesOf(tmp_ + QLatin1Char('/') + left.first()), QByteArray("older program"));
    }
  }

  // A program swap cut off, then the program starts (from bin, or the root
  // copy while bin's program is gone): the program file is back, and the
  // swap's staged copy is gone.
  void programStartPutsBack_data() {
    QTest::addColumn<QString>("writer");
    QTest::addColumn<QString>("started");
    QTest::newRow("install into a host, its program starts")
        << QStringLiteral("install: program swap") << QStringLiteral("host/bin/ZWebm");
    QTest::newRow("export, the root copy starts")
        << QStringLiteral("export") << QStringLiteral("out/ZWebm/ZWebm");
  }
  void programStartPutsBack() {
    QFETCH(QString, writer);
    QFETCH(QString, started);
    const QString sources = tmp_ + QStringLiteral("/sources");
    const Writer w = writers().value(writer);
    const QString base = tmp_ + QStringLiteral("/base");
    const QString target = w.prepare(base, sources);
    if (writer == QLatin1String("export"))
      ztest::touch(QFileInfo(target).absolutePath() + QStringLiteral("/../ZWebm"), "root copy");
    ztest::touch(target, "program");
    QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0755), 0);
    cutSwap(w, base, sources, stopAfterBinAside);
    if (QTest::currentTestFailed()) return;
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(ownParts(tmp_).size() >= 2);  // the program aside and the staged copies
    for (const QString& part : ownParts(tmp_)) age(tmp_ + QLatin1Char('/') + part);
    { ToolRuntime runtime(ztest::zwebmInfo(), base + QLatin1Char('/') + started); }
    QCOMPARE(ztest::bytesOf(target), QByteArray("program"));
    QCOMPARE(modeOf(target), 0755);
    QCOMPARE(ownParts(tmp_), QStringList());
  }

  // Refused before anything is written, for the true reason: another user's
  // file in a sticky folder, however open, which the kernel lets no one but
  // root replace; an output on a read-only file system; a disk that fails
  // the flush.
  void refusedForTheRightReason_data() {
    QTest::addColumn<QString>("writer");
    QTest::addColumn<QString>("situation");
    for (const char* writer : {"conversion", "result save", "first save"})
      for (const char* situation : {"sticky", "read-only", "flush"})
        QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(writer, situation)))
            << QString::fromLatin1(writer) << QString::fromLatin1(situation);
  }
  void refusedForTheRightReason() {
    QFETCH(QString, writer);
    QFETCH(QString, situation);
    const QString source =
        ztest::touch(tmp_ + QStringLiteral("/sources/result.webm"), QByteArray(20000, 'r'));
    const QString folder = tmp_ + QStringLiteral("/videos");
    QVERIFY(QDir().mkpath(folder));
    const QString target = folder + QStringLiteral("/out.webm");
    std::optional<ztest::TempMount> mount;
    std::optional<ztest::AsUser> user;
    QString expected;
    if (situation == QLatin1String("sticky")) {
      ZTEST_NEEDS_ROOT("write as another user (chown, setresuid)");
      ztest::touch(target, kOld);
      openToOthers(QFileInfo(source).absolutePath(), env_->path());
      QVERIFY(ztest::chownTree(tmp_, kUser));
      QCOMPARE(::chown(QFile::encodeName(folder).constData(), 0, 0), 0);
      QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 01777), 0);
      QCOMPARE(::chown(QFile::encodeName(target).constData(), kOtherUser, kOtherUser), 0);
      QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0666), 0);
      user.emplace(kUser);
      QVERIFY(user->active());
      expected = QStringLiteral("The file belongs to another user in a shared folder.");
    } else if (situation == QLatin1String("read-only")) {
      mount.emplace(ztest::TempMount::tmpfs(folder, 1024 * 1024));
      if (!mount->mounted()) QSKIP(qPrintable(mount->why()));
      ztest::touch(target, kOld);
      QVERIFY(
          ztest::run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro"), folder}));
      expected = QStringLiteral("The file system is read-only.");
    } else {
      ztest::touch(target, kOld);
      expected = QStringLiteral("The disk or device reported an input/output error.");
    }
    g_steps = {};
    if (situation == QLatin1String("flush")) g_steps.flushError = EIO;
    zorvane::platform::setWriteProbe(probeSteps);
    const WriteOutcome o = writeBy(writer, source, target);
    zorvane::platform::setWriteProbe(nullptr);
    user.reset();
    QVERIFY(!o.ok);
    QCOMPARE(o.reason, expected);
    if (situation != QLatin1String("flush")) QCOMPARE(g_steps.created, 0);  // refused before it began
    if (writer == QLatin1String("conversion"))
      QCOMPARE(o.error.section(QLatin1Char('\n'), 0, 0), situation == QLatin1String("flush")
                                                             ? QStringLiteral("Writing to the disk failed:")
                                                             : QStringLiteral("Output file not writable:"));
    QCOMPARE(ztest::bytesOf(target), kOld);
    QCOMPARE(ztest::bytesOf(source), QByteArray(20000, 'r'));
    QCOMPARE(ownParts(tmp_), QStringList());
  }
};

QTEST_MAIN(TestWriters)
#include "tst_writers.moc"
