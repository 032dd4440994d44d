// The rules the program entry wires between the window program's parts, on
// a real menu window: the order in which the host root is found, what a
// host's answer to an apply asks for, how a start context and the "--file"
// switch load, and the clean-up when the application quits.

#include "app/Menu.h"
#include "app/Wiring.h"
#include "tests/support/Tools.h"
#include "toolkit/core/Localize.h"
#include "toolkit/core/ToolInfo.h"
#include "toolkit/runtime/Channel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using zwebm::app::ApplyAnswer;
using zwebm::app::connectQuit;
using zwebm::app::footageFolderOf;
using zwebm::app::hostRootFrom;
using zwebm::app::Menu;
using zwebm::app::readApplyAnswer;
using zwebm::app::takeFileArgument;
using zwebm::app::takeStartContext;

namespace {

// Runs the application's event loop until it quits at once, so that its
// quit signal goes out.
void quitApplication() {
  // The zero timer fires only once exec() runs the loop. A direct quit() before exec() would have
  // no effect, and exec() would then not return.
  QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  QCoreApplication::exec();
}

}  // namespace

// The tests share the two clips made in initTestCase, while each test that needs a Menu builds its
// own. The quit tests connect that local Menu to the one qApp and quit it again for the next row,
// so a connection that outlived its Menu would reach a destroyed object in a later row.
class TestWiring : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString clip_;  // 64x48, 1 s, 30 fps
  QString long_;  // 160x120, 20 s: long enough to be caught converting

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    ztool::g_lang = 1;
    // TMPDIR has to name an existing folder and be set before the first Menu works, so that
    // whatever asks Qt for the temporary folder, or inherits the environment, stays below dir_ and
    // goes away with it.
    QVERIFY(QDir().mkpath(dir_.filePath("tmp")));
    qputenv("TMPDIR", QFile::encodeName(dir_.filePath("tmp")));
    // The clip lies in "src" below dir_ because the start context rows name it as src/clip.mp4
    // below the root they are given.
    QVERIFY(QDir().mkpath(dir_.filePath("src")));
    clip_ = dir_.filePath("src/clip.mp4");
    QVERIFY(ztest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=30:duration=1", "-c:v", "libx264",
                           "-pix_fmt", "yuv420p", clip_}));
    long_ = dir_.filePath("src/long.mp4");
    // 20 s at 30 fps are 600 frames, which leaves time to quit in the middle; the ultrafast preset
    // keeps making the clip itself cheap.
    QVERIFY(ztest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=20", "-c:v",
                           "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", long_}));
  }

  // ---- the host root ----

  void hostRootOrder_data() {
    QTest::addColumn<QString>("startRoot");
    QTest::addColumn<QString>("registered");
    QTest::addColumn<bool>("insideHost");
    QTest::addColumn<QString>("root");
    QTest::newRow("the start message's root wins") << "/z/start"
                                                   << "/z/reg" << true << "/z/start";
    // The start root wins outside a host too. Its backslashes become slashes and the last one is
    // dropped.
    QTest::newRow("a start root in Windows form is cleaned") << "C:\\Zorvane\\"
                                                             << "/z/reg" << false << "C:/Zorvane";
    // The blanks at both ends go first, then "a/.." cancels out and the trailing slash is dropped:
    // " /z/a/../b/ " gives "/z/b".
    QTest::newRow("dots and a trailing slash are cleaned") << " /z/a/../b/ "
                                                           << "" << false << "/z/b";
    // insideHost is true here, so the tool root could be chosen as well; the registered
    // installation comes before it.
    QTest::newRow("no start root: the registered installation") << ""
                                                                << "/z/reg" << true << "/z/reg";
    QTest::newRow("nothing registered: the tool root inside a host") << ""
                                                                     << "" << true << "/z/tool";
    // Outside a host the tool root is no fallback, although the call passes one, so the result
    // stays empty.
    QTest::newRow("nothing at all") << ""
                                    << "" << false << "";
  }
  void hostRootOrder() {
    QFETCH(QString, startRoot);
    QFETCH(QString, registered);
    QFETCH(bool, insideHost);
    QFETCH(QString, root);
    // The tool root is the same for all rows and appears in no other column, so "/z/tool" as a
    // result can only come from the last fallback.
    QCOMPARE(hostRootFrom(startRoot, registered, insideHost, QStringLiteral("/z/tool")), root);
  }

  void footageFolder() {
    QCOMPARE(footageFolderOf(QStringLiteral("/z")), QStringLiteral("/z/Footage"));
    // An empty host root falls back to the tool's own root instead of giving "/Footage" at the top
    // of the file system.
    QCOMPARE(footageFolderOf(QString()), ztool::toolRoot() + QStringLiteral("/Footage"));
  }

  // ---- the host's answer to an apply ----

  void applyAnswer_data() {
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<int>("answer");
    const QString closed = QLatin1String(ztool::kHostClosedText);
    // The answers travel through the table as ints, so the column and QCOMPARE deal with plain
    // numbers.
    const int taken = int(ApplyAnswer::Taken), silent = int(ApplyAnswer::Silent),
              warn = int(ApplyAnswer::Warn);
    QTest::newRow("ok") << QJsonObject{{"ok", true}} << taken;
    QTest::newRow("ok with a text") << QJsonObject{{"ok", true}, {"text", "fine"}} << taken;
    // A true "ok" decides alone; the text is looked at only when the apply was not accepted.
    QTest::newRow("ok beside the closing text") << QJsonObject{{"ok", true}, {"text", closed}} << taken;
    QTest::newRow("refused") << QJsonObject{{"ok", false}, {"text", "no such field"}} << warn;
    QTest::newRow("no ok counts as refused") << QJsonObject{{"text", "?"}} << warn;
    // The string "true" is not converted: only a JSON boolean counts as acceptance.
    QTest::newRow("an ok that is no boolean counts as refused")
        << QJsonObject{{"ok", "true"}, {"text", "?"}} << warn;
    QTest::newRow("refused without a text") << QJsonObject{{"ok", false}} << warn;
    // Silent needs the closing text exactly; the last two rows change its letters or add a blank
    // and get Warn.
    QTest::newRow("the host went away") << QJsonObject{{"ok", false}, {"text", closed}} << silent;
    QTest::newRow("the host went away, no ok") << QJsonObject{{"text", closed}} << silent;
    QTest::newRow("the closing text in other letters")
        << QJsonObject{{"ok", false}, {"text", closed.toUpper()}} << warn;
    QTest::newRow("the closing text with a blank")
        << QJsonObject{{"ok", false}, {"text", QString(closed + QLatin1Char(' '))}} << warn;
  }
  void applyAnswer() {
    QFETCH(QJsonObject, reply);
    QFETCH(int, answer);
    QCOMPARE(int(readApplyAnswer(reply)), answer);
  }

  // ---- loading from the host and from the command line ----

  void startContext_data() {
    QTest::addColumn<QJsonObject>("context");
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("loads");
    QTest::newRow("no file") << QJsonObject{{"field", "clipA"}} << "clipA" << false;
    QTest::newRow("empty context") << QJsonObject{} << "" << false;
    QTest::newRow("a file below the root")
        << QJsonObject{{"field", "clipB"}, {"file", "%ZorvaneRoot%/src/clip.mp4"}} << "clipB" << true;
    // The placeholder is matched without regard to case and the backslashes become slashes, so
    // this has to end at the same clip_ path as the row above. The context has no field, so the
    // host field ends up empty.
    QTest::newRow("the placeholder in other letters")
        << QJsonObject{{"file", "%zorvaneroot%\\src\\clip.mp4"}} << "" << true;
  }
  void startContext() {
    QFETCH(QJsonObject, context);
    QFETCH(QString, field);
    QFETCH(bool, loads);
    Menu menu;
    // The old value shows that a context without a field clears the host field instead of leaving
    // it alone.
    QString hostField = QStringLiteral("old");
    takeStartContext(menu, context, dir_.path(), hostField);
    // This holds for the empty context too: being started by a host is what sets integrated, not
    // having a file to load.
    QVERIFY(menu.integrated);
    QCOMPARE(hostField, field);
    QCOMPARE(menu.loaded(), loads);
    if (loads) QCOMPARE(menu.info.path, clip_);
  }

  void fileArgument_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("hostChannel");
    QTest::addColumn<bool>("integrated");
    QTest::addColumn<bool>("loads");
    QTest::newRow("stand-alone") << QStringList{"ZWebm"} << false << false << false;
    // A host channel alone makes the menu integrated, with nothing to load.
    QTest::newRow("with a host channel") << QStringList{"ZWebm"} << true << true << false;
    // The switch alone has the same effect; the missing path only means that nothing is loaded.
    QTest::newRow("--file without a path") << QStringList{"ZWebm", "--file"} << false << true << false;
    QTest::newRow("--file with a path") << QStringList{"ZWebm", "--file", "CLIP"} << false << true << true;
    // The switch is not recognised, and the path after it is not picked up as a bare argument
    // either.
    QTest::newRow("--file is case-sensitive")
        << QStringList{"ZWebm", "--FILE", "CLIP"} << false << false << false;
  }
  void fileArgument() {
    QFETCH(QStringList, args);
    QFETCH(bool, hostChannel);
    QFETCH(bool, integrated);
    QFETCH(bool, loads);
    // Replaces the word CLIP inside the arguments, with case respected, so no other argument of a
    // row may contain it in capitals.
    args.replaceInStrings(QStringLiteral("CLIP"), clip_);
    Menu menu;
    takeFileArgument(menu, args, hostChannel);
    QCOMPARE(menu.integrated, integrated);
    QCOMPARE(menu.loaded(), loads);
  }

  // ---- quitting ----

  // An unsaved result is deleted when the application quits, a saved one stays.
  void quitDropsUnsavedResult_data() {
    QTest::addColumn<bool>("saved");
    QTest::newRow("unsaved") << false;
    QTest::newRow("saved") << true;
  }
  void quitDropsUnsavedResult() {
    QFETCH(bool, saved);
    Menu menu;
    connectQuit(*qApp, menu);
    const QString file = dir_.filePath("result.webm");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write("webm") == 4);
    f.close();
    // The state after a finished conversion is set by hand, so the clean-up is tested without
    // converting anything.
    menu.hasResult = true;
    menu.saved = saved;
    menu.resultPath = file;
    quitApplication();
    // The expected existence equals the flag: saved false means the file is gone, saved true means
    // it is still there.
    QCOMPARE(QFileInfo::exists(file), saved);
    // The menu forgets its result in both rows; saving protects only the file.
    QVERIFY(!menu.hasResult && !menu.saved && !menu.showResult);
    // The saved row leaves its file behind, so it is removed here.
    QFile::remove(file);
  }

  // A running conversion is cancelled and waited for, right as it starts
  // and once it has reported encoded frames; it leaves no file.
  void quitStopsConversion_data() {
    QTest::addColumn<bool>("midway");
    QTest::newRow("at once") << false;
    QTest::newRow("while encoding") << true;
  }
  void quitStopsConversion() {
    QFETCH(bool, midway);
    Menu menu;
    connectQuit(*qApp, menu);
    menu.load(long_);
    menu.startConvert();
    // The flag must be up as soon as startConvert() returns, before the event loop has run; the
    // "at once" row quits from this state.
    QVERIFY(menu.converting);
    if (midway) {
      // The second condition ends the wait early when the conversion stops without a frame. The
      // next check then tells the two ways out apart, since a quit after the end would test
      // nothing.
      QTRY_VERIFY_WITH_TIMEOUT(menu.framesDone > 0 || !menu.converting, 60000);
      QVERIFY2(menu.converting, "the conversion ended before the quit");
    }
    quitApplication();
    QVERIFY(menu.cancel.load());
    // A thread that was joined is no longer joinable, so this shows that the quit waited for the
    // worker and did not just set the cancel flag.
    QVERIFY(!menu.convertThread.joinable());
    // The path is read after the quit, so the clean-up has to leave resultPath filled in for this
    // check and the next to look in the right folder.
    QVERIFY(!QFileInfo::exists(menu.resultPath));
    // Hidden files are listed too, so a partial file under another name would show up. The folder
    // must hold nothing but the conversion's own files for this to work.
    QCOMPARE(QDir(QFileInfo(menu.resultPath).absolutePath())
                 .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
  }
};

// The menu is a real window, so this needs the GUI application object, not the guiless main the
// other tests use.
QTEST_MAIN(TestWiring)
#include "tst_wiring.moc"
