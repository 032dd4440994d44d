// The tool's locations against fake tool and host layouts in temporary folders.

#include "tests/support/FakeHost.h"
#include "toolkit/base/RegistryHelper.h"
#include "toolkit/core/Host.h"
#include "toolkit/core/SamePath.h"
#include "toolkit/core/ToolInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

using namespace ztool;

// Checks path cleaning, location lookup, placeholder expansion, integration, process detection and
// file helpers against folders and registry values made for the test. The tool's identity is set
// once before the first test and stays for the whole run. A fresh private environment is then
// built before each test function, and before each row of a data-driven one, so registrations and
// files from one row cannot leak into the next. Functions ending in _data only supply rows to the
// function they are named after, which fetches the columns by name.
class TestToolInfo : public QObject {
  Q_OBJECT

  std::unique_ptr<ztest::PrivateEnv> env_;
  // Dereferences env_, so it may be called only between init() and cleanup(); Qt Test runs the
  // _data functions outside that span.
  QString tmp() const { return env_->path(); }

 private Q_SLOTS:
  void initTestCase() { setToolInfo(ztest::zwebmInfo()); }
  void init() { env_ = std::make_unique<ztest::PrivateEnv>(); }
  void cleanup() { env_.reset(); }

  void identity() {
    QCOMPARE(toolInfo().name, QStringLiteral("ZWebm"));
    QCOMPARE(exeFile(), QCoreApplication::applicationFilePath());
    QCOMPARE(exeDir(), QCoreApplication::applicationDirPath());
    // An empty result, not the executable's folder, stands for a tool without a data sub-folder.
    QCOMPARE(dataDir(), QString());  // no data sub-folder
  }

  void cleanPaths_data() {
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("blanks") << "  /a/b  "
                            << "/a/b";
    QTest::newRow("backslashes") << "C:\\Tools\\ZWebm\\"
                                 << "C:/Tools/ZWebm";
    QTest::newRow("dots") << "/a/./b/../c"
                          << "/a/c";
    QTest::newRow("repeated separators") << "/a//b///"
                                         << "/a/b";
    // The exception to dropping trailing separators: on Windows "C:" alone means the drive's
    // current folder, not its root.
    QTest::newRow("drive root keeps its slash") << "C:\\"
                                                << "C:/";
    QTest::newRow("root") << "/"
                          << "/";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("blank") << "   "
                           << "";
  }

  void cleanPaths() {
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(clean(in), out);
  }

  void locations_data() {
    // Paths in the rows stay relative because no temporary folder exists yet when they are built;
    // locations() puts tmp() in front.
    QTest::addColumn<QString>("exeDir");    // relative to the temporary folder
    QTest::addColumn<bool>("hostProgram");  // Zorvane beside the tool
    QTest::addColumn<QString>("root");
    QTest::addColumn<bool>("inside");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("own");
    QTest::newRow("inside a host") << "host/bin" << true << "host" << true << "host/ZWebm/ZWebm.json"
                                   << "host/ZWebm";
    // The upper-case name shows that "bin" is matched in any letter case. The root moves up to the
    // parent even without a host, but the settings then lie directly in that root.
    QTest::newRow("BIN without host") << "solo/BIN" << false << "solo" << false << "solo/ZWebm.json"
                                      << "solo";
    QTest::newRow("stand-alone") << "tools/zwebm" << false << "tools/zwebm" << false
                                 << "tools/zwebm/ZWebm.json"
                                 << "tools/zwebm";
    // The host program alone is not enough: outside a bin folder the tool counts as stand-alone
    // and its own folder is the root.
    QTest::newRow("host program but no bin") << "flat" << true << "flat" << false << "flat/ZWebm.json"
                                             << "flat";
  }

  void locations() {
    QFETCH(QString, exeDir);
    QFETCH(bool, hostProgram);
    QFETCH(QString, root);
    QFETCH(bool, inside);
    QFETCH(QString, settings);
    QFETCH(QString, own);
    const QString dir = tmp() + QLatin1Char('/') + exeDir;
    QDir().mkpath(dir);
    if (hostProgram) ztest::touch(dir + QStringLiteral("/Zorvane"));
    const QString base = tmp() + QLatin1Char('/');
    // The detail functions take the executable's folder as an argument, so a made-up layout can be
    // tested without moving the running test program.
    QCOMPARE(detail::toolRootFor(dir), base + root);
    QCOMPARE(detail::insideZorvaneFor(dir), inside);
    QCOMPARE(detail::settingsPathFor(dir), base + settings);
    QCOMPARE(detail::ownDirFor(dir), base + own);
  }

  void registeredRoot() {
    const QString key = QLatin1String(host::kRegistryKey), value = QLatin1String(host::kInstallPathValue);
    QCOMPARE(zorvaneRoot(), QString());  // nothing registered
    ztest::FakeHost fake(tmp() + QStringLiteral("/Zorvane"));
    QVERIFY(fake.registerInstall());
    QCOMPARE(zorvaneRoot(), fake.root());
    // The stored text has blanks around it and a trailing backslash, yet the lookup must give the
    // same clean root as before.
    QVERIFY(
        zorvane::registry::setString(key, value, QStringLiteral("  ") + fake.root() + QStringLiteral("\\ ")));
    QCOMPARE(zorvaneRoot(), fake.root());
    // The folder exists, so this fails only because the host program is not in it; a stale
    // registration is treated like none.
    QVERIFY(zorvane::registry::setString(key, value, tmp()));  // a folder without the host program
    QCOMPARE(zorvaneRoot(), QString());
    QCOMPARE(host::languageCode(fake.root()), QStringLiteral("en"));
    QCOMPARE(host::languageCode(tmp()), QString());
  }

  void expandsRoot_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "%ZorvaneRoot%/Footage/a.webm"
                           << "/z"
                           << "/z/Footage/a.webm";
    QTest::newRow("any case, every occurrence") << "%zorvaneroot%/a;%ZORVANEROOT%/b"
                                                << "/z"
                                                << "/z/a;/z/b";
    // Root and text both bring a separator at the joint, "C:\Zorvane\" and "\Footage"; the result
    // must hold just one.
    QTest::newRow("windows separators") << "%ZorvaneRoot%\\Footage\\a.webm"
                                        << "C:\\Zorvane\\"
                                        << "C:/Zorvane/Footage/a.webm";
    // Separators are normalised even when there is nothing to replace.
    QTest::newRow("no placeholder") << "D:\\clips\\a.webm"
                                    << "/z"
                                    << "D:/clips/a.webm";
  }

  void expandsRoot() {
    QFETCH(QString, text);
    QFETCH(QString, root);
    QFETCH(QString, expected);
    QCOMPARE(expandRoot(text, root), expected);
  }

  // The order of the steps matters: the first needs an empty registry, the second adds a
  // registration, and the third needs it gone again so that only the enclosing host can supply the
  // root.
  void expandsWithoutRoot() {
    // No root given, none registered, the tool outside a host: the placeholder goes.
    QCOMPARE(expandRoot(QStringLiteral("%ZorvaneRoot%/Footage"), QString()), QStringLiteral("/Footage"));
    // Registered host.
    ztest::FakeHost fake(tmp() + QStringLiteral("/reg"));
    QVERIFY(fake.registerInstall());
    QCOMPARE(expandRoot(QStringLiteral("%ZorvaneRoot%/F"), QString()), fake.root() + QStringLiteral("/F"));
    // Not registered, but the tool runs inside a host.
    QVERIFY(zorvane::registry::removeValue(QLatin1String(host::kRegistryKey),
                                           QLatin1String(host::kInstallPathValue)));
    ztest::FakeHost inside(tmp() + QStringLiteral("/inside"));
    QCOMPARE(detail::expandRootFor(inside.root() + QStringLiteral("/bin"), QStringLiteral("%ZorvaneRoot%/F"),
                                   QString()),
             inside.root() + QStringLiteral("/F"));
  }

  void integration() {
    QVERIFY(!integratedIn(QString()));
    ztest::FakeHost fake(tmp() + QStringLiteral("/h"));
    QVERIFY(!integratedIn(fake.root()));
    fake.addTool(QStringLiteral("ZWebm"));
    QVERIFY(integratedIn(fake.root()));
    // The path found is a symbolic link, so the test looks at its target, whose file name carries
    // the full version.
    QVERIFY(QFileInfo(host::qtCorePath(fake.root()))
                .symLinkTarget()
                .endsWith(QStringLiteral("libQt6Core.so.6.4.2")));
  }

  void hostRunning() {
    // Holds only while no real host process is running on the machine.
    QVERIFY(!zorvaneRunning());
    const QString exe = tmp() + QStringLiteral("/bin/") + host::processName();
    QDir().mkpath(tmp() + QStringLiteral("/bin"));
    // A copy of sleep under the host's process name stands in for the host. The folder is made
    // first because QFile::copy does not create it.
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), exe));
    QProcess p;
    p.start(exe, {QStringLiteral("30")});
    QVERIFY(p.waitForStarted());
    QVERIFY(zorvaneRunning());
    p.kill();
    // Reaps the killed child; until then it could still be listed as a process.
    p.waitForFinished();
    QVERIFY(!zorvaneRunning());
  }

  void pathComparison() {
    const QString dir = tmp() + QStringLiteral("/Data");
    const QString file = ztest::touch(dir + QStringLiteral("/Clip.webm"));
    ztest::touch(tmp() + QStringLiteral("/DataMore/x"));
    QVERIFY(samePath(file, QString(file).replace(QLatin1Char('/'), QLatin1Char('\\'))));
    QVERIFY(samePath(file, dir + QStringLiteral("/./Clip.webm")));
    // Neither path exists, so the match has to come from the text alone: letter case, separator
    // kind and a trailing separator make no difference.
    QVERIFY(samePath(tmp() + QStringLiteral("/gone/A"), tmp() + QStringLiteral("\\gone\\a\\")));
    QVERIFY(!samePath(file, dir));
    QVERIFY(insideOrSame(dir, dir));
    QVERIFY(insideOrSame(file, dir));
    // A bare prefix test would accept this, since "/DataMore" begins with "/Data"; the match must
    // end at a separator.
    QVERIFY(!insideOrSame(tmp() + QStringLiteral("/DataMore"), dir));  // sibling with a longer name
    QVERIFY(!insideOrSame(tmp() + QStringLiteral("/missing"), dir));
    QVERIFY(!insideOrSame(dir, file));
  }

  void copies() {
    const QString from = ztest::touch(tmp() + QStringLiteral("/a.txt"), "new");
    // Old and new contents have the same length, so only reading the bytes back proves the
    // replacement.
    const QString to = ztest::touch(tmp() + QStringLiteral("/deep/er/a.txt"), "old");
    QVERIFY(copyOver(from, to));
    QFile f(to);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("new"));
    // Missing target folders are created on the way.
    QVERIFY(copyOver(from, tmp() + QStringLiteral("/fresh/dir/a.txt")));
    QVERIFY(!copyOver(tmp() + QStringLiteral("/none"), tmp() + QStringLiteral("/b.txt")));
    const QJsonObject o{{QStringLiteral("name"), 1}, {QStringLiteral("x"), 2}};
    QCOMPARE(withoutName(o), (QJsonObject{{QStringLiteral("x"), 2}}));
  }
};

// Creates a QCoreApplication without a GUI, which identity() needs for the application's file and
// folder paths.
QTEST_GUILESS_MAIN(TestToolInfo)
#include "tst_toolinfo.moc"
