// Every writer of the program against what others leave where it writes: a
// full disk, a dangling link, another user's link in a shared sticky folder,
// files of a similar name beside the target, and a folder name that is not
// valid UTF-8. Whatever happens, the old target and the others' files stay
// as they were, a refused write says so, and no temporary file is left.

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

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <functional>
#include <memory>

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

// This program's temporary files below `dir`.
QStringList ownParts(const QString& dir) {
  QStringList list;
  const QString mark = QString::fromLatin1(zorvane::platform::ownPartMark());
  for (const QString& rel : ztest::snapshot(dir).keys())
    if (rel.contains(mark)) list.append(rel);
  return list;
}

void age(const QString& file) {
  QFile f(file);
  if (f.open(QIODevice::ReadWrite))
    f.setFileTime(QDateTime::currentDateTime().addSecs(-7200), QFileDevice::FileModificationTime);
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
    QTest::addColumn<QString>("writer");
    QTest::addColumn<QString>("situation");
    for (const QString& writer : writers().keys())
      for (const char* situation : {"full disk", "dangling link", "foreign link in a sticky folder",
                                    "similar names beside it", "folder name not UTF-8"})
        QTest::newRow(qPrintable(writer + QStringLiteral(": ") + QLatin1String(situation)))
            << writer << QString::fromLatin1(situation);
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
    const auto before = ztest::snapshot(tmp_);

    const bool ok = w.run(base, sources);
    QCOMPARE(ok, expectOk);
    auto after = ztest::snapshot(tmp_);
    if (expectOk) {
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
