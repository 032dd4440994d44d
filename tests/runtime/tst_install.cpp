// Installing the tool into a host folder and exporting it out of one, with this
// test program standing in for the built program: its copies are laid out as
// stand-alone tools and as tools inside fake hosts. The functions run in
// process for a program at a given path; one test runs the copies themselves
// (the program answers "--install-into" and "--export" as the tool would).

#include "tests/support/FakeHost.h"
#include "tests/support/Tools.h"
#include "toolkit/base/FileWrite.h"
#include "toolkit/core/Host.h"
#include "toolkit/core/Localize.h"
#include "toolkit/core/ToolInfo.h"
#include "toolkit/runtime/Install.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QThread>
#include <QtTest>

#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <optional>

using namespace ztool;

namespace {

// The expected content of an installed or exported program: the bytes of the running test
// executable, since copyProgram() makes each source copy from that same file.
QByteArray program() { return ztest::bytesOf(QCoreApplication::applicationFilePath()); }

// Error texts print paths with native separators, so the expected texts have to pass theirs
// through here before an exact comparison.
QString nat(const QString& path) { return QDir::toNativeSeparators(path); }

// Staging leftovers below `dir`: temporary files, and the names older
// versions staged under.
QStringList leftovers(const QString& dir) {
  QStringList list;
  // The snapshot keys are paths relative to `dir`, folders included, so a staged folder with one
  // of these suffixes is reported as well as a staged file. An empty list means nothing was left
  // behind.
  for (const QString& rel : ztest::snapshot(dir).keys())
    if (rel.endsWith(QLatin1String(".new")) || rel.endsWith(QLatin1String(".old")) ||
        rel.endsWith(QLatin1String(".part")))
      list.append(rel);
  return list;
}

// A copy of this program at `path`, executable.
QString copyProgram(const QString& path) {
  // QFile::copy() does not create folders, so the parent has to exist first.
  QDir().mkpath(QFileInfo(path).absolutePath());
  // QFile::copy() refuses to overwrite, so an earlier file at `path` has to go; the "same host"
  // row of installRefused() copies over an "old program" this way.
  QFile::remove(path);
  // The copy takes over the permissions of the test program, which is what makes it executable. An
  // empty string reports a failed copy.
  if (!QFile::copy(QCoreApplication::applicationFilePath(), path)) return {};
  return path;
}

// A stand-alone tool at `root`: root/ZWebm and root/bin/ZWebm. Returns the
// running program's path.
QString standAlone(const QString& root) {
  // The root copy only completes the layout; the install and export functions are given the one in
  // bin as the running program.
  copyProgram(root + QStringLiteral("/ZWebm"));
  return copyProgram(root + QStringLiteral("/bin/ZWebm"));
}

// A missing file has no permission bits, so this is false for it too.
bool executable(const QString& path) { return QFileInfo(path).permissions() & QFileDevice::ExeOwner; }

// The Qt version this test was compiled with, which the expected messages quote as the one ZWebm
// needs.
const QString kBuildQt = QStringLiteral(QT_VERSION_STR);

// The folder that turns immutable as the file named `g_freezeBefore` is put
// in place, so that neither it nor anything before it can be put back.
QString g_freeze;
// Matched as a substring of the file the write probe reports, so a bare file name is enough to
// pick out a full path.
QByteArray g_freezeBefore;

// A write probe for setWriteProbe(). It acts at the Placing step, when earlier files are already
// in place and the matching one is about to go in; a second match would set the same flag again,
// which changes nothing.
int freezeFolder(zorvane::platform::WriteStep step, const QByteArray& file) {
  if (step == zorvane::platform::WriteStep::Placing && file.contains(g_freezeBefore))
    QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), g_freeze});
  return 0;
}

}  // namespace

// Qt Test calls each private slot as a test, once per row of the slot with the same name plus
// `_data`, and runs init() and cleanup() around every row. A row therefore starts with an empty
// work folder, a default tool description and no host on disk; whatever a test needs it builds
// itself. Tests compare whole folder snapshots before and after a call, so all set-up has to come
// before the first snapshot.
class TestInstall : public QObject {
  Q_OBJECT

  std::unique_ptr<ztest::PrivateEnv> env_;
  // The work folder of the current row, set in init(); path() resolves names against it, and host_
  // lies inside it.
  QString tmp_;
  QString host_;  // the fake host's root, created by the tests that need it

  QString path(const QString& rel) const { return tmp_ + QLatin1Char('/') + rel; }

 private Q_SLOTS:
  void init() {
    // The tests compare complete error texts, so the language has to be fixed before each of them.
    g_lang = 1;
    // Several tests replace the tool description with one that lists extra files; setting it again
    // here keeps that from reaching the next row.
    setToolInfo(ztest::zwebmInfo());
    env_ = std::make_unique<ztest::PrivateEnv>();
    tmp_ = env_->path() + QStringLiteral("/work");
    // Only the path is set. Rows such as "empty" in installRefused() need the host to be absent.
    host_ = path(QStringLiteral("Zorvane"));
    QDir().mkpath(tmp_);
  }
  void cleanup() {
    // The "cwd host" row of exportRefused() makes the host the current folder. The process has to
    // leave it before the environment that holds it is torn down.
    QDir::setCurrent(QDir::tempPath());
    env_.reset();
  }

  void hostQtVersion_data() {
    QTest::addColumn<QString>("layout");  // what bin/libQt6Core.so.6 is
    QTest::addColumn<QString>("version");
    QTest::newRow("link to the versioned file") << "link"
                                                << "6.4.2";
    // libQt6Core.so.6 points to libQt6Core.so.6.11, which points to libQt6Core.so.6.11.1.
    // Expecting 6.11.1 and not 6.11 shows that the version comes from the end of the chain, not
    // from the first link.
    QTest::newRow("chain of links") << "chain"
                                    << "6.11.1";
    // An empty version stands for "not determined"; a name that ends in .so.6 gives no full
    // version.
    QTest::newRow("plain file") << "file"
                                << "";
    QTest::newRow("link to a name without a version") << "unversioned"
                                                      << "";
    // No branch of the test handles this layout, so bin exists but stays empty.
    QTest::newRow("missing") << "missing"
                             << "";
  }

  void hostQtVersion() {
    QFETCH(QString, layout);
    QFETCH(QString, version);
    const QString bin = host_ + QStringLiteral("/bin/");
    QDir().mkpath(bin);
    if (layout == QLatin1String("link")) {
      // The object is gone at the end of this block while the check below still reads the host, so
      // the test relies on the files outliving the FakeHost.
      ztest::FakeHost fake(host_, version);
    } else if (layout == QLatin1String("chain")) {
      ztest::touch(bin + QStringLiteral("libQt6Core.so.6.11.1"));
      // Both links hold bare names, which resolve from the folder the link is in, so the chain
      // stays inside bin.
      QFile::link(QStringLiteral("libQt6Core.so.6.11.1"), bin + QStringLiteral("libQt6Core.so.6.11"));
      QFile::link(QStringLiteral("libQt6Core.so.6.11"), bin + QStringLiteral("libQt6Core.so.6"));
    } else if (layout == QLatin1String("file")) {
      ztest::touch(bin + QStringLiteral("libQt6Core.so.6"));
    } else if (layout == QLatin1String("unversioned")) {
      ztest::touch(bin + QStringLiteral("libQt6Core.so.6.x"));
      QFile::link(QStringLiteral("libQt6Core.so.6.x"), bin + QStringLiteral("libQt6Core.so.6"));
    }
    // fromString("") gives a null version, so the rows with an empty version demand a null result
    // and not some fallback number.
    QCOMPARE(zorvaneQtVersion(host_), QVersionNumber::fromString(version));
  }

  void qtCheck_data() {
    QTest::addColumn<QString>("hostQt");
    QTest::addColumn<bool>("passes");
    const QVersionNumber built = QVersionNumber::fromString(kBuildQt);
    // The next lower minor version with a high patch number, so that a comparison which looked at
    // the patch first would go wrong: a build with 6.5.3 gives 6.4.9. With minor version 0 there
    // is no lower minor, so the major drops instead: 6.0.2 gives 5.99.0.
    const QVersionNumber older = built.minorVersion() > 0
                                     ? QVersionNumber(built.majorVersion(), built.minorVersion() - 1, 9)
                                     : QVersionNumber(built.majorVersion() - 1, 99, 0);
    QTest::newRow("the same Qt") << kBuildQt << true;
    // One minor version up with patch 0: a build with 6.5.3 gives 6.6.0, which must pass although
    // its patch number is lower.
    QTest::newRow("a newer Qt")
        << QVersionNumber(built.majorVersion(), built.minorVersion() + 1, 0).toString() << true;
    QTest::newRow("an older Qt") << older.toString() << false;
  }

  void qtCheck() {
    QFETCH(QString, hostQt);
    QFETCH(bool, passes);
    ztest::FakeHost fake(host_, hostQt);
    QString error;
    QCOMPARE(qtCompatible(host_, &error), passes);
    // On success the error text has to stay empty; on refusal it names the host's version first
    // and the required one second.
    QCOMPARE(error,
             passes ? QString()
                    : QStringLiteral("Zorvane uses Qt %1, ZWebm needs Qt %2. Please update Zorvane first.")
                          .arg(hostQt, kBuildQt));
  }

  void installs_data() {
    QTest::addColumn<bool>("hostHasProgram");
    QTest::addColumn<bool>("hostHasSettings");
    // Both columns change together: either the host has neither program nor settings, or it has
    // both.
    QTest::newRow("first install") << false << false;
    QTest::newRow("over an older install") << true << true;
  }

  // The source folder holds one file for each rule of the move: a clip the host already has, a
  // clip with an upper-case suffix, a clip in a subfolder, a file that is no clip, and settings.
  // The checks then look at both sides, what arrived in the host and what stayed in the source.
  void installs() {
    QFETCH(bool, hostHasProgram);
    QFETCH(bool, hostHasSettings);
    const QString solo = path(QStringLiteral("solo"));
    const QString exe = standAlone(solo);
    ztest::touch(solo + QStringLiteral("/ZWebm.json"), "solo settings");
    ztest::touch(solo + QStringLiteral("/a.webm"), "a");
    ztest::touch(solo + QStringLiteral("/B.WEBM"), "b");
    ztest::touch(solo + QStringLiteral("/sub/c.webm"), "c");
    ztest::touch(solo + QStringLiteral("/notes.txt"), "n");
    ztest::FakeHost fake(host_, kBuildQt);
    if (hostHasProgram) ztest::touch(host_ + QStringLiteral("/bin/ZWebm"), "old program");
    if (hostHasSettings) ztest::touch(host_ + QStringLiteral("/ZWebm/ZWebm.json"), "host settings");
    ztest::touch(host_ + QStringLiteral("/ZWebm/a.webm"), "a");  // identical: the source goes

    QString error;
    // The trailing slash and blank are deliberate: a folder typed or pasted that way has to be
    // accepted as the host's root.
    QVERIFY2(detail::installIntoFor(exe, host_ + QStringLiteral("/ "), &error), qPrintable(error));
    QCOMPARE(ztest::bytesOf(host_ + QStringLiteral("/bin/ZWebm")), program());
    QVERIFY(executable(host_ + QStringLiteral("/bin/ZWebm")));
    QVERIFY(QFileInfo(host_ + QStringLiteral("/ZWebm")).isDir());  // the tool's folder, no root program here
    // Settings already in the host win over those of the source; the source's settings are taken
    // over only when the host has none.
    QCOMPARE(ztest::bytesOf(host_ + QStringLiteral("/ZWebm/ZWebm.json")),
             QByteArray(hostHasSettings ? "host settings" : "solo settings"));
    QCOMPARE(ztest::bytesOf(host_ + QStringLiteral("/ZWebm/B.WEBM")), QByteArray("b"));
    QCOMPARE(ztest::bytesOf(host_ + QStringLiteral("/ZWebm/a.webm")), QByteArray("a"));
    QCOMPARE(leftovers(host_), QStringList());
    // Both top-level clips are gone, B.WEBM by its move and a.webm because the host had the same
    // bytes. The programs and settings are copied, so they stay, and neither the text file nor the
    // clip in the subfolder is touched. The keys come in sorted order, capitals first.
    QCOMPARE(ztest::snapshot(solo).keys(),
             (QStringList{"ZWebm", "ZWebm.json", "bin", "bin/ZWebm", "notes.txt", "sub", "sub/c.webm"}));
  }

  // A copy that runs inside one host takes its data from its own folder there,
  // not from that host's root, and its settings from that folder too.
  void installsFromAnotherHost() {
    const QString other = path(QStringLiteral("Other"));
    ztest::FakeHost from(other, kBuildQt);
    // The program sits in the bin folder of a host, which is what makes the install treat
    // other/ZWebm and not other/ as its data folder.
    const QString exe = copyProgram(other + QStringLiteral("/bin/ZWebm"));
    ztest::touch(other + QStringLiteral("/ZWebm/ZWebm.json"), "other settings");
    ztest::touch(other + QStringLiteral("/ZWebm/x.webm"), "x");
    // A clip in the root of the other host would be swept up if the parent of bin were taken for
    // the tool's own folder, as it is for a stand-alone copy.
    ztest::touch(other + QStringLiteral("/root.webm"), "host's own");
    ztest::FakeHost fake(host_, kBuildQt);
    QString error;
    QVERIFY2(detail::installIntoFor(exe, host_, &error), qPrintable(error));
    QCOMPARE(ztest::bytesOf(host_ + QStringLiteral("/ZWebm/x.webm")), QByteArray("x"));
    QCOMPARE(ztest::bytesOf(host_ + QStringLiteral("/ZWebm/ZWebm.json")), QByteArray("other settings"));
    QVERIFY(!QFileInfo::exists(host_ + QStringLiteral("/ZWebm/root.webm")));
    QCOMPARE(ztest::bytesOf(other + QStringLiteral("/root.webm")), QByteArray("host's own"));
  }

  // A stand-alone copy unpacked into the host's folder for the tool, reached
  // directly or by a second path: the install puts the program into the host
  // and leaves every clip where it is.
  void installFromTheHostsToolFolder_data() {
    QTest::addColumn<QString>("route");
    QTest::newRow("directly") << "direct";
    QTest::newRow("through a link") << "link";
    QTest::newRow("through a bind mount") << "bind";
  }

  void installFromTheHostsToolFolder() {
    QFETCH(QString, route);
    ztest::FakeHost fake(host_, kBuildQt);
    const QString own = host_ + QStringLiteral("/ZWebm");
    // The same folder is now the root of the stand-alone tool and the place where the host keeps
    // the tool's data, so source and destination of each clip are one file. A move that missed
    // this could delete the clip as a duplicate of itself.
    QString exe = standAlone(own);
    ztest::touch(own + QStringLiteral("/a.webm"), "a");
    ztest::touch(own + QStringLiteral("/b.webm"), "b");
    // Declared out here so that the mount lasts until the last check; inside the branch it would
    // be gone before the install ran.
    std::unique_ptr<ztest::TempMount> mount;
    if (route != QLatin1String("direct")) {
      const QString via = path(QStringLiteral("via"));
      if (route == QLatin1String("link")) {
        QVERIFY(QFile::link(own, via));
      } else {
        QVERIFY(QDir().mkpath(via));
        // Unlike a link, a bind mount leaves nothing in the path to resolve: the two paths stay
        // different although they lead to the same files, so comparing resolved paths does not
        // reveal it.
        mount = std::make_unique<ztest::TempMount>(ztest::TempMount::bind(own, via));
        if (!mount->mounted()) QSKIP(qPrintable(mount->why()));
      }
      // The program file is the one made above, named by the second path, so the install derives
      // its source folder from that path.
      exe = via + QStringLiteral("/bin/ZWebm");
    }
    QString error;
    QVERIFY2(detail::installIntoFor(exe, host_, &error), qPrintable(error));
    QCOMPARE(ztest::bytesOf(host_ + QStringLiteral("/bin/ZWebm")), program());
    QCOMPARE(ztest::bytesOf(own + QStringLiteral("/a.webm")), QByteArray("a"));
    QCOMPARE(ztest::bytesOf(own + QStringLiteral("/b.webm")), QByteArray("b"));
    // The exact list also rules out a renamed second copy such as "a (2).webm".
    QCOMPARE(QDir(own).entryList({QStringLiteral("*.webm")}, QDir::Files), (QStringList{"a.webm", "b.webm"}));
  }

  void installRefused_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("expected");  // %H host root, %S stand-alone root
    // The fake host gets Qt 6.0.0 in this row, which counts as too old as long as the test is
    // built with a later Qt.
    QTest::newRow("old host Qt") << "old qt"
                                 << "Zorvane uses Qt 6.0.0, ZWebm needs Qt " + kBuildQt +
                                        ". Please update Zorvane first.";
    QTest::newRow("Qt library without a version")
        << "unversioned qt"
        << "The Qt version of Zorvane could not be determined:\n%H/bin/libQt6Core.so.6";
    QTest::newRow("Qt library missing")
        << "no qt"
        << "The Qt version of Zorvane could not be determined:\n%H/bin/libQt6Core.so.6";
    QTest::newRow("not a host") << "plain folder"
                                << "No Zorvane found in %H.";
    // The folder given is two blanks. They are trimmed away, which is why nothing stands between
    // "in" and the full stop.
    QTest::newRow("no folder") << "empty"
                               << "No Zorvane found in .";
    QTest::newRow("missing program file") << "missing file"
                                          << "Could not copy:\n%S/bin/helper.dat\n->\n%H/bin/helper.dat\n"
                                             "The folder or file does not exist.";
    QTest::newRow("the host it runs from") << "same host"
                                           << "ZWebm already runs from this Zorvane folder.";
  }

  // Each row prepares one reason for refusal, then asks for the same install twice, with and
  // without room for an error text. Neither call may change the host or the source, although both
  // hold files that a successful install would replace or move.
  void installRefused() {
    QFETCH(QString, situation);
    QFETCH(QString, expected);
    const QString solo = path(QStringLiteral("solo"));
    QString exe = standAlone(solo);
    ztest::touch(solo + QStringLiteral("/a.webm"), "a");
    QString folder = host_;
    if (situation == QLatin1String("plain folder")) {
      // A bin folder alone does not make a folder a host.
      QDir().mkpath(host_ + QStringLiteral("/bin"));
    } else if (situation == QLatin1String("empty")) {
      folder = QStringLiteral("  ");
    } else {
      ztest::FakeHost fake(host_, situation == QLatin1String("old qt") ? QStringLiteral("6.0.0") : kBuildQt);
      ztest::touch(host_ + QStringLiteral("/bin/ZWebm"), "old program");
      const QString core = host::qtCorePath(host_);
      if (situation == QLatin1String("unversioned qt")) {
        // The entry has to be removed before it is written anew: writing through a link would fill
        // the versioned file and leave the version readable.
        QFile::remove(core);
        ztest::touch(core, "no version in this name");
      } else if (situation == QLatin1String("no qt")) {
        QFile::remove(core);
      } else if (situation == QLatin1String("missing file")) {
        ToolInfo info = ztest::zwebmInfo();
        // The tool now lists a file that was never put into solo/bin, so the copy has no source to
        // read.
        info.extraBinFiles = {QStringLiteral("helper.dat")};
        setToolInfo(info);
      } else if (situation == QLatin1String("same host")) {
        // The program now lies in the host it is asked to install into; this copy replaces the
        // "old program" written above.
        exe = copyProgram(host_ + QStringLiteral("/bin/ZWebm"));
      }
    }
    // Taken after the set-up of the row, so that any difference later on comes from the install.
    // In the "empty" row the host does not exist before or after.
    const auto hostBefore = ztest::snapshot(host_);
    const auto soloBefore = ztest::snapshot(solo);
    QString error;
    QVERIFY(!detail::installIntoFor(exe, folder, &error));
    // replace() changes the string it is called on, hence the copy of `expected`.
    QCOMPARE(
        error,
        QString(expected).replace(QLatin1String("%H"), nat(host_)).replace(QLatin1String("%S"), nat(solo)));
    QVERIFY(!detail::installIntoFor(exe, folder, nullptr));  // no error text wanted
    QCOMPARE(ztest::snapshot(host_), hostBefore);
    QCOMPARE(ztest::snapshot(solo), soloBefore);
  }

  // A file where the tool's folder in the host must go: the install stops
  // before it changes anything and says why.
  void toolFolderBlocked_data() {
    QTest::addColumn<bool>("withClips");
    QTest::newRow("with clips to move") << true;
    QTest::newRow("without clips") << false;
  }

  void toolFolderBlocked() {
    QFETCH(bool, withClips);
    const QString solo = path(QStringLiteral("solo"));
    const QString exe = standAlone(solo);
    if (withClips) ztest::touch(solo + QStringLiteral("/a.webm"), "a");
    ztest::FakeHost fake(host_, kBuildQt);
    // A plain file now has the name that the tool's data folder needs.
    ztest::touch(host_ + QStringLiteral("/ZWebm"), "a file");
    const auto hostBefore = ztest::snapshot(host_);
    const auto soloBefore = ztest::snapshot(solo);
    QString error;
    QVERIFY(!detail::installIntoFor(exe, host_, &error));
    QCOMPARE(error, QStringLiteral(
                        "The target folder could not be created:\n%1\nA part of the path is not a folder.")
                        .arg(nat(host_ + QStringLiteral("/ZWebm"))));
    // The snapshot covers bin too, so this also shows that the program was not installed before
    // the folder turned out to be blocked. The row without clips shows that the folder is needed
    // even when there is nothing to move.
    QCOMPARE(ztest::snapshot(host_), hostBefore);
    QCOMPARE(ztest::snapshot(solo), soloBefore);
  }

  // The second program file cannot be swapped in: the first one is back to
  // what it was (or gone again), nothing staged is left.
  void failedSwapRollsBack_data() {
    QTest::addColumn<bool>("programExisted");
    QTest::newRow("over an older program") << true;
    QTest::newRow("no program before") << false;
  }

  void failedSwapRollsBack() {
    QFETCH(bool, programExisted);
    ToolInfo info = ztest::zwebmInfo();
    // The program itself goes in first and this listed file second, so a failure at helper.dat
    // finds the program already swapped and in need of being put back.
    info.extraBinFiles = {QStringLiteral("helper.dat")};
    setToolInfo(info);
    const QString solo = path(QStringLiteral("solo"));
    const QString exe = standAlone(solo);
    ztest::touch(solo + QStringLiteral("/bin/helper.dat"), "new helper");
    ztest::FakeHost fake(host_, kBuildQt);
    const QString bin = host_ + QStringLiteral("/bin/");
    if (programExisted) ztest::touch(bin + QStringLiteral("ZWebm"), "old program");
    ztest::touch(bin + QStringLiteral("helper.dat"), "old helper");
    ZTEST_NEEDS_ROOT("make a file immutable (chattr)");
    // An immutable old helper can be neither kept aside nor replaced.
    const QString helper = bin + QStringLiteral("helper.dat");
    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), helper}) != 0)
      QSKIP("chattr +i is not available here");
    // A failed check returns from the test at once, so the flag is cleared by a guard; root cannot
    // delete an immutable file either, and it would outlast the cleanup. The guard comes after the
    // skip because there is nothing to undo when chattr did not work.
    const auto unlock = qScopeGuard([&] {
      QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), helper});
    });
    const auto before = ztest::snapshot(host_);

    QString error;
    QVERIFY(!detail::installIntoFor(exe, host_, &error));
    QCOMPARE(error, QStringLiteral("Could not copy:\n%1\n->\n%2\nThe file is write-protected.")
                        .arg(nat(solo + QStringLiteral("/bin/helper.dat")),
                             nat(bin + QStringLiteral("helper.dat"))));
    // One comparison covers both rows: the old program has its old bytes again, or there is no
    // program, and no staged file lies beside it.
    QCOMPARE(ztest::snapshot(host_), before);
  }

  // A failed install or export removes exactly what it created, the
  // deepest folder first, after taking back its program files: a target
  // folder that did not exist, a failure before the program files are in
  // place and one after (a full disk under the data), and a take-back that
  // fails names the file it left.
  void failedRunRemovesWhatItMade_data() {
    QTest::addColumn<QString>("situation");
    QTest::newRow("export into new folders: a copy fails before the program files are in place")
        << QStringLiteral("export before");
    QTest::newRow("export into new folders: the disk fills after the program files are in place")
        << QStringLiteral("export after");
    QTest::newRow("install: a copy fails before the program files are in place, in a folder it made")
        << QStringLiteral("install before");
    QTest::newRow("install: a swap fails after program files are in place, in a folder it made")
        << QStringLiteral("install after");
    QTest::newRow("install: the take-back fails") << QStringLiteral("take-back fails");
  }

  void failedRunRemovesWhatItMade() {
    QFETCH(QString, situation);
    ToolInfo info = ztest::zwebmInfo();
    QString error;
    if (situation.startsWith(QLatin1String("export"))) {
      const QString exe = exportSource();
      // Two levels that do not exist yet, so a failed export has to remove both, the inner one
      // first.
      QString target = path(QStringLiteral("new/deeper"));
      // Lives in the enclosing block so that the small disk stays mounted until the checks after
      // the export are done.
      std::optional<ztest::TempMount> mount;
      QString expected;
      if (situation == QLatin1String("export before")) {
        info.exportOnlyBinFiles = {QStringLiteral("extra.dat")};
        setToolInfo(info);
        // A folder with the name of the listed file, with something in it, cannot be copied as a
        // file, so the export fails while it is still collecting program files.
        QDir().mkpath(host_ + QStringLiteral("/bin/extra.dat/not-a-file"));
        expected = QStringLiteral("It is a folder, not a file.");
      } else {
        // Room for the program files, not for the data beside them.
        const QString disk = path(QStringLiteral("disk"));
        QDir().mkpath(disk);
        // The export writes the program twice, as ZWebm and as bin/ZWebm, so the disk needs twice
        // its size before any data arrives.
        const qint64 programs = 2 * QFileInfo(exe).size();
        // The spare 512 KiB hold the tiny libraries and settings but not the 2 MiB clip. With a
        // program of 1 MiB the disk has 2.5 MiB; the two programs leave about 0.5 MiB, and the
        // clip fails with a full disk.
        mount.emplace(ztest::TempMount::tmpfs(disk, programs + 512 * 1024));
        if (!mount->mounted()) QSKIP(qPrintable(mount->why()));
        ztest::touch(host_ + QStringLiteral("/ZWebm/big.webm"), QByteArray(2 * 1024 * 1024, 'b'));
        target = disk + QStringLiteral("/new/deeper");
        expected = QStringLiteral("The disk is full.");
      }
      const auto hostBefore = ztest::snapshot(host_);
      QVERIFY(!detail::exportToolFor(exe, target, &error));
      QVERIFY2(error.endsWith(expected), qPrintable(error));
      QCOMPARE(ztest::snapshot(host_), hostBefore);
      // The outermost folder the export had to create: for work/new/deeper this is work/new. If it
      // is gone, everything below it is gone as well; if not, the failure message lists what was
      // left in it.
      const QString first = QFileInfo(QFileInfo(target).absolutePath()).absoluteFilePath();
      QVERIFY2(!QFileInfo::exists(first), qPrintable(ztest::snapshot(first).keys().join(QLatin1Char(' '))));
      return;
    }
    const QString solo = path(QStringLiteral("solo"));
    const QString exe = standAlone(solo);
    // A listed file in a subfolder, so the install has to create bin/sub in the host and take it
    // away again when it fails.
    ztest::touch(solo + QStringLiteral("/bin/sub/helper.dat"), "new helper");
    ztest::touch(solo + QStringLiteral("/bin/last.dat"), "new last");
    // The order matters: last.dat is placed after the program and sub/helper.dat, so a failure
    // there leaves both of them to be taken back.
    info.extraBinFiles = {QStringLiteral("sub/helper.dat"), QStringLiteral("last.dat")};
    setToolInfo(info);
    ztest::FakeHost fake(host_, kBuildQt);
    const QString bin = host_ + QStringLiteral("/bin/");
    ztest::touch(bin + QStringLiteral("ZWebm"), "old program");
    // Without its source the last file fails while being copied, before any file in the host is
    // replaced.
    if (situation == QLatin1String("install before")) QFile::remove(solo + QStringLiteral("/bin/last.dat"));
    const auto before = ztest::snapshot(host_);
    if (situation == QLatin1String("install before")) {
      QVERIFY(!detail::installIntoFor(exe, host_, &error));
      QVERIFY2(error.endsWith(QLatin1String("The folder or file does not exist.")), qPrintable(error));
      QCOMPARE(ztest::snapshot(host_), before);
      return;
    }
    ZTEST_NEEDS_ROOT("make files immutable (chattr)");
    // An immutable last file can be neither kept aside nor replaced; for the
    // take-back, bin turns immutable as the last file goes in, so that the
    // program before it cannot go back either.
    const bool after = situation == QLatin1String("install after");
    // Freezing the file stops only its own replacement, so the take-back of the others can work.
    // Freezing the folder stops every rename, creation and removal directly in bin, so the old
    // program cannot return either.
    g_freeze = after ? bin + QStringLiteral("last.dat") : bin;
    g_freezeBefore = "last.dat";
    if (after) ztest::touch(g_freeze, "old last");
    // For "install after" this sets the flag the row needs. For the take-back it clears a flag
    // that is not set, which changes nothing but shows whether chattr works on this file system;
    // the probe sets the real flag later.
    if (QProcess::execute(QStringLiteral("chattr"),
                          {after ? QStringLiteral("+i") : QStringLiteral("-i"), g_freeze}) != 0)
      QSKIP("chattr is not available here");
    const auto unfreeze = qScopeGuard([&] {
      QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), g_freeze});
    });
    const auto expected = ztest::snapshot(host_);
    // Set just before the install, because the flag must appear in the middle of it: with bin
    // frozen from the start, the program could not have been replaced at all.
    if (!after) zorvane::platform::setWriteProbe(freezeFolder);
    const bool ok = detail::installIntoFor(exe, host_, &error);
    // Cleared before the first check, since a failed check returns at once and the probe would
    // stay active in later tests.
    zorvane::platform::setWriteProbe(nullptr);
    QVERIFY(!ok);
    if (situation == QLatin1String("install after")) {
      // Which of the two texts appears depends on the error the system reports for an immutable
      // file, so both are accepted.
      QVERIFY2(error.endsWith(QLatin1String("The file is write-protected.")) ||
                   error.endsWith(QLatin1String("Permission denied.")),
               qPrintable(error));
      QVERIFY(!error.contains(QLatin1String("could not be put back")));
      QCOMPARE(ztest::snapshot(host_), expected);
    } else {
      // The text has to end with the program's path, so it is the last file named. The new
      // sub/helper.dat lies in bin/sub, which the flag on bin does not cover, and can still be
      // deleted.
      QVERIFY2(error.endsWith(QStringLiteral("This file could not be put back as it was:\n%1")
                                  .arg(nat(bin + QStringLiteral("ZWebm")))),
               qPrintable(error));
    }
  }

  void exports() {
    const QString exe = exportSource();
    const QString target = path(QStringLiteral("out"));
    QString error;
    QVERIFY2(detail::exportToolFor(exe, target, &error), qPrintable(error));
    const QString out = target + QStringLiteral("/ZWebm");
    // The list shows what an export leaves out: the empty iconengines folder, styles with nothing
    // but a hidden file, the clip in a subfolder, and top.webm, which belongs to the host. The Qt
    // library appears under its .so.6 name only, without the versioned file beside it.
    QCOMPARE(ztest::snapshot(out).keys(),
             (QStringList{"ZWebm", "ZWebm.json", "a.webm", "bin", "bin/ZWebm", "bin/libQt6Core.so.6",
                          "bin/platforms", "bin/platforms/deep", "bin/platforms/deep/x.so",
                          "bin/platforms/libqoffscreen.so"}));
    QCOMPARE(ztest::bytesOf(out + QStringLiteral("/ZWebm")), program());
    QCOMPARE(ztest::bytesOf(out + QStringLiteral("/bin/ZWebm")), program());
    QVERIFY(executable(out + QStringLiteral("/ZWebm")));
    QVERIFY(executable(out + QStringLiteral("/bin/ZWebm")));
    // exportSource() wrote "core" into the versioned file, so the content behind the link was
    // copied and not the link itself.
    QCOMPARE(ztest::bytesOf(out + QStringLiteral("/bin/libQt6Core.so.6")), QByteArray("core"));
    QCOMPARE(ztest::bytesOf(out + QStringLiteral("/bin/platforms/deep/x.so")), QByteArray("x"));
    QCOMPARE(ztest::bytesOf(out + QStringLiteral("/ZWebm.json")), QByteArray("host settings"));
    QCOMPARE(ztest::bytesOf(out + QStringLiteral("/a.webm")), QByteArray("a"));
    QCOMPARE(ztest::bytesOf(host_ + QStringLiteral("/ZWebm/a.webm")), QByteArray("a"));  // copied, not moved

    // Again, after the data changed: program files are replaced, data (the
    // settings the user has there too) is kept and the changed file arrives
    // beside it.
    ztest::touch(out + QStringLiteral("/bin/ZWebm"), "stale");
    // The extra key differs from anything the host has, so the check below notices a merge as well
    // as a replacement.
    ztest::touch(out + QStringLiteral("/ZWebm.json"), R"({"lang":"en","userKey":42})");
    ztest::touch(host_ + QStringLiteral("/ZWebm/a.webm"), "changed");
    ztest::touch(host_ + QStringLiteral("/ZWebm/b.webm"), "b");
    // The same target, this time with a trailing slash, must lead to the same folder. The error
    // text is still empty from the first run.
    QVERIFY2(detail::exportToolFor(exe, target + QStringLiteral("/"), &error), qPrintable(error));
    QCOMPARE(ztest::bytesOf(out + QStringLiteral("/bin/ZWebm")), program());
    QCOMPARE(ztest::bytesOf(out + QStringLiteral("/ZWebm.json")),
             QByteArray(R"({"lang":"en","userKey":42})"));
    QCOMPARE(ztest::bytesOf(out + QStringLiteral("/a.webm")), QByteArray("a"));
    // Both files are called a.webm but differ, so the one already there keeps its name and the new
    // one gets a number: "a" stays in a.webm and "changed" goes to "a (2).webm".
    QCOMPARE(ztest::bytesOf(out + QStringLiteral("/a (2).webm")), QByteArray("changed"));
    QCOMPARE(ztest::bytesOf(out + QStringLiteral("/b.webm")), QByteArray("b"));
    QCOMPARE(leftovers(target), QStringList());
  }

  // Something else where the export writes a file: settings already there
  // (a link to a file too) are kept; a FIFO or a folder stays what it is.
  void exportTarget_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("at");  // below the exported tool's folder
    QTest::newRow("settings: link to a file") << "link"
                                              << "ZWebm.json";
    QTest::newRow("settings: FIFO") << "fifo"
                                    << "ZWebm.json";
    QTest::newRow("settings: folder") << "folder"
                                      << "ZWebm.json";
    QTest::newRow("runtime file: FIFO") << "fifo"
                                        << "bin/libQt6Core.so.6";
  }

  void exportTarget() {
    QFETCH(QString, kind);
    QFETCH(QString, at);
    const QString exe = exportSource();
    const QString target = path(QStringLiteral("out"));
    const QString planted = target + QStringLiteral("/ZWebm/") + at;
    QVERIFY(ztest::plant(kind, planted));
    // Opening a FIFO can block until somebody opens the other end. The watchdog is armed before
    // the export so that such a hang ends in a failed check instead of a stuck test run.
    const ztest::FifoWatchdog watchdog(planted, 10000);
    QString error;
    const bool ok = detail::exportToolFor(exe, target, &error);
    // Checked before the result of the export, since the planted object has to survive a success
    // and a failure alike.
    QVERIFY(ztest::stillPlanted(kind, planted));
    QVERIFY(!watchdog.fired());
    if (at == QLatin1String("ZWebm.json")) {
      QVERIFY2(ok, qPrintable(error));  // the settings copy is not essential
      // The link leads to a file of the same name with ".real" added. Its old content shows that
      // nothing was written through the link.
      if (kind == QLatin1String("link"))
        QCOMPARE(ztest::bytesOf(planted + QStringLiteral(".real")), QByteArray("old"));
    } else {
      QVERIFY(!ok);
      // For files from the host's bin the text names the target folder, not the full target path.
      QCOMPARE(error, QStringLiteral("Could not copy:\n%1\n->\n%2\nIt is not a regular file.")
                          .arg(nat(host_ + QStringLiteral("/bin/libQt6Core.so.6")),
                               nat(target + QStringLiteral("/ZWebm/bin"))));
      // What the failed export had copied before is taken back.
      QCOMPARE(ztest::snapshot(target + QStringLiteral("/ZWebm")).keys(),
               (QStringList{QStringLiteral("bin"), QStringLiteral("bin/libQt6Core.so.6")}));
    }
  }

  void exportRefused_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("folder");    // %H host root, %T temporary folder
    QTest::addColumn<QString>("expected");  // %H, %T, and %F the folder made absolute
    const QString inside = QStringLiteral(
        "The target folder lies inside this Zorvane folder:\n%F\nPlease choose a folder outside of it.");
    QTest::newRow("inside the host") << ""
                                     << "%H/Footage" << inside;
    // Neither folder exists, so the check cannot depend on resolving the full target path; it also
    // must not create the folders in order to find out.
    QTest::newRow("inside the host, not there yet") << ""
                                                    << "%H/new/deeper" << inside;
    QTest::newRow("the host itself") << ""
                                     << "%H" << inside;
    // The target differs from the host's path only in letter case and is refused even where the
    // file system would treat the two as different folders.
    QTest::newRow("the host, other letter case") << ""
                                                 << "%T/ZORVANE/x" << inside;
    // A relative target counts from the current folder, which this row sets to the host.
    QTest::newRow("relative, into the host") << "cwd host"
                                             << "later/x" << inside;
    // The refusal depends on where the link leads, while the message shows the path as it was
    // given, link included.
    QTest::newRow("through a link into the host") << "link"
                                                  << "%T/link/new" << inside;
    QTest::newRow("no target") << ""
                               << ""
                               << "No target folder given.";
    QTest::newRow("blank target") << ""
                                  << "   "
                                  << "No target folder given.";
    QTest::newRow("not running from a host") << "stand-alone"
                                             << "%T/out"
                                             << "This program does not run from a Zorvane folder.";
    QTest::newRow("target cannot be created") << "file"
                                              << "%T/file"
                                              << "The target folder could not be created:\n%T/file/ZWebm\n"
                                                 "A part of the path is not a folder.";
    // The target already holds an extra.dat from an earlier export, and the host's extra.dat is a
    // folder. The copy has to fail without having touched the old file.
    QTest::newRow("a failed copy leaves the previous file")
        << "bad extra"
        << "%T/out"
        << "Could not copy:\n%H/bin/extra.dat\n->\n%T/out/ZWebm/bin\nIt is a folder, not a file.";
  }

  void exportRefused() {
    QFETCH(QString, situation);
    QFETCH(QString, folder);
    QFETCH(QString, expected);
    QString exe = exportSource();
    // Takes its text by value because replace() works in place, and `expected` is needed as it
    // was.
    const auto fill = [&](QString text) {
      return text.replace(QLatin1String("%H"), host_).replace(QLatin1String("%T"), tmp_);
    };
    folder = fill(folder);
    if (situation == QLatin1String("cwd host")) {
      QDir::setCurrent(host_);
    } else if (situation == QLatin1String("link")) {
      QVERIFY(QFile::link(host_, path(QStringLiteral("link"))));
    } else if (situation == QLatin1String("stand-alone")) {
      exe = standAlone(path(QStringLiteral("solo")));
    } else if (situation == QLatin1String("file")) {
      ztest::touch(path(QStringLiteral("file")), "a file");
    } else if (situation == QLatin1String("bad extra")) {
      ToolInfo info = ztest::zwebmInfo();
      info.exportOnlyBinFiles = {QStringLiteral("extra.dat")};
      setToolInfo(info);
      QDir().mkpath(host_ + QStringLiteral("/bin/extra.dat/not-a-file"));
      ztest::touch(path(QStringLiteral("out/ZWebm/bin/extra.dat")), "previous");
    }
    // Taken after the row's set-up; together with the comparison at the end it shows that no
    // refused target, such as later/x or Footage, was created inside the host.
    const auto hostBefore = ztest::snapshot(host_);
    QString error;
    QVERIFY(!detail::exportToolFor(exe, folder, &error));
    // The absolute path is built without resolving links, as the message shows it. For the blank
    // targets the value is meaningless, but their expected texts contain no %F.
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(folder));
    QCOMPARE(error, QDir::toNativeSeparators(fill(expected).replace(QLatin1String("%F"), absolute)));
    QVERIFY(!detail::exportToolFor(exe, folder, nullptr));
    QCOMPARE(ztest::snapshot(host_), hostBefore);
    if (situation == QLatin1String("bad extra")) {
      QCOMPARE(ztest::bytesOf(path(QStringLiteral("out/ZWebm/bin/extra.dat"))), QByteArray("previous"));
      // The copy goes through a temporary file beside the target, so a failure must also clear
      // that away.
      QCOMPARE(leftovers(path(QStringLiteral("out"))), QStringList());
    } else if (situation != QLatin1String("file")) {
      // A refusal comes before any folder is made. The "file" row is left out here, and "bad
      // extra" is checked above, because its out folder was part of the set-up.
      QVERIFY(!QFileInfo::exists(host_ + QStringLiteral("/new")));
      QVERIFY(!QFileInfo::exists(path(QStringLiteral("out"))));
    }
  }

  void exportBesideTheHost() {
    // A sibling whose name merely begins with the host's is outside it.
    QString error;
    // The target is .../Zorvane2 beside .../Zorvane. Comparing the paths as plain text would find
    // the host's path at its start, so the check has to respect the folder boundary.
    QVERIFY2(detail::exportToolFor(exportSource(), host_ + QStringLiteral("2"), &error), qPrintable(error));
    QCOMPARE(ztest::bytesOf(host_ + QStringLiteral("2/ZWebm/bin/ZWebm")), program());
  }

  // Two installs of one tool started together, which meet at the first
  // clip they move: every clip arrives whole and once, whichever run moved
  // it. On one file system (renames) both succeed; onto another one (copies)
  // a run that finds a clip gone before it could read it may instead say
  // that another program took it.
  void twoInstallsAtOnce_data() {
    QTest::addColumn<bool>("otherDisk");
    QTest::newRow("on one file system") << false;
    QTest::newRow("onto another file system") << true;
  }

  // Two copies of this program run as separate processes and main() makes them wait for each
  // other, since two short runs would rarely overlap by themselves. The checks then treat the
  // outcome as a whole and do not ask which run moved which clip.
  void twoInstallsAtOnce() {
    QFETCH(bool, otherDisk);
    const QString solo = path(QStringLiteral("solo"));
    const QString exe = standAlone(solo);
    QMap<QString, QByteArray> clips;
    for (int i = 0; i < 40; ++i) {
      const QString name = QStringLiteral("clip%1.webm").arg(i);
      // Each clip repeats its own name, and a higher number means a larger file: clip0.webm has 10
      // x 1000 = 10,000 bytes, clip39.webm 11 x 40,000 = 440,000. A clip cut short or mixed up
      // with another one cannot pass the comparison.
      clips.insert(name, name.toUtf8().repeated(1000 * (i + 1)));
      ztest::touch(solo + QLatin1Char('/') + name, clips.value(name));
    }
    QString host = host_;
    std::optional<ztest::TempMount> mount;
    if (otherDisk) {
      QVERIFY(QDir().mkpath(path(QStringLiteral("disk"))));
      // All clips together come to about 9 MB, so the size of this disk leaves plenty of room for
      // two runs that each stage their own copies.
      mount.emplace(ztest::TempMount::tmpfs(path(QStringLiteral("disk")), 512 * 1024 * 1024));
      if (!mount->mounted()) QSKIP(qPrintable(mount->why()));
      // A rename cannot cross file systems, so with the host on the mounted disk each clip has to
      // be copied and its source removed, which opens a gap between finding a clip and reading it.
      host = path(QStringLiteral("disk/Zorvane"));
    }
    ztest::FakeHost fake(host, kBuildQt);
    const QString meet = path(QStringLiteral("meet"));
    QVERIFY(QDir().mkpath(meet));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZTEST_MEET"), meet);
    QProcess runs[2];
    // Both processes are started before either is waited for; waiting inside this loop would run
    // them one after the other.
    for (QProcess& run : runs) {
      run.setProcessEnvironment(env);
      run.start(exe, {QStringLiteral("--install-into"), host});
    }
    // The dot does not match a line break, so this allows exactly one clip to be named. The last
    // line break is the one main() prints after the text.
    const QRegularExpression taken(QStringLiteral(
        "^Some files could not be moved:\n.*\\.webm\nAnother program moved or removed the file "
        "meanwhile\\.\n$"));
    for (QProcess& run : runs) {
      QVERIFY(run.waitForFinished(120000));
      const QString out = QString::fromUtf8(run.readAllStandardOutput());
      // main() prints only on failure, so an empty output has to go with exit code 0 and any text
      // with 1.
      QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == (out.isEmpty() ? 0 : 1),
               qPrintable(out));
      QVERIFY2(out.isEmpty() || (otherDisk && taken.match(out).hasMatch()), qPrintable(out));
    }
    // Each copy leaves one file named after its process id when it reaches its first clip, so two
    // files show that both got that far.
    QCOMPARE(QDir(meet).entryList(QDir::Files).size(), 2);  // they ran at once
    const QString own = host + QStringLiteral("/ZWebm/");
    // Both lists are in name order. A clip that arrived twice under a numbered name would make the
    // first one longer.
    QCOMPARE(QDir(own).entryList({QStringLiteral("*.webm")}, QDir::Files), QStringList(clips.keys()));
    for (auto it = clips.begin(); it != clips.end(); ++it)
      QCOMPARE(ztest::bytesOf(own + it.key()), it.value());
    // No clip may stay behind in the source, even when one of the runs reported a problem.
    QCOMPARE(QDir(solo).entryList({QStringLiteral("*.webm")}, QDir::Files), QStringList());
    QCOMPARE(leftovers(host), QStringList());
  }

  // The copies of the program themselves install and export.
  void programCopiesInstallAndExport() {
    const QString solo = path(QStringLiteral("solo"));
    const QString exe = standAlone(solo);
    ztest::touch(solo + QStringLiteral("/clip.webm"), "clip");
    ztest::FakeHost fake(host_, kBuildQt);
    QByteArray out;
    QCOMPARE(runProgram(exe, {QStringLiteral("--install-into"), host_}, &out), 0);
    QCOMPARE(ztest::bytesOf(host_ + QStringLiteral("/bin/ZWebm")), program());
    QCOMPARE(ztest::bytesOf(host_ + QStringLiteral("/ZWebm/clip.webm")), QByteArray("clip"));

    const QString installed = host_ + QStringLiteral("/bin/ZWebm");
    // The installed copy has to work out its host from its own path, since the command line names
    // only the target.
    QCOMPARE(runProgram(installed, {QStringLiteral("--export"), path(QStringLiteral("out"))}, &out), 0);
    QCOMPARE(ztest::bytesOf(path(QStringLiteral("out/ZWebm/bin/ZWebm"))), program());
    QCOMPARE(ztest::bytesOf(path(QStringLiteral("out/ZWebm/clip.webm"))), QByteArray("clip"));

    // The installed program now lies in the very host it is given, so it refuses with exit code 1
    // and the text on standard output.
    QCOMPARE(runProgram(installed, {QStringLiteral("--install-into"), host_}, &out), 1);
    QCOMPARE(out, QByteArray("ZWebm already runs from this Zorvane folder.\n"));
  }

 private:
  // A host whose bin folder holds this program with a Qt library and plug-ins,
  // and whose tool folder holds settings and data. Returns the program.
  QString exportSource() {
    // Sets up the host's .so.6 link and Qt version; as in hostQtVersion(), the files have to
    // outlast the object, because the callers work with them after this method returns.
    ztest::FakeHost fake(host_, kBuildQt);
    const QString bin = host_ + QStringLiteral("/bin/");
    // Writes content into the versioned library file, which the host's .so.6 link leads to.
    ztest::touch(bin + QStringLiteral("libQt6Core.so.") + kBuildQt, "core");
    ztest::touch(bin + QStringLiteral("platforms/libqoffscreen.so"), "p");
    ztest::touch(bin + QStringLiteral("platforms/deep/x.so"), "x");
    // Nothing but a hidden file in styles and nothing at all in iconengines: exports() expects
    // neither folder in the result.
    ztest::touch(bin + QStringLiteral("styles/.hidden"), "h");
    QDir().mkpath(bin + QStringLiteral("iconengines"));
    ztest::touch(host_ + QStringLiteral("/ZWebm/ZWebm.json"), "host settings");
    ztest::touch(host_ + QStringLiteral("/ZWebm/a.webm"), "a");
    // A clip below the data folder's top level and, next, one in the host's root; neither belongs
    // to an export.
    ztest::touch(host_ + QStringLiteral("/ZWebm/sub/s.webm"), "s");
    ztest::touch(host_ + QStringLiteral("/top.webm"), "t");
    return copyProgram(bin + QStringLiteral("ZWebm"));
  }

  // Runs a copy and returns its exit code, or -1 if it did not start, did not finish within a
  // minute or crashed. `out` must not be null; it receives standard output and keeps its old
  // content if the run did not finish.
  int runProgram(const QString& exe, const QStringList& args, QByteArray* out) {
    QProcess p;
    p.start(exe, args);
    if (!p.waitForStarted() || !p.waitForFinished(60000)) return -1;
    *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  }
};

namespace {

// The folder where two copies meet (ZTEST_MEET).
QString g_meet;

// Makes the first clip a copy moves wait in g_meet until a second copy is
// that far too (for at most half a minute): both then move the same clips.
int meetAtFirstClip(zorvane::platform::WriteStep step, const QByteArray& file) {
  // One meeting per process: after the first clip the flag lets all later ones through without a
  // wait.
  static bool met = false;
  // The probe is also called for other steps and for the program files, which must not wait: the
  // two runs should meet at a clip.
  if (met || step != zorvane::platform::WriteStep::Placing || !file.endsWith(".webm")) return 0;
  met = true;
  // The process id gives each copy a file name of its own, so the number of files equals the
  // number of copies that have arrived.
  ztest::touch(g_meet + QLatin1Char('/') + QString::number(::getpid()));
  // If the second copy never comes, the first one goes on after the deadline and the test sees a
  // single file in the folder.
  QDeadlineTimer deadline(30000);
  while (QDir(g_meet).entryList(QDir::Files).size() < 2 && !deadline.hasExpired()) QThread::msleep(1);
  return 0;
}

}  // namespace

// Copies of this program answer the tool's install and export switches; with
// ZTEST_MEET set, two of them meet at the first clip they move.
int main(int argc, char** argv) {
  // Exactly one argument must follow the switch; any other command line falls through to Qt Test,
  // which reads its own options.
  if (argc == 3 && (std::strcmp(argv[1], "--install-into") == 0 || std::strcmp(argv[1], "--export") == 0)) {
    g_meet = qEnvironmentVariable("ZTEST_MEET");
    // Installed before the tool function runs, because the meeting has to happen during the first
    // move. Without the variable no probe is set and the copy runs straight through.
    if (!g_meet.isEmpty()) zorvane::platform::setWriteProbe(meetAtFirstClip);
    // init() does not run in this mode, so the tool description and the language have to be set
    // here as well.
    setToolInfo(ztest::zwebmInfo());
    g_lang = 1;
    const QString folder = QFile::decodeName(argv[2]);
    QString error;
    // These two take no program path, unlike the functions in `detail` that the other tests call,
    // so they work for the copy that is running.
    const bool ok =
        std::strcmp(argv[1], "--export") == 0 ? exportTool(folder, &error) : installInto(folder, &error);
    // The text goes to standard output because the tests read it there; nothing is printed on
    // success.
    if (!ok) std::printf("%s\n", error.toUtf8().constData());
    return ok ? 0 : 1;
  }
  QCoreApplication app(argc, argv);
  TestInstall test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_install.moc"
