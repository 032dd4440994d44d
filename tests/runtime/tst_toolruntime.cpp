// The tool runtime on two simulated monitors: the settings file, the
// single-instance lock, the wiring of the settings panel and the shell, the
// host's start messages and the move offer, in this process with runtimes for
// programs placed in temporary tool folders; and the host channel's side
// (start, refuse, end of input, a second instance, the 3-second fallback) with
// copies of runtime_peer run as separate processes.

#include "tests/support/BoxAnswerer.h"
#include "tests/support/FakeHost.h"
#include "tests/support/Screens.h"
#include "tests/support/TestMenu.h"
#include "tests/support/Tools.h"
#include "tests/ui/UiTest.h"
#include "toolkit/core/Localize.h"
#include "toolkit/runtime/ToolRuntime.h"
#include "toolkit/ui/FullView.h"
#include "toolkit/ui/Locale.h"
#include "toolkit/ui/MenuWindow.h"
#include "toolkit/ui/SettingsPanel.h"
#include "toolkit/ui/Style.h"
#include "toolkit/ui/ToolShell.h"
#include "toolkit/ui/Widgets.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <memory>

using namespace ztool;

namespace {

const QString kQt = QStringLiteral(QT_VERSION_STR);

QJsonObject jsonOf(const QString& path) { return QJsonDocument::fromJson(ztest::bytesOf(path)).object(); }

QByteArray compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

QScreen* screenAt(int i) { return QGuiApplication::screens().at(i); }

// A tool's program and settings file in a temporary folder.
struct Layout {
  QString root;
  QString exe;
  QString settings;
};

// Stand-alone: root/bin/ZWebm beside the root program file root/ZWebm.
Layout solo(const QString& root) {
  ztest::touch(root + QStringLiteral("/ZWebm"), "root program");
  return {root, ztest::touch(root + QStringLiteral("/bin/ZWebm")), root + QStringLiteral("/ZWebm.json")};
}

// Inside a host at `root` whose settings name `language`.
Layout inside(const QString& root, const QString& language) {
  ztest::FakeHost host(root, kQt, language);
  return {root, host.addTool(QStringLiteral("ZWebm")), root + QStringLiteral("/ZWebm/ZWebm.json")};
}

using ztest::Answerer;
using ztest::Seen;

using Menu = ztest::TestMenu;

// The three windows and the shell, wired as the program entry wires them,
// with the refreshes and the program's language switch recorded.
struct Rig {
  FullView view;
  Menu menu;
  SettingsPanel panel;
  ToolShell shell{&view, &menu, &panel};
  int refreshes = 0;
  QList<int> languageCalls;

  explicit Rig(bool programLanguage = true) {
    shell.onRefresh = [this] { ++refreshes; };
    if (programLanguage)
      panel.onLanguage = [this](int language) {
        languageCalls.append(language);
        g_lang = language;
      };
    shell.wire();
  }
  ~Rig() {
    panel.hide();
    menu.hide();
    view.hide();
  }
};

// A copy of runtime_peer run as a separate process, its reports (standard
// error) and channel lines (standard output) collected line by line.
class Peer {
 public:
  Peer(const QString& program, const QStringList& args,
       const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    process.setProcessEnvironment(environment);
    process.start(program, args);
  }
  ~Peer() {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(5000);
    }
  }

  // The index of the first report from `from` on that starts with `prefix`,
  // waiting up to `ms` for it; -1 when none came.
  int waitFor(const QString& prefix, int from = 0, int ms = 15000) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
      collect();
      for (int i = from; i < reports.size(); ++i)
        if (reports[i].startsWith(prefix)) return i;
      if (timer.elapsed() > ms || process.state() == QProcess::NotRunning) {
        collect();
        for (int i = from; i < reports.size(); ++i)
          if (reports[i].startsWith(prefix)) return i;
        return -1;
      }
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QThread::msleep(2);
    }
  }
  // The reports from `from` on that start with `prefix`.
  QStringList all(const QString& prefix, int from = 0) {
    collect();
    QStringList found;
    for (int i = from; i < reports.size(); ++i)
      if (reports[i].startsWith(prefix)) found.append(reports[i]);
    return found;
  }
  void send(const QByteArray& line) { process.write(line + '\n'); }
  // Waits for the end; the exit code, or -1 when it did not end normally.
  int finish(int ms = 15000) {
    // A process that ended while a report was awaited has finished too
    // (waitForFinished answers false for it).
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(ms)) return -1;
    if (process.exitStatus() != QProcess::NormalExit) return -1;
    collect();
    return process.exitCode();
  }
  // The channel's lines as objects.
  QList<QJsonObject> messages() {
    collect();
    QList<QJsonObject> list;
    for (const QByteArray& line : output) list.append(QJsonDocument::fromJson(line).object());
    return list;
  }
  QStringList types() {
    QStringList list;
    for (const QJsonObject& m : messages()) list.append(m.value(QLatin1String("type")).toString());
    return list;
  }

  QProcess process;
  QStringList reports;
  QList<QByteArray> output;

 private:
  void collect() {
    errBuffer_ += process.readAllStandardError();
    outBuffer_ += process.readAllStandardOutput();
    for (qsizetype n; (n = errBuffer_.indexOf('\n')) >= 0; errBuffer_.remove(0, n + 1))
      reports.append(QString::fromUtf8(errBuffer_.left(n)));
    for (qsizetype n; (n = outBuffer_.indexOf('\n')) >= 0; outBuffer_.remove(0, n + 1))
      output.append(outBuffer_.left(n));
  }
  QByteArray errBuffer_;
  QByteArray outBuffer_;
};

}  // namespace

class TestToolRuntime : public QObject {
  Q_OBJECT

  QTemporaryDir tmp_;
  QString base_;  // a fresh folder per test function

  QString path(const QString& rel) const { return base_ + QLatin1Char('/') + rel; }

  // runtime_peer as the stand-alone program `root`/ZWebm.
  QString peerAt(const QString& root) {
    const QString program = root + QStringLiteral("/ZWebm");
    QDir().mkpath(root);
    if (!QFile::copy(QStringLiteral(RUNTIME_PEER), program)) return {};
    return program;
  }

  void clearRegistry() {
    QFile::remove(qEnvironmentVariable("XDG_CONFIG_HOME") +
                  QStringLiteral("/Zorvane/registry/CurrentUser.json"));
  }

 private Q_SLOTS:
  void initTestCase() { QVERIFY(QFileInfo(QStringLiteral(RUNTIME_PEER)).isExecutable()); }

  void init() {
    static int n = 0;
    base_ = QFileInfo(tmp_.path()).canonicalFilePath() + QStringLiteral("/t") + QString::number(++n);
    QVERIFY(QDir().mkpath(base_));
    g_lang = 1;
    g_level = 1;
    clearRegistry();
  }

  // ---- settings file ----

  void loadSettings_data() {
    QTest::addColumn<QString>("layout");   // "solo", or "inside-<host language>"
    QTest::addColumn<QByteArray>("file");  // null: no settings file
    QTest::addColumn<int>("lang");
    QTest::addColumn<int>("monitor");
    QTest::addColumn<int>("menuSize");
    QTest::addColumn<bool>("noMoveAsk");
    // The system's interface language is French (main).
    QTest::newRow("no file") << "solo" << QByteArray() << 2 << 0 << 1 << false;
    QTest::newRow("stored values") << "solo"
                                   << QByteArray(R"({"lang":"de","monitor":2,"menuSize":0,"noMoveAsk":true})")
                                   << 0 << 1 << 0 << true;
    QTest::newRow("monitor 0") << "solo" << QByteArray(R"({"monitor":0})") << 2 << 0 << 1 << false;
    QTest::newRow("monitor -3") << "solo" << QByteArray(R"({"monitor":-3})") << 2 << 0 << 1 << false;
    QTest::newRow("lowest int monitor")
        << "solo" << QByteArray(R"({"monitor":-2147483648})") << 2 << 0 << 1 << false;
    QTest::newRow("highest int monitor")
        << "solo" << QByteArray(R"({"monitor":2147483647})") << 2 << 2147483646 << 1 << false;
    QTest::newRow("monitor beyond int")
        << "solo" << QByteArray(R"({"monitor":1e300})") << 2 << 0 << 1 << false;
    QTest::newRow("monitor as text") << "solo" << QByteArray(R"({"monitor":"2"})") << 2 << 0 << 1 << false;
    QTest::newRow("monitor fraction") << "solo" << QByteArray(R"({"monitor":2.5})") << 2 << 0 << 1 << false;
    QTest::newRow("menuSize 7") << "solo" << QByteArray(R"({"menuSize":7})") << 2 << 0 << 2 << false;
    QTest::newRow("menuSize -1") << "solo" << QByteArray(R"({"menuSize":-1})") << 2 << 0 << 0 << false;
    QTest::newRow("menuSize as text") << "solo" << QByteArray(R"({"menuSize":"0"})") << 2 << 0 << 1 << false;
    QTest::newRow("noMoveAsk as text")
        << "solo" << QByteArray(R"({"noMoveAsk":"true"})") << 2 << 0 << 1 << false;
    QTest::newRow("unknown lang outside a host: system")
        << "solo" << QByteArray(R"({"lang":"xx"})") << 2 << 0 << 1 << false;
    QTest::newRow("unknown lang inside a German host: host")
        << "inside-de" << QByteArray(R"({"lang":"xx"})") << 0 << 0 << 1 << false;
    QTest::newRow("stored lang wins over the host")
        << "inside-de" << QByteArray(R"({"lang":"en"})") << 1 << 0 << 1 << false;
    QTest::newRow("host with an unknown language: system")
        << "inside-xx" << QByteArray("{}") << 2 << 0 << 1 << false;
    QTest::newRow("host settings a FIFO: system") << "inside-fifo" << QByteArray() << 2 << 0 << 1 << false;
    QTest::newRow("settings a FIFO: defaults") << "solo-fifo" << QByteArray() << 2 << 0 << 1 << false;
    QTest::newRow("not an object") << "solo" << QByteArray("[1,2]") << 2 << 0 << 1 << false;
    QTest::newRow("unfinished object") << "solo" << QByteArray(R"({"lang":"de",)") << 2 << 0 << 1 << false;
  }

  void loadSettings() {
    QFETCH(QString, layout);
    QFETCH(QByteArray, file);
    QFETCH(int, lang);
    QFETCH(int, monitor);
    QFETCH(int, menuSize);
    QFETCH(bool, noMoveAsk);
    const Layout l = layout.startsWith(QLatin1String("solo"))
                         ? solo(path(QStringLiteral("solo")))
                         : inside(path(QStringLiteral("host")), layout.mid(7));
    if (!file.isNull()) ztest::touch(l.settings, file);
    // A FIFO in place of a file that is read must not block the start.
    QString fifo;
    if (layout == QLatin1String("inside-fifo")) fifo = l.root + QStringLiteral("/Zorvane.json");
    if (layout == QLatin1String("solo-fifo")) fifo = l.settings;
    if (!fifo.isEmpty()) QVERIFY(QFile::remove(fifo) || !QFileInfo::exists(fifo));
    if (!fifo.isEmpty()) QVERIFY(ztest::makeFifo(fifo));
    const ztest::FifoWatchdog watchdog(fifo, 10000);
    ToolRuntime runtime(ztest::zwebmInfo(), l.exe);
    QVERIFY(!watchdog.fired());
    QCOMPARE(runtime.lang, lang);
    QCOMPARE(runtime.monitor, monitor);
    QCOMPARE(runtime.menuSize, menuSize);
    QCOMPARE(runtime.noMoveAsk, noMoveAsk);
    QCOMPARE(g_lang.load(), lang);
    QCOMPARE(g_level, menuSize);
    QVERIFY(!runtime.channel);
    QCOMPARE(toolInfo().name, QStringLiteral("ZWebm"));
  }

  void langFromUiLanguage_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("lang");
    QTest::newRow("German") << "de-DE" << 0;
    QTest::newRow("Swiss German") << "de-CH" << 0;
    QTest::newRow("French of Canada, underscore") << "fr_CA" << 2;
    QTest::newRow("French alone") << "fr" << 2;
    QTest::newRow("English") << "en-US" << 1;
    QTest::newRow("Spanish") << "es-ES" << 1;
    QTest::newRow("C locale") << "C" << 1;
    QTest::newRow("none") << "" << 1;
  }

  void langFromUiLanguage() {
    QFETCH(QString, name);
    QFETCH(int, lang);
    QCOMPARE(detail::langFromUiLanguage(name), lang);
  }

  void saveSettings_data() {
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QByteArray>("before");  // null: no file
    QTest::addColumn<QByteArray>("after");   // compact, keys sorted
    QTest::addColumn<bool>("keptBeside");    // `before` is kept as ZWebm.json.unreadable
    QTest::newRow("other members stay, monitor written 1-based")
        << "solo"
        << QByteArray(R"({"lang":"de","monitor":3,"extra":{"k":[1,2]},"menuSize":2,"noMoveAsk":true})")
        << QByteArray(R"({"extra":{"k":[1,2]},"lang":"de","menuSize":2,"monitor":3,"noMoveAsk":true})")
        << false;
    QTest::newRow("monitor 0 is written as 1")
        << "solo" << QByteArray(R"({"monitor":0})")
        << QByteArray(R"({"lang":"fr","menuSize":1,"monitor":1,"noMoveAsk":false})") << false;
    QTest::newRow("no file: all four keys, the system's language")
        << "solo" << QByteArray() << QByteArray(R"({"lang":"fr","menuSize":1,"monitor":1,"noMoveAsk":false})")
        << false;
    QTest::newRow("inside a host: the tool's folder is made, the host's language")
        << "inside-de" << QByteArray()
        << QByteArray(R"({"lang":"de","menuSize":1,"monitor":1,"noMoveAsk":false})") << false;
    const QByteArray defaults = R"({"lang":"fr","menuSize":1,"monitor":1,"noMoveAsk":false})";
    QTest::newRow("empty file: replaced") << "solo" << QByteArray("") << defaults << false;
    // A file that cannot be read gives the defaults; the values in it are kept beside.
    QTest::newRow("not an object: kept beside, replaced") << "solo" << QByteArray("[7]") << defaults << true;
    QTest::newRow("cut off: kept beside, replaced")
        << "solo" << QByteArray("{\"lang\":\"de\",\"monitor\":3,\"extra\":{\"k\":[1,") << defaults << true;
    QTest::newRow("stray comma: kept beside, replaced")
        << "solo" << QByteArray("{\"lang\":\"de\",,\"monitor\":3}") << defaults << true;
  }

  void saveSettings() {
    QFETCH(QString, layout);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(bool, keptBeside);
    const Layout l = layout == QLatin1String("solo") ? solo(path(QStringLiteral("solo")))
                                                     : inside(path(QStringLiteral("host")), layout.mid(7));
    if (!before.isNull()) ztest::touch(l.settings, before);
    ToolRuntime runtime(ztest::zwebmInfo(), l.exe);
    Answerer answers;
    runtime.saveSettings();
    QVERIFY(answers.seen.isEmpty());
    const QByteArray text = ztest::bytesOf(l.settings);
    QCOMPARE(compact(QJsonDocument::fromJson(text).object()), after);
    QVERIFY2(text.contains("\n    \""), text.constData());  // indented
    QCOMPARE(compact(runtime.settings), after);
    // Nothing but the settings file (and what it held, when it could not be
    // read) is left in its folder.
    QStringList expected{QStringLiteral("ZWebm.json")};
    if (keptBeside) {
      expected.append(QStringLiteral("ZWebm.json.unreadable"));
      QCOMPARE(ztest::bytesOf(l.settings + QStringLiteral(".unreadable")), before);
    }
    if (layout == QLatin1String("solo")) expected.prepend(QStringLiteral("ZWebm"));  // the root program
    QCOMPARE(QDir(QFileInfo(l.settings).absolutePath()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             expected);
  }

  // A settings file over the size limit, then a cut-off one: each is kept
  // beside before the save, under the one name, so copies do not pile up.
  void unreadableSettingsKeptUnderOneName() {
    const Layout l = solo(path(QStringLiteral("solo")));
    const QString kept = l.settings + QStringLiteral(".unreadable");
    QByteArray large = "{\"lang\":\"de\",\"extra\":\"";
    large += QByteArray(int(kMaxJsonFileBytes), 'x') + "\"}";
    ztest::touch(l.settings, large);
    {
      ToolRuntime runtime(ztest::zwebmInfo(), l.exe);
      QCOMPARE(runtime.lang, 2);  // not read: the system's French
      QVERIFY(runtime.saveSettings());
    }
    QCOMPARE(ztest::bytesOf(kept), large);
    const QByteArray cut = "{\"lang\":\"de\",\"monitor\":2";
    ztest::touch(l.settings, cut);
    {
      ToolRuntime runtime(ztest::zwebmInfo(), l.exe);
      runtime.menuSize = 0;
      QVERIFY(runtime.saveSettings());
      QVERIFY(runtime.saveSettings());  // the file is readable now: nothing more is kept
    }
    QCOMPARE(ztest::bytesOf(kept), cut);
    QCOMPARE(compact(jsonOf(l.settings)),
             QByteArray(R"({"lang":"fr","menuSize":0,"monitor":1,"noMoveAsk":false})"));
    QCOMPARE(QDir(QFileInfo(l.settings).absolutePath())
                 .entryList({QStringLiteral("ZWebm.json*"), QStringLiteral(".ZWebm.json*")},
                            QDir::Files | QDir::Hidden, QDir::Name),
             (QStringList{QStringLiteral("ZWebm.json"), QStringLiteral("ZWebm.json.unreadable")}));
  }

  // A save that fails warns once per process (the next test relies on the
  // warning having come already).
  void saveFailureWarnsOnce() {
    const Layout l = solo(path(QStringLiteral("solo")));
    QVERIFY(QDir().mkpath(l.settings));  // a folder in the file's place
    ToolRuntime runtime(ztest::zwebmInfo(), l.exe);
    QWidget main;
    runtime.mainWidget = &main;
    Answerer answers;
    g_lang = 1;  // the system's French was taken
    runtime.monitor = 1;
    runtime.saveSettings();
    QCOMPARE(answers.seen.size(), 1);
    const Seen& s = answers.seen.first();
    QCOMPARE(s.icon, QMessageBox::Warning);
    QCOMPARE(s.title, QStringLiteral("ZWebm"));
    QCOMPARE(s.text,
             QStringLiteral("Could not save:\n%1\nIs the folder write-protected? The change only lasts until "
                            "the program is closed.\nIt is not a regular file.")
                 .arg(QDir::toNativeSeparators(l.settings)));
    QCOMPARE(s.buttons, QStringList{QStringLiteral("OK")});
    QCOMPARE(s.parent, &main);
    QVERIFY(s.light);
    QCOMPARE(runtime.settings.value(QLatin1String("monitor")).toInt(), 2);  // kept in memory

    runtime.menuSize = 0;
    runtime.saveSettings();            // a box would be shown and answered before this returns
    QCOMPARE(answers.seen.size(), 1);  // later failures are silent
    QCOMPARE(runtime.settings.value(QLatin1String("menuSize")).toInt(), 0);
    QVERIFY(QFileInfo(l.settings).isDir());
  }

  // Something else at the settings path: a link to a file is written
  // through, a FIFO or a folder stays what it is (the save counts as failed).
  void saveSettingsTarget_data() { ztest::addPlantedRows(); }

  void saveSettingsTarget() {
    QFETCH(QString, kind);
    const Layout l = solo(path(QStringLiteral("solo")));
    QVERIFY(ztest::plant(kind, l.settings));
    ToolRuntime runtime(ztest::zwebmInfo(), l.exe);  // reading a FIFO must not block either
    Answerer answers;
    runtime.menuSize = 2;
    runtime.saveSettings();
    QVERIFY(ztest::stillPlanted(kind, l.settings));
    const QString dir = QFileInfo(l.settings).absolutePath();
    QStringList expected{QStringLiteral("ZWebm"), QStringLiteral("ZWebm.json"), QStringLiteral("bin")};
    if (kind == QLatin1String("link")) {
      const QJsonObject written =
          QJsonDocument::fromJson(ztest::bytesOf(l.settings + QStringLiteral(".real"))).object();
      QCOMPARE(written.value(QLatin1String("menuSize")).toInt(), 2);
      expected.append(QStringLiteral("ZWebm.json.real"));
      // What the linked file held was not JSON: it is kept beside the link.
      QCOMPARE(ztest::bytesOf(l.settings + QStringLiteral(".unreadable")), QByteArray("old"));
      expected.append(QStringLiteral("ZWebm.json.unreadable"));
    }
    QStringList found =
        QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    found.sort();
    expected.sort();
    QCOMPARE(found, expected);  // no temporary file left beside it
  }

  // ---- one instance per tool folder ----

  void instanceName_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("letter case") << "/opt/Tools/ZWebm"
                                 << "/opt/tools/zwebm" << true;
    QTest::newRow("parent-folder steps") << "/opt/tools/x/../zwebm"
                                         << "/opt/tools/zwebm" << true;
    QTest::newRow("trailing slash and doubled slash") << "/opt//tools/zwebm/"
                                                      << "/opt/tools/zwebm" << true;
    QTest::newRow("another folder") << "/opt/tools/zwebm2"
                                    << "/opt/tools/zwebm" << false;
  }

  void instanceName() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QCOMPARE(
        detail::instanceName(QStringLiteral("ZWebm"), a) == detail::instanceName(QStringLiteral("ZWebm"), b),
        same);
  }

  void instanceNameDigest() {
    // The first 16 digits of the SHA-1 of "/opt/tools/zwebm" as sha1sum gives it.
    QCOMPARE(detail::instanceName(QStringLiteral("ZWebm"), QStringLiteral("/opt/tools/zwebm")),
             QStringLiteral("Local\\ZTool.ZWebm.4b6e7c61b9c54ced"));
  }

  void claimSingleInstance() {
    const Layout a = solo(path(QStringLiteral("Tool")));
    const QString runtimeDir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const QString lockFile = runtimeDir + QLatin1Char('/') +
                             detail::instanceName(QStringLiteral("ZWebm"), a.root).mid(6) +
                             QStringLiteral(".lock");
    ztest::touch(lockFile, "left by an earlier run");
    auto first = std::make_unique<ToolRuntime>(ztest::zwebmInfo(), a.exe);
    QVERIFY(first->claimSingleInstance());

    {  // the same folder written differently
      ToolRuntime second(ztest::zwebmInfo(), path(QStringLiteral("TOOL/x/../bin/ZWebm")));
      g_lang = 1;  // the system's French was taken
      Answerer answers;
      QVERIFY(!second.claimSingleInstance());
      QCOMPARE(answers.seen.size(), 1);
      const Seen& s = answers.seen.first();
      QCOMPARE(s.icon, QMessageBox::Information);
      QCOMPARE(s.title, QStringLiteral("ZWebm"));
      QCOMPARE(s.text,
               QStringLiteral("ZWebm is already open. Please use the open window or close it first."));
      QCOMPARE(s.buttons, QStringList{QStringLiteral("OK")});
      QVERIFY(!s.parent);
      QVERIFY(s.onTop);
      QVERIFY(s.light);
    }
    {  // another folder
      const Layout other = solo(path(QStringLiteral("Other")));
      ToolRuntime third(ztest::zwebmInfo(), other.exe);
      QVERIFY(third.claimSingleInstance());
    }
    first.reset();  // releases the lock
    ToolRuntime again(ztest::zwebmInfo(), a.exe);
    QVERIFY(again.claimSingleInstance());
    QVERIFY(QFileInfo(lockFile).isFile());  // never removed
  }

  void lockFileLinkIsRefused() {
    const Layout a = solo(path(QStringLiteral("Linked")));
    const QString runtimeDir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const QString lockFile = runtimeDir + QLatin1Char('/') +
                             detail::instanceName(QStringLiteral("ZWebm"), a.root).mid(6) +
                             QStringLiteral(".lock");
    const QString victim = path(QStringLiteral("victim"));
    QVERIFY(QFile::link(victim, lockFile));
    Answerer answers;
    ToolRuntime first(ztest::zwebmInfo(), a.exe);
    QVERIFY(first.claimSingleInstance());  // no lock to be had: the tool runs
    QVERIFY(!QFileInfo::exists(victim));
    ToolRuntime second(ztest::zwebmInfo(), a.exe);
    QVERIFY(second.claimSingleInstance());
    QVERIFY(answers.seen.isEmpty());
    QVERIFY(QFileInfo(lockFile).isSymLink());
  }

  // ---- wiring ----

  void moveRow_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("checked");
    QTest::newRow("host installed, tool stand-alone") << "offer" << true << true;
    QTest::newRow("don't ask again stored") << "no ask" << true << false;
    QTest::newRow("no host installed") << "no host" << false << true;
    QTest::newRow("the host holds the tool") << "integrated" << false << true;
    QTest::newRow("the tool runs inside a host") << "inside" << false << true;
  }

  void moveRow() {
    QFETCH(QString, situation);
    QFETCH(bool, shown);
    QFETCH(bool, checked);
    Layout l = solo(path(QStringLiteral("solo")));
    ztest::FakeHost host(path(QStringLiteral("Zorvane")), kQt);
    if (situation != QLatin1String("no host")) QVERIFY(host.registerInstall());
    if (situation == QLatin1String("no ask")) ztest::touch(l.settings, R"({"noMoveAsk":true})");
    if (situation == QLatin1String("integrated")) host.addTool(QStringLiteral("ZWebm"));
    if (situation == QLatin1String("inside"))
      l = inside(path(QStringLiteral("Zorvane")), QStringLiteral("en"));
    ToolRuntime runtime(ztest::zwebmInfo(), l.exe);
    Rig rig;
    rig.panel.setMoveOption(!shown, !checked);  // the opposite, to see the change
    runtime.wire(rig.shell, &rig.panel);
    QCOMPARE(rig.panel.moveBox->isVisibleTo(&rig.panel), shown);
    QCOMPARE(rig.panel.moveBox->isChecked(), checked);
    QVERIFY(rig.panel.languageBox->isEnabled());
    QCOMPARE(runtime.shell, &rig.shell);
    QCOMPARE(runtime.panel.data(), &rig.panel);
  }

  void panelAndShellStoreTheSettings() {
    const Layout l = solo(path(QStringLiteral("solo")));
    ztest::FakeHost host(path(QStringLiteral("Zorvane")), kQt);
    QVERIFY(host.registerInstall());
    ztest::touch(l.settings, R"({"lang":"en","menuSize":2,"keep":"me"})");
    ToolRuntime runtime(ztest::zwebmInfo(), l.exe);
    Rig rig;
    runtime.wire(rig.shell, &rig.panel);
    QCOMPARE(rig.panel.languageBox->currentIndex(), 1);
    QCOMPARE(rig.panel.sizeBox->currentIndex(), 2);

    rig.panel.moveBox->setChecked(false);  // the user unticks the offer
    QVERIFY(runtime.noMoveAsk);
    QCOMPARE(jsonOf(l.settings).value(QLatin1String("noMoveAsk")), QJsonValue(true));

    rig.panel.languageBox->setCurrentIndex(2);  // French: the program's switch first
    QCOMPARE(rig.languageCalls, QList<int>{2});
    QCOMPARE(runtime.lang, 2);
    QCOMPARE(rig.panel.title->text(), QStringLiteral("Paramètres"));
    QCOMPARE(jsonOf(l.settings).value(QLatin1String("lang")).toString(), QStringLiteral("fr"));

    rig.panel.monitorBox->setCurrentIndex(1);  // the shell moves the windows, then the setting is stored
    QCOMPARE(rig.shell.monitor, 1);
    QCOMPARE(runtime.monitor, 1);
    rig.panel.sizeBox->setCurrentIndex(0);
    QCOMPARE(runtime.menuSize, 0);
    const QJsonObject stored = jsonOf(l.settings);
    QCOMPARE(stored.value(QLatin1String("monitor")).toInt(), 2);
    QCOMPARE(stored.value(QLatin1String("menuSize")).toInt(), 0);
    QCOMPARE(stored.value(QLatin1String("keep")).toString(), QStringLiteral("me"));
  }

  void languageWithoutProgramSwitch() {
    const Layout l = solo(path(QStringLiteral("solo")));
    ToolRuntime runtime(ztest::zwebmInfo(), l.exe);
    Rig rig(false);
    runtime.wire(rig.shell, &rig.panel);
    rig.panel.languageBox->setCurrentIndex(0);
    QCOMPARE(g_lang.load(), 0);
    QCOMPARE(runtime.lang, 0);
    QCOMPARE(rig.panel.title->text(), QStringLiteral("Einstellungen"));
    QCOMPARE(jsonOf(l.settings).value(QLatin1String("lang")).toString(), QStringLiteral("de"));
  }

  // Qt's own texts (its file dialogs, the overwrite question) follow the
  // interface language: from the settings, a pick in the panel and the host's
  // start message, before and after the windows appear.
  void qtTranslationsFollowLanguage_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("change");  // "", "panel", "host" or "host on visible windows"
    QTest::addColumn<int>("lang");        // the language the change picks
    QTest::addColumn<QString>("lookIn");
    QTest::addColumn<QString>("replace");
    const QString de = QStringLiteral("Suchen in:"), fr = QStringLiteral("Voir dans :"),
                  en = QStringLiteral("Look in:");
    const QString deReplace =
        QStringLiteral("Die Datei a.webm existiert bereits.\nSoll sie \u00fcberschrieben werden?");
    const QString frReplace =
        QStringLiteral("Le fichier a.webm existe d\u00e9j\u00e0\nVoulez-vous l'\u00e9craser ?");
    const QString enReplace = QStringLiteral("a.webm already exists.\nDo you want to replace it?");
    const QByteArray german(R"({"lang":"de"})"), english(R"({"lang":"en"})");
    QTest::newRow("settings: German") << german << "" << -1 << de << deReplace;
    QTest::newRow("settings: French") << QByteArray(R"({"lang":"fr"})") << "" << -1 << fr << frReplace;
    QTest::newRow("settings: English") << english << "" << -1 << en << enReplace;
    QTest::newRow("panel: German to English") << german << "panel" << 1 << en << enReplace;
    QTest::newRow("panel: English to French") << english << "panel" << 2 << fr << frReplace;
    QTest::newRow("host: English to German") << english << "host" << 0 << de << deReplace;
    QTest::newRow("host on visible windows: German to French")
        << german << "host on visible windows" << 2 << fr << frReplace;
  }
  void qtTranslationsFollowLanguage() {
    QFETCH(QByteArray, settings);
    QFETCH(QString, change);
    QFETCH(int, lang);
    QFETCH(QString, lookIn);
    QFETCH(QString, replace);
    const auto back = qScopeGuard([] {
      g_lang = 1;
      useQtTranslations();
    });
    const Layout l = solo(path(QStringLiteral("solo")));
    ztest::touch(l.settings, settings);
    ToolRuntime runtime(ztest::zwebmInfo(), l.exe);
    Rig rig;
    runtime.wire(rig.shell, &rig.panel);
    const auto start = [&](const QByteArray& json) {
      runtime.applyStart(QJsonDocument::fromJson(json).object());
    };
    if (change == "panel") rig.panel.languageBox->setCurrentIndex(lang);
    if (change.startsWith("host")) {
      if (change != "host") start(R"({"type":"start"})");  // the windows appear first
      start(QByteArray(R"({"type":"start","lang":")") + langCode(lang).toLatin1() + "\"}");
    }
    if (lang >= 0) QCOMPARE(g_lang.load(), lang);
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), lookIn);
    QCOMPARE(QCoreApplication::translate("QFileDialog", "%1 already exists.\nDo you want to replace it?")
                 .arg(QStringLiteral("a.webm")),
             replace);
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    const auto* label = dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"));
    QVERIFY(label);
    QCOMPARE(label->text(), lookIn);
  }

  // ---- the host's start messages ----

  void startMessages() {
    const Layout l = solo(path(QStringLiteral("solo")));
    ztest::touch(l.settings, R"({"lang":"en","monitor":2,"menuSize":2})");
    ToolRuntime runtime(ztest::zwebmInfo(), l.exe);
    Rig rig;
    QList<QJsonObject> contexts;
    runtime.wire(rig.shell, &rig.panel);
    runtime.onStart = [&](const QJsonObject& context) { contexts.append(context); };
    auto start = [&](const char* json) { runtime.applyStart(QJsonDocument::fromJson(json).object()); };
    auto stored = [&](const char* key) { return jsonOf(l.settings).value(QLatin1String(key)); };

    // Before the windows appear: the language is set without the program's
    // switch, and the windows appear on the stored monitor.
    start(R"({"type":"start","lang":"de"})");
    QVERIFY(runtime.placed);
    QCOMPARE(rig.shell.monitor, 1);
    QCOMPARE(rig.view.screen(), screenAt(1));
    QCOMPARE(g_level, 2);
    QCOMPARE(g_lang.load(), 0);
    QVERIFY(rig.languageCalls.isEmpty());
    QCOMPARE(rig.panel.title->text(), QStringLiteral("Einstellungen"));
    QCOMPARE(rig.refreshes, 0);
    QCOMPARE(contexts, QList<QJsonObject>{QJsonObject()});
    QCOMPARE(stored("lang").toString(), QStringLiteral("de"));

    // Another monitor: the visible windows move and are refreshed.
    start(R"({"type":"start","monitor":1})");
    QCOMPARE(rig.shell.monitor, 0);
    QCOMPARE(rig.view.screen(), screenAt(0));
    QCOMPARE(rig.refreshes, 1);
    QCOMPARE(stored("monitor").toInt(), 1);

    // The same values: only saved.
    QFile::remove(l.settings);
    start(R"({"type":"start","monitor":1,"menuSize":2})");
    QCOMPARE(rig.refreshes, 1);
    QCOMPARE(stored("monitor").toInt(), 1);

    // Monitor and menu size together: the level's own settings notice must
    // not undo the host's monitor.
    start(R"({"type":"start","monitor":2,"menuSize":0})");
    QCOMPARE(g_level, 0);
    QCOMPARE(rig.shell.monitor, 1);
    QCOMPARE(rig.view.screen(), screenAt(1));
    QCOMPARE(runtime.monitor, 1);
    QCOMPARE(stored("monitor").toInt(), 2);
    QCOMPARE(stored("menuSize").toInt(), 0);

    // Another language on visible windows goes through the program's switch.
    start(R"({"type":"start","lang":"fr","context":{"field":"clip","file":"a.webm"}})");
    QCOMPARE(rig.languageCalls, QList<int>{2});
    QCOMPARE(g_lang.load(), 2);
    QCOMPARE(rig.panel.languageBox->currentIndex(), 2);
    QCOMPARE(stored("lang").toString(), QStringLiteral("fr"));
    QCOMPARE(compact(contexts.last()), QByteArray(R"({"field":"clip","file":"a.webm"})"));

    // Values of the wrong kind.
    start(R"({"type":"start","monitor":"2","menuSize":9,"context":"x"})");
    QCOMPARE(runtime.monitor, 0);
    QCOMPARE(rig.shell.monitor, 0);
    QCOMPARE(runtime.menuSize, 2);
    QCOMPARE(g_level, 2);
    QCOMPARE(contexts.last(), QJsonObject());
    QCOMPARE(contexts.size(), 6);
  }

  // ---- stand-alone show and the move offer ----

  void standAloneShowOffersTheMove() {
    const Layout l = solo(path(QStringLiteral("solo")));
    ztest::FakeHost host(path(QStringLiteral("Zorvane")), kQt);
    QVERIFY(host.registerInstall());
    ztest::touch(l.settings, R"({"monitor":2})");
    ToolRuntime runtime(ztest::zwebmInfo(), l.exe);
    Rig rig;
    runtime.wire(rig.shell, &rig.panel);
    QVERIFY(rig.panel.moveBox->isChecked());
    Answerer answers({Answerer::click(QMessageBox::No, true)});
    runtime.show(rig.shell, &rig.view);
    QVERIFY(runtime.placed);  // at once
    QCOMPARE(rig.view.screen(), screenAt(1));
    QVERIFY(answers.seen.isEmpty());
    QTRY_VERIFY(runtime.noMoveAsk);
    QCOMPARE(answers.seen.size(), 1);
    QCOMPARE(answers.seen.first().parent, &rig.view);
    QCOMPARE(jsonOf(l.settings).value(QLatin1String("noMoveAsk")), QJsonValue(true));
    QVERIFY(rig.panel.moveBox->isVisibleTo(&rig.panel));
    QVERIFY(!rig.panel.moveBox->isChecked());
    QVERIFY(!QFileInfo::exists(host.root() + QStringLiteral("/bin/ZWebm")));
  }

  // The pending offer belongs to the runtime: destroyed first, it never runs,
  // not even on another runtime that took its place in memory (which never
  // showed windows and so offers nothing).
  void pendingOfferDiesWithTheRuntime() {
    const Layout l = solo(path(QStringLiteral("solo")));
    ztest::FakeHost host(path(QStringLiteral("Zorvane")), kQt);
    QVERIFY(host.registerInstall());
    Rig rig;
    auto runtime = std::make_unique<ToolRuntime>(ztest::zwebmInfo(), l.exe);
    runtime->wire(rig.shell, &rig.panel);
    Answerer answers;
    runtime->show(rig.shell, &rig.view);
    // Started after the offer's own timer with the same delay, so it runs
    // after the moment the offer would have been made.
    bool offerDue = false;
    QTimer::singleShot(ToolRuntime::kMoveOfferDelayMs, [&offerDue] { offerDue = true; });
    runtime.reset();
    auto successor = std::make_unique<ToolRuntime>(ztest::zwebmInfo(), l.exe);
    QTRY_VERIFY_WITH_TIMEOUT(offerDue, 20000);
    QCoreApplication::processEvents();
    QVERIFY(answers.seen.isEmpty());
  }

  // ---- with a host channel, as separate processes ----

  void integratedStartAndEnd() {
    const QString program = peerAt(path(QStringLiteral("solo")));
    QVERIFY(!program.isEmpty());
    Peer peer(program, {QStringLiteral("--integrated")});
    const int runtimeLine = peer.waitFor(QStringLiteral("RUNTIME"));
    QVERIFY(runtimeLine >= 0);
    QCOMPARE(peer.reports[runtimeLine],
             QStringLiteral("RUNTIME channel=1 lang=2 monitor=0 menuSize=1 langBox=0"));
    QVERIFY(peer.waitFor(QStringLiteral("FIRST")) >= 0);
    QCOMPARE(peer.types(), QStringList{QStringLiteral("hello")});
    const QJsonObject hello = peer.messages().first();
    QCOMPARE(hello.value(QLatin1String("tool")).toString(), QStringLiteral("ZWebm"));
    QCOMPARE(hello.value(QLatin1String("version")).toString(), QStringLiteral("0.6 alpha"));

    peer.send(R"({"type":"start","lang":"de","monitor":2,"menuSize":0,"context":{"file":"a.webm"}})");
    int at = peer.waitFor(QStringLiteral("START"));
    QVERIFY(at >= 0);
    QCOMPARE(peer.reports[at], QStringLiteral(R"(START {"file":"a.webm"})"));
    const int placed = peer.waitFor(QStringLiteral("PLACED"));
    QVERIFY(placed >= 0);
    QCOMPARE(peer.reports[placed], QStringLiteral("PLACED monitor=1 level=0 lang=0"));
    QCOMPARE(compact(jsonOf(path(QStringLiteral("solo/ZWebm.json")))),
             QByteArray(R"({"lang":"de","menuSize":0,"monitor":2,"noMoveAsk":false})"));

    // A later start moves the visible windows.
    peer.send(R"({"type":"start","monitor":1,"context":{"n":2}})");
    at = peer.waitFor(QStringLiteral("START {\"n\":2}"), at + 1);
    QVERIFY(at >= 0);
    QCOMPARE(peer.all(QStringLiteral("REFRESH")), QStringList{QStringLiteral("REFRESH monitor=0 level=0")});
    QVERIFY(peer.all(QStringLiteral("LANGUAGE")).isEmpty());

    // The host closes the channel: the tool quits and says "bye" once.
    peer.process.closeWriteChannel();
    QCOMPARE(peer.finish(), 0);
    QCOMPARE(peer.types(), (QStringList{QStringLiteral("hello"), QStringLiteral("bye")}));
    QVERIFY(peer.waitFor(QStringLiteral("END rc=0")) >= 0);
    QVERIFY(peer.all(QStringLiteral("BOX")).isEmpty());
  }

  void hostClosed_data() {
    QTest::addColumn<bool>("keep");
    QTest::newRow("the program lets it end") << false;
    QTest::newRow("the program keeps running") << true;
  }

  void hostClosed() {
    QFETCH(bool, keep);
    const QString program = peerAt(path(QStringLiteral("solo")));
    QStringList args{QStringLiteral("--integrated")};
    if (keep) args.append(QStringLiteral("--keep-on-close"));
    Peer peer(program, args);
    QVERIFY(peer.waitFor(QStringLiteral("RUNTIME")) >= 0);
    peer.process.closeWriteChannel();
    // The peer ends with 3 after 300 ms unless the runtime quit at once.
    QCOMPARE(peer.finish(), keep ? 3 : 0);
    QCOMPARE(peer.all(QStringLiteral("ASKED")).size(), keep ? 1 : 0);
    QCOMPARE(peer.types(), (QStringList{QStringLiteral("hello"), QStringLiteral("bye")}));
  }

  void refuseShowsTheTextAndQuits() {
    const QString program = peerAt(path(QStringLiteral("solo")));
    Peer peer(program, {QStringLiteral("--integrated")});
    QVERIFY(peer.waitFor(QStringLiteral("RUNTIME")) >= 0);
    peer.send(R"({"type":"refuse","text":"<b>Not now</b>\nLater"})");
    const int box = peer.waitFor(QStringLiteral("BOX"));
    QVERIFY(box >= 0);
    QCOMPARE(peer.reports[box],
             QStringLiteral("BOX icon=2 ontop=0 parent=1 plain=1 title=ZWebm text=<b>Not now</b>\\nLater"));
    QCOMPARE(peer.finish(), 0);
    QCOMPARE(peer.types(), (QStringList{QStringLiteral("hello"), QStringLiteral("bye")}));
  }

  void windowsAppearWithoutStart() {
    const QString program = peerAt(path(QStringLiteral("solo")));
    ztest::touch(path(QStringLiteral("solo/ZWebm.json")), R"({"monitor":2,"menuSize":2})");
    Peer peer(program, {QStringLiteral("--integrated")});
    QVERIFY(peer.waitFor(QStringLiteral("RUNTIME")) >= 0);
    const int placed = peer.waitFor(QStringLiteral("PLACED"), 0, 10000);  // after 3 s
    QVERIFY(placed >= 0);
    QCOMPARE(peer.reports[placed], QStringLiteral("PLACED monitor=1 level=2 lang=2"));
    peer.send(R"({"type":"start","monitor":1,"context":{"late":true}})");
    QVERIFY(peer.waitFor(QStringLiteral("START {\"late\":true}")) >= 0);
    QCOMPARE(peer.all(QStringLiteral("REFRESH")), QStringList{QStringLiteral("REFRESH monitor=0 level=2")});
    peer.process.closeWriteChannel();
    QCOMPARE(peer.finish(), 0);
  }

  void secondInstanceEnds() {
    const QString program = peerAt(path(QStringLiteral("solo")));
    ztest::touch(path(QStringLiteral("solo/ZWebm.json")), R"({"lang":"en"})");
    auto first = std::make_unique<Peer>(program, QStringList{});
    QVERIFY(first->waitFor(QStringLiteral("FIRST")) >= 0);
    QVERIFY(first->waitFor(QStringLiteral("PLACED")) >= 0);  // stand-alone: at once

    const QString text =
        QStringLiteral("ZWebm is already open. Please use the open window or close it first.");
    {  // stand-alone
      Peer second(program, {});
      QCOMPARE(second.finish(), 0);
      QCOMPARE(second.all(QStringLiteral("SECOND")).size(), 1);
      QCOMPARE(second.all(QStringLiteral("BOX")),
               QStringList{QStringLiteral("BOX icon=1 ontop=1 parent=0 plain=1 title=ZWebm text=") + text});
      QVERIFY(second.output.isEmpty());
    }
    {  // integrated: "hello" was already written, and "bye" follows
      Peer second(program, {QStringLiteral("--integrated")});
      QCOMPARE(second.finish(), 0);
      QCOMPARE(second.all(QStringLiteral("SECOND")).size(), 1);
      QCOMPARE(second.types(), (QStringList{QStringLiteral("hello"), QStringLiteral("bye")}));
    }
    {  // the same program in another folder
      const QString other = peerAt(path(QStringLiteral("other")));
      Peer third(other, {});
      QVERIFY(third.waitFor(QStringLiteral("FIRST")) >= 0);
    }
    first.reset();  // ends the first instance
    Peer again(program, {});
    QVERIFY(again.waitFor(QStringLiteral("FIRST")) >= 0);
  }

  void integratedWithoutStandardInput() {
    const QString program = peerAt(path(QStringLiteral("solo")));
    Peer peer(program, {QStringLiteral("--integrated"), QStringLiteral("--close-stdin")});
    const int runtimeLine = peer.waitFor(QStringLiteral("RUNTIME"));
    QVERIFY(runtimeLine >= 0);
    QCOMPARE(peer.reports[runtimeLine],
             QStringLiteral("RUNTIME channel=0 lang=2 monitor=0 menuSize=1 langBox=1"));
    QVERIFY(peer.waitFor(QStringLiteral("PLACED")) >= 0);  // stand-alone: at once
    QCOMPARE(peer.types(), QStringList{QStringLiteral("hello")});
  }

  void systemLanguage_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("code");
    QTest::newRow("German") << "de_AT:en"
                            << "de";
    QTest::newRow("French") << "fr"
                            << "fr";
    QTest::newRow("Spanish") << "es"
                             << "en";
  }

  void systemLanguage() {
    QFETCH(QString, language);
    QFETCH(QString, code);
    const QString program = peerAt(path(QStringLiteral("solo")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LANGUAGE"), language);
    Peer peer(program, {QStringLiteral("--save")}, environment);
    QVERIFY(peer.waitFor(QStringLiteral("RUNTIME")) >= 0);
    QCOMPARE(
        compact(jsonOf(path(QStringLiteral("solo/ZWebm.json")))),
        QStringLiteral(R"({"lang":"%1","menuSize":1,"monitor":1,"noMoveAsk":false})").arg(code).toUtf8());
  }
};

// Private home and XDG folders, French as the system's interface language,
// and two simulated monitors.
int main(int argc, char** argv) {
  ztest::PrivateEnv env;
  qputenv("LANGUAGE", "fr");
  QTemporaryDir screensDir;
  if (!ztest::useScreens(screensDir, ztest::kTwoScreens)) return 2;
  QApplication app(argc, argv);
  TestToolRuntime test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_toolruntime.moc"
