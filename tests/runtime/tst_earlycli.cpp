// The early command line, run as a separate process: copies of earlycli_peer
// are placed as the tool's program in temporary stand-alone and host layouts,
// started with the toolkit switches, and their output, exit code and effects
// on disk are checked. readJson is checked in this process.

#include "tests/support/FakeHost.h"
#include "tests/support/Tools.h"
#include "toolkit/runtime/EarlyCommandLine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Fixed when this test is compiled. Hosts made with it count as matching, and the expected
// messages below name it as the version the tool needs.
const QString kQt = QStringLiteral(QT_VERSION_STR);

// A host at `root` as a row names it: "plain" an empty folder, "ok" a host
// with this build's Qt, "old-fr" / "old-xx" a host with Qt 6.0.0 whose
// settings name French / an unknown language.
void makeFolder(const QString& kind, const QString& root) {
  // Nothing is created for an empty kind, so a row can take {T} as an export target that does not
  // exist yet, or check afterwards that it was never made.
  if (kind.isEmpty()) return;
  // Each FakeHost is a temporary that ends with its own statement; the rows work on the folders it
  // leaves at root.
  if (kind == QLatin1String("plain"))
    QDir().mkpath(root);
  else if (kind == QLatin1String("ok"))
    ztest::FakeHost(root, kQt, QStringLiteral("en"));
  else if (kind == QLatin1String("old-fr"))
    ztest::FakeHost(root, QStringLiteral("6.0.0"), QStringLiteral("fr"));
  else if (kind == QLatin1String("old-xx"))
    ztest::FakeHost(root, QStringLiteral("6.0.0"), QStringLiteral("xx"));
  else
    QFAIL("unknown folder kind");
}

struct Run {
  int rc = -100;
  QString out;
  QString err;
};

}  // namespace

// Both tests are table driven: QtTest calls the _data slot once and then the slot of the same name
// for each row. A row builds its files in a new QTemporaryDir, so no row sees what another
// installed or exported; only env_ is shared by the whole run.
class TestEarlyCli : public QObject {
  Q_OBJECT

  std::unique_ptr<ztest::PrivateEnv> env_;

 private Q_SLOTS:
  void initTestCase() {
    // Made before the first row, so that it is in place when switches() copies the system
    // environment for its child process.
    env_ = std::make_unique<ztest::PrivateEnv>();
    // A failure here makes QtTest skip the test functions, so a peer that was not built shows up
    // once and not as a failure of each row.
    QVERIFY(QFileInfo(QStringLiteral(EARLYCLI_PEER)).isExecutable());
  }
  void cleanupTestCase() { env_.reset(); }

  // The rows hold {T}, {U}, {R}, {C} and {W} as placeholders, because the temporary paths are
  // known only when switches() runs. Exit code 7 goes with the peer's GO ON line, where no switch
  // ended the program; the folder at its end is {C} if the caller's folder was taken and {W} if
  // the working directory stayed.
  void switches_data() {
    QTest::addColumn<QString>("layout");  // "solo", "inside-fr", "inside-en"
    QTest::addColumn<QString>("hostT");   // what {T} is (makeFolder), empty: nothing
    QTest::addColumn<QString>("hostU");   // what {U} is
    QTest::addColumn<QString>("caller");  // ZORVANE_CALLER_CWD; "-" unset
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("rc");
    QTest::addColumn<QString>("out");     // the whole standard output without its last "\n"
    QTest::addColumn<QString>("exists");  // a path that must exist afterwards
    QTest::addColumn<QString>("absent");  // a path that must not exist afterwards

    const QString none;
    const QString unset = QStringLiteral("-");
    // QtTest checks the type of each streamed value against its column, so the plain literals
    // become QString here. The order of the stream must stay that of the addColumn calls.
    auto row = [&](const char* name, const char* layout, const char* hostT, const char* hostU,
                   const QString& caller, const QStringList& args, int rc, const QString& out,
                   const QString& exists = {}, const QString& absent = {}) {
      QTest::newRow(name) << QString::fromLatin1(layout) << QString::fromLatin1(hostT)
                          << QString::fromLatin1(hostU) << caller << args << rc << out << exists << absent;
    };
    const QString english =
        QStringLiteral("Zorvane uses Qt 6.0.0, ZWebm needs Qt %1. Please update Zorvane first.").arg(kQt);
    const QString french =
        QStringLiteral(
            "Zorvane utilise Qt 6.0.0, ZWebm nécessite Qt %1. Veuillez d’abord mettre à jour Zorvane.")
            .arg(kQt);

    // The switches and their order.
    row("version", "solo", "", "", unset, {"--version"}, 0, "0.6 alpha");
    // {T} is not created for this row, so it would exist afterwards only if the export had run.
    row("version wins over export", "inside-en", "", "", unset, {"--export", "{T}", "--version"}, 0,
        "0.6 alpha", none, "{T}");
    row("switch in other letter case goes on", "solo", "", "", unset, {"--Version"}, 7, "GO ON 1 {W}");
    row("install", "solo", "ok", "", unset, {"--install-into", "{T}"}, 0, "", "{T}/bin/ZWebm");
    // --export stands first and still loses: the switch decides, not its position. {U} exists as a
    // host beforehand, so the check looks for ZWebm inside it.
    row("install wins over export", "solo", "ok", "ok", unset, {"--export", "{U}", "--install-into", "{T}"},
        0, "", "{T}/bin/ZWebm", "{U}/ZWebm");
    row("export", "inside-en", "", "", unset, {"--export", "{T}"}, 0, "", "{T}/ZWebm/bin/ZWebm");

    // Failures: one line, exit code 1.
    row("export as last argument", "solo", "", "", unset, {"--export"}, 1, "No target folder given.");
    // With no target to ask, the host around the tool decides the language; in the next row a
    // blank target is given, and the answer is English in the same French host.
    row("export as last argument in a French host", "inside-fr", "", "", unset, {"--export"}, 1,
        "Aucun dossier cible indiqué.");
    row("install into blanks (the target decides the language)", "inside-fr", "", "", unset,
        {"--install-into", "   "}, 1, "No target folder given.");
    row("install into a folder without host", "solo", "plain", "", unset, {"--install-into", "{T}"}, 1,
        "No Zorvane found in {T}.", none, "{T}/bin");
    row("install into a French host with old Qt", "solo", "old-fr", "", unset, {"--install-into", "{T}"}, 1,
        french, none, "{T}/bin/ZWebm");
    row("install into a host with an unknown language", "solo", "old-xx", "", unset,
        {"--install-into", "{T}"}, 1, english);
    // The target lies below the tool's own root, which is refused before anything is created
    // there.
    row("a message of several lines is printed on one", "inside-en", "", "", unset, {"--export", "{R}/sub"},
        1, "The target folder lies inside this Zorvane folder: {R}/sub Please choose a folder outside of it.",
        none, "{R}/sub");

    // The caller's folder.
    row("caller folder with a path switch", "solo", "", "", "{C}", {"--convert", "a.mp4"}, 7, "GO ON 1 {C}");
    row("caller folder with another family switch", "solo", "", "", "{C}", {"--pan"}, 7, "GO ON 1 {C}");
    row("caller folder that does not exist", "solo", "", "", "{C}/missing", {"--convert", "a"}, 7,
        "GO ON 1 {W}");
    row("caller folder that is a file", "solo", "", "", "{C}/file.txt", {"--convert", "a"}, 7, "GO ON 1 {W}");
    // An empty value is set in the environment here, unlike "-", which leaves the variable out;
    // both keep the working directory.
    row("empty caller folder", "solo", "", "", "", {"--convert", "a"}, 7, "GO ON 1 {W}");
    row("caller folder without a path switch", "solo", "", "", "{C}", {"--file", "a"}, 7, "GO ON 1 {W}");
    // The caller folder holds a host named ok and the working directory does not, so {W}/ok would
    // appear only if the relative path were resolved against the wrong folder.
    row("relative install target in the caller folder", "solo", "", "", "{C}", {"--install-into", "ok"}, 0,
        "", "{C}/ok/bin/ZWebm", "{W}/ok");
    // The French text shows that "old" was resolved in the caller folder before its settings were
    // read for the language.
    row("relative install target's language", "solo", "", "", "{C}", {"--install-into", "old"}, 1, french);

    // The language of a tool inside a host, also when it goes on.
    row("inside a French host", "inside-fr", "", "", unset, {"--file", "x"}, 7, "GO ON 2 {W}");
  }

  void switches() {
    QFETCH(QString, layout);
    QFETCH(QString, hostT);
    QFETCH(QString, hostU);
    QFETCH(QString, caller);
    QFETCH(QStringList, args);
    QFETCH(int, rc);
    QFETCH(QString, out);
    QFETCH(QString, exists);
    QFETCH(QString, absent);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // The temporary folder may be reached through a symbolic link, while a process sees its
    // working directory with links resolved. The canonical form lets the expected paths match the
    // printed ones.
    const QString base = QFileInfo(tmp.path()).canonicalFilePath();
    const QString root =
        base + (layout == QLatin1String("solo") ? QStringLiteral("/solo") : QStringLiteral("/host"));
    // The part after the dash is the host's language: "inside-fr" has its dash at index 6, so
    // mid(7) gives "fr".
    if (layout != QLatin1String("solo"))
      ztest::FakeHost(root, kQt, layout.mid(layout.indexOf(QLatin1Char('-')) + 1));
    const QString program = root + QStringLiteral("/bin/ZWebm");
    // QFile::copy does not create folders, and in the solo layout nothing else has made bin. The
    // copy keeps the permissions of the peer, so it can be started.
    QVERIFY(QDir().mkpath(root + QStringLiteral("/bin")));
    QVERIFY(QFile::copy(QStringLiteral(EARLYCLI_PEER), program));

    const QString work = base + QStringLiteral("/work");
    const QString callerDir = base + QStringLiteral("/caller");
    QVERIFY(QDir().mkpath(work));
    ztest::touch(callerDir + QStringLiteral("/file.txt"), "x");
    ztest::FakeHost(callerDir + QStringLiteral("/ok"), kQt, QStringLiteral("en"));
    ztest::FakeHost(callerDir + QStringLiteral("/old"), QStringLiteral("6.0.0"), QStringLiteral("fr"));
    makeFolder(hostT, base + QStringLiteral("/t"));
    makeFolder(hostU, base + QStringLiteral("/u"));

    auto fill = [&](QString text) {
      text.replace(QLatin1String("{T}"), base + QStringLiteral("/t"));
      text.replace(QLatin1String("{U}"), base + QStringLiteral("/u"));
      text.replace(QLatin1String("{R}"), root);
      text.replace(QLatin1String("{C}"), callerDir);
      text.replace(QLatin1String("{W}"), work);
      return text;
    };
    QStringList filled;
    for (const QString& a : args) filled.append(fill(a));

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A value inherited from the shell that runs the tests would otherwise reach the rows that
    // want the variable unset.
    environment.remove(QStringLiteral("ZORVANE_CALLER_CWD"));
    if (caller != QLatin1String("-")) environment.insert(QStringLiteral("ZORVANE_CALLER_CWD"), fill(caller));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(work);
    process.start(program, filled);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    // The comparison covers the whole output: an empty column means not even a line break, any
    // other text exactly one at the end. It stands before the exit code so that a failing row
    // shows the printed message first.
    QCOMPARE(output, out.isEmpty() ? QString() : fill(out) + QLatin1Char('\n'));
    QCOMPARE(process.exitCode(), rc);
    if (!exists.isEmpty()) QVERIFY2(QFileInfo::exists(fill(exists)), qPrintable(fill(exists)));
    if (!absent.isEmpty()) QVERIFY2(!QFileInfo::exists(fill(absent)), qPrintable(fill(absent)));
  }

  void readJson_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("expected");  // compact JSON
    QTest::newRow("object") << "object" << QByteArray(R"({"a":1})");
    QTest::newRow("link to an object") << "link" << QByteArray(R"({"a":1})");
    QTest::newRow("array") << "array" << QByteArray("{}");
    QTest::newRow("unfinished object") << "unfinished" << QByteArray("{}");
    QTest::newRow("empty file") << "empty" << QByteArray("{}");
    QTest::newRow("missing file") << "missing" << QByteArray("{}");
    QTest::newRow("folder") << "folder" << QByteArray("{}");
    QTest::newRow("FIFO (never opened, so nothing blocks)") << "fifo" << QByteArray("{}");
    QTest::newRow("object beyond the size limit") << "large" << QByteArray("{}");
    // The name says what the row guards: the object must be found although it comes after many
    // blanks, in a file of exactly the permitted size.
    QTest::newRow("object of several read steps, just within the limit")
        << "spaced" << QByteArray(R"({"a":1})");
  }

  // Each kind prepares the path in its own way; "missing" has no branch, so nothing is there when
  // readJson is called.
  void readJson() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, expected);
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("settings.json"));
    if (kind == QLatin1String("object")) ztest::touch(path, R"({ "a": 1 })");
    if (kind == QLatin1String("link")) {
      ztest::touch(tmp.filePath(QStringLiteral("real.json")), R"({"a":1})");
      QVERIFY(QFile::link(tmp.filePath(QStringLiteral("real.json")), path));
    }
    if (kind == QLatin1String("array")) ztest::touch(path, "[1, 2]");
    if (kind == QLatin1String("unfinished")) ztest::touch(path, R"({"a":)");
    if (kind == QLatin1String("empty")) ztest::touch(path);
    if (kind == QLatin1String("folder")) QVERIFY(QDir().mkpath(path));
    if (kind == QLatin1String("fifo")) QVERIFY(ztest::run(QStringLiteral("mkfifo"), {path}));
    // The object takes 7 bytes and the blanks fill the whole limit, so the file is 7 bytes too
    // long. Blanks after an object are valid JSON, so only the size can lead to the empty result.
    if (kind == QLatin1String("large"))
      ztest::touch(path, R"({"a":1})" + QByteArray(int(ztool::kMaxJsonFileBytes), ' '));
    // The limit less 7 blanks, plus the 7 bytes of the object, gives exactly the limit. With the
    // object last, a reader that stopped early would see blanks only.
    if (kind == QLatin1String("spaced"))
      ztest::touch(path, QByteArray(int(ztool::kMaxJsonFileBytes) - 7, ' ') + R"({"a":1})");
    // Writing the result in compact form removes differences in spacing, so { "a": 1 } and {"a":1}
    // compare equal, and an empty object becomes {}.
    QCOMPARE(QJsonDocument(ztool::readJson(path)).toJson(QJsonDocument::Compact), expected);
  }
};

// Runs with a QCoreApplication only, so these tests need no display.
QTEST_GUILESS_MAIN(TestEarlyCli)
#include "tst_earlycli.moc"
