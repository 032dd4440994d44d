// The program's window-less modes, run as a user would: the built program is
// copied into a temporary tool folder, with HOME and the XDG folders private,
// on media generated at test time.

#include "tests/support/FakeHost.h"
#include "tests/support/ProgramTest.h"
#include "tests/support/Tools.h"
#include "toolkit/base/FileWrite.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

#include <cstring>
#include <optional>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#ifndef ZWEBM_PROGRAM
#error "ZWEBM_PROGRAM must name the built program"
#endif

namespace {

using Run = ztest::ProgramRun;

QByteArray hashOf(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

QJsonObject probe(const QString& file) {
  QByteArray json;
  ztest::run(QStringLiteral("ffprobe"),
             {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_streams"),
              QStringLiteral("-show_format"), QStringLiteral("-of"), QStringLiteral("json"), file},
             &json);
  return QJsonDocument::fromJson(json).object();
}

}  // namespace

class TestCli : public ztest::ProgramTest {
  Q_OBJECT

  QString outPath(const QString& name) const { return dir_.path() + QStringLiteral("/out/") + name; }

  // Starts the window program integrated on the offscreen platform and
  // returns its first line, the "hello" (empty when none came).
  QJsonObject startWindow(QProcess& p) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(program_, {QStringLiteral("--integrated")});
    QElapsedTimer clock;
    clock.start();
    while (!p.canReadLine() && p.state() != QProcess::NotRunning && clock.elapsed() < 20000)
      p.waitForReadyRead(100);
    if (!p.canReadLine()) return {};
    return QJsonDocument::fromJson(p.readLine()).object();
  }

  bool startedWindow(QProcess& p) {
    return startWindow(p).value(QLatin1String("type")).toString() == QLatin1String("hello");
  }

  void makeSequence(const QString& folder, int count, QSize size, QSize oddSize = {}, int oddIndex = -1) {
    QDir().mkpath(folder);
    for (int i = 1; i <= count; ++i) {
      QImage img(i == oddIndex ? oddSize : size, QImage::Format_RGBA8888);
      img.fill(QColor(40 + i * 10, 100, 200, i % 2 ? 255 : 128));
      img.save(QStringLiteral("%1/img_%2.png").arg(folder).arg(i, 4, 10, QLatin1Char('0')));
    }
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(makeToolFolder());
    const QString lavfi = QStringLiteral("lavfi");
    QVERIFY(ztest::ffmpeg({"-f", lavfi, "-i", "testsrc2=size=96x64:rate=30:duration=3", "-f", lavfi, "-i",
                           "sine=frequency=440:sample_rate=44100:duration=3", "-c:v", "libx264", "-pix_fmt",
                           "yuv420p", "-c:a", "aac", "-shortest", media(QStringLiteral("clip.mp4"))}));
    QVERIFY(ztest::ffmpeg({"-f", lavfi, "-i", "testsrc2=size=96x64:rate=60:duration=1", "-c:v", "libx264",
                           "-pix_fmt", "yuv420p", media(QStringLiteral("sixty.mp4"))}));
    QVERIFY(
        ztest::ffmpeg({"-f", lavfi, "-i", "testsrc2=size=64x48:rate=25:duration=1", "-vf",
                       "format=yuva420p,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='if(lt(X,32),40,230)'",
                       "-c:v", "libvpx-vp9", "-f", "webm", media(QStringLiteral("alpha.webm"))}));
    QVERIFY(ztest::ffmpeg({"-f", lavfi, "-i", "testsrc2=size=64x48:rate=25:duration=1", "-c:v", "libvpx",
                           media(QStringLiteral("vp8.webm"))}));
    ztest::touch(media(QStringLiteral("text.mp4")), "this is not a video\n");
    // Long enough to be interrupted after its first progress line.
    QVERIFY(
        ztest::ffmpeg({"-f", lavfi, "-i", "testsrc2=size=320x240:rate=30:duration=20", "-c:v", "libx264",
                       "-preset", "ultrafast", "-pix_fmt", "yuv420p", media(QStringLiteral("long.mp4"))}));
    makeSequence(media(QStringLiteral("seq")), 10, QSize(64, 48));
    QVERIFY(ztest::ffmpeg({"-f", lavfi, "-i", "aevalsrc='if(between(t,0.5,0.502),0.9,0)':s=48000:d=1", "-c:a",
                           "pcm_s16le", media(QStringLiteral("seq/click.wav"))}));
    makeSequence(media(QStringLiteral("odd")), 4, QSize(64, 48), QSize(62, 48), 3);
    makeSequence(media(QStringLiteral("plain")), 5, QSize(64, 48));
    QVERIFY(ztest::ffmpeg({"-f", lavfi, "-i", "sine=frequency=300:sample_rate=44100:duration=2", "-c:a",
                           "pcm_s16le", media(QStringLiteral("tone.wav"))}));
    // Short sources: 1, 2 and 5 frames.
    for (int frames : {1, 2, 5}) {
      const QString n = QString::number(frames);
      QVERIFY(ztest::ffmpeg({"-f", lavfi, "-i", "testsrc2=size=64x48:rate=30", "-frames:v", n, "-c:v",
                             "libx264", "-pix_fmt", "yuv420p", media(QStringLiteral("short%1.mp4").arg(n))}));
      QVERIFY(ztest::ffmpeg(
          {"-f", lavfi, "-i", "testsrc2=size=64x48:rate=30", "-frames:v", n, "-vf",
           "format=yuva420p,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='if(lt(X,32),40,230)'", "-c:v",
           "libvpx-vp9", media(QStringLiteral("short%1.webm").arg(n))}));
      makeSequence(media(QStringLiteral("short%1").arg(n)), frames, QSize(64, 48));
    }
    // Ten images, the sixth cut short.
    makeSequence(media(QStringLiteral("damaged")), 10, QSize(64, 48));
    QVERIFY(QFile::resize(media(QStringLiteral("damaged/img_0006.png")), 100));
  }

  void cleanupTestCase() { env_.reset(); }

  void usage_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("convert without arguments") << QStringList{QStringLiteral("--convert")};
    QTest::newRow("convert without output")
        << QStringList{QStringLiteral("--convert"), QStringLiteral("a.mp4")};
  }

  void usage() {
    QFETCH(QStringList, args);
    const Run r = zwebm(args);
    QCOMPARE(r.code, 2);
    QVERIFY(!r.lines.isEmpty());
    QVERIFY(r.lines.first().startsWith(QStringLiteral("usage: ")));
  }

  // Without any display the window program says so, with the command-line
  // modes, and ends with exit code 2 (Qt's platform start would abort).
  void windowWithoutDisplay_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no arguments") << QStringList();
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")};
    QTest::newRow("--integrated") << QStringList{QStringLiteral("--integrated")};
  }

  void windowWithoutDisplay() {
    QFETCH(QStringList, args);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));  // English
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
      env.remove(QString::fromLatin1(name));
    p.setProcessEnvironment(env);
    p.start(program_, args);
    QVERIFY(p.waitForStarted());
    p.closeWriteChannel();
    const bool finished = p.waitForFinished(20000);
    if (!finished) p.kill();
    QVERIFY2(finished, "the window program waited without a display");
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 2);
    const QStringList lines =
        QString::fromLocal8Bit(p.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines[0].contains(QStringLiteral("graphical session")), qPrintable(lines[0]));
    QVERIFY(lines[1].trimmed().startsWith(QStringLiteral("--convert <in> <out.webm>")));
    QVERIFY(lines[2].trimmed().startsWith(QStringLiteral("--inspect <path>")));
    QVERIFY(lines[3].trimmed().startsWith(QStringLiteral("--preview-test <path>")));
    QCOMPARE(p.readAllStandardOutput(), QByteArray());  // nothing for a host
  }

  // A display that is named but cannot be used, as a stale SSH or cron
  // environment or a desktop without Qt's Wayland plugin has it: the same
  // lines as without any display, then one that names the display and Qt's
  // reason, and exit code 2, instead of Qt's abort with a core dump. Without
  // the plugin, a socket
  // stands for the compositor and the Qt plugins beside the tool's copy
  // (qt.conf) lack the Wayland ones.
  void windowWithUnusableDisplay_data() {
    QTest::addColumn<QString>("platform");  // QT_QPA_PLATFORM; empty: unset
    QTest::addColumn<bool>("display");      // DISPLAY names a display number no X server has
    QTest::addColumn<QString>("wayland");   // WAYLAND_DISPLAY; empty: unset
    QTest::addColumn<bool>("noPlugin");     // a compositor's socket, and no Wayland plugin
    QTest::addColumn<QString>("named");     // the last line names the display ("%1": DISPLAY's value)
    QTest::addColumn<QString>("reason");    // and Qt's reason ("%1": DISPLAY's value)
    const QString x11 = QStringLiteral("The X11 display \"%1\" could not be opened");
    const QString noServer = QStringLiteral("could not connect to display %1");
    QTest::newRow("DISPLAY without an X server") << "" << true << "" << false << x11 << noServer;
    QTest::newRow("xcb chosen, DISPLAY without an X server")
        << "xcb" << true << "" << false << x11 << noServer;
    QTest::newRow("Wayland, no compositor at WAYLAND_DISPLAY")
        << "" << false << "wayland-none" << false
        << "The Wayland display \"wayland-none\" could not be opened"
        << "Failed to create wl_display";
    QTest::newRow("Wayland without Qt's Wayland plugin")
        << "" << false << "wayland-zwebm" << true
        << "The Wayland display \"wayland-zwebm\" could not be opened"
        << "Could not find the Qt platform plugin \"wayland\"";
    QTest::newRow("a platform Qt does not have")
        << "nosuch" << false << "" << false << "The Qt platform \"nosuch\" could not be started"
        << "Could not find the Qt platform plugin \"nosuch\"";
  }

  void windowWithUnusableDisplay() {
    QFETCH(QString, platform);
    QFETCH(bool, display);
    QFETCH(QString, wayland);
    QFETCH(bool, noPlugin);
    QFETCH(QString, named);
    QFETCH(QString, reason);
    QString program = program_;
    int compositor = -1;
    const auto closeSocket = qScopeGuard([&compositor] {
      if (compositor >= 0) ::close(compositor);
    });
    if (noPlugin) {
      // The tool's own copy, with Qt's platform plugins but the Wayland ones.
      const QString folder = dir_.path() + QStringLiteral("/nowayland");
      program = ztest::toolFolderCopy(QStringLiteral(ZWEBM_PROGRAM), folder);
      QVERIFY(!program.isEmpty());
      const QString plugins = folder + QStringLiteral("/plugins/platforms");
      QVERIFY(QDir().mkpath(plugins));
      const QDir system(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
      const QStringList kept = system.entryList({QStringLiteral("*.so")}, QDir::Files)
                                   .filter(QRegularExpression(QStringLiteral("^(?!libqwayland)")));
      QVERIFY(kept.contains(QStringLiteral("libqxcb.so")));
      for (const QString& plugin : kept)
        QVERIFY(QFile::link(system.filePath(plugin), plugins + QLatin1Char('/') + plugin));
      ztest::touch(QFileInfo(program).absolutePath() + QStringLiteral("/qt.conf"),
                   "[Paths]\nPlugins = " + QFile::encodeName(folder + QStringLiteral("/plugins")) + "\n");
      // A compositor's socket in the user's runtime folder.
      const QByteArray socketPath =
          QFile::encodeName(qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + wayland);
      ::unlink(socketPath.constData());
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      QVERIFY(size_t(socketPath.size()) < sizeof address.sun_path);
      std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
      compositor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      QVERIFY(compositor >= 0);
      QCOMPARE(::bind(compositor, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
      QCOMPARE(::listen(compositor, 4), 0);
    }
    // A display number that no X server on this machine has.
    QString noServer;
    for (int n = 77; noServer.isEmpty() && n < 1000; ++n)
      if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) &&
          !QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
        noServer = QStringLiteral(":%1").arg(n);

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));  // English
    for (const char* name :
         {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "QT_PLUGIN_PATH", "ZWEBM_LIBRARY_LOG"})
      env.remove(QString::fromLatin1(name));
    if (!platform.isEmpty()) env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    if (display) env.insert(QStringLiteral("DISPLAY"), noServer);
    if (!wayland.isEmpty()) env.insert(QStringLiteral("WAYLAND_DISPLAY"), wayland);
    p.setProcessEnvironment(env);
    p.start(program, {});
    QVERIFY(p.waitForStarted());
    p.closeWriteChannel();
    const bool finished = p.waitForFinished(20000);
    if (!finished) p.kill();
    QVERIFY2(finished, "the window program waited without a usable display");
    const QString errors = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(p.exitStatus() == QProcess::NormalExit, qPrintable(errors));  // no abort, no core
    QCOMPARE(p.exitCode(), 2);
    QStringList lines = errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(lines.size() >= 5, qPrintable(errors));
    lines = lines.mid(lines.size() - 5);
    QVERIFY2(lines[0].contains(QStringLiteral("graphical session")), qPrintable(errors));
    QVERIFY(lines[1].trimmed().startsWith(QStringLiteral("--convert <in> <out.webm>")));
    QVERIFY(lines[2].trimmed().startsWith(QStringLiteral("--inspect <path>")));
    QVERIFY(lines[3].trimmed().startsWith(QStringLiteral("--preview-test <path>")));
    // Then the display that was tried and why Qt could not open it, without
    // asking for the libraries' messages.
    // Only the X11 rows' texts hold the display's value.
    const auto withDisplay = [&](const QString& text) { return display ? text.arg(noServer) : text; };
    QVERIFY2(lines[4].startsWith(withDisplay(named) + QStringLiteral(": ")), qPrintable(errors));
    QVERIFY2(lines[4].contains(withDisplay(reason)), qPrintable(errors));
    QCOMPARE(p.readAllStandardOutput(), QByteArray());  // nothing for a host
  }

  // An input that is not a regular file: a FIFO (which would block a
  // reader for good), a device (only looked at, never written) or a folder
  // without images. Each mode answers with one error line and exit code 1 at
  // once; nothing is written.
  void inputNotAFile_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("kind");
    for (const char* mode : {"--convert", "--inspect", "--preview-test"}) {
      for (const char* kind : {"fifo", "fifo.webm", "device", "folder"})
        QTest::addRow("%s %s", mode, kind) << QString::fromLatin1(mode) << QString::fromLatin1(kind);
    }
    QTest::newRow("--convert, the WAV a FIFO") << "--convert"
                                               << "wav fifo";
  }

  void inputNotAFile() {
    QFETCH(QString, mode);
    QFETCH(QString, kind);
    const QString folder = dir_.path() + QStringLiteral("/odd-inputs/") +
                           QString(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    QVERIFY(QDir().mkpath(folder));
    QString input = folder + QStringLiteral("/in.mp4");
    QStringList extra;
    if (kind == QLatin1String("fifo.webm")) input = folder + QStringLiteral("/in.webm");
    if (kind.startsWith(QLatin1String("fifo"))) QVERIFY(ztest::makeFifo(input));
    if (kind == QLatin1String("device")) input = QStringLiteral("/dev/null");  // read checks only
    if (kind == QLatin1String("folder")) QVERIFY(QDir().mkpath(input = folder + QStringLiteral("/empty")));
    const QString wav = folder + QStringLiteral("/sound.wav");
    if (kind == QLatin1String("wav fifo")) {
      input = media(QStringLiteral("plain"));
      QVERIFY(ztest::makeFifo(wav));
      extra << QStringLiteral("--wav") << wav;
    }
    const QString out = folder + QStringLiteral("/out.webm");
    QStringList args{mode, input};
    if (mode == QLatin1String("--convert")) args << out;
    args << extra;

    const ztest::FifoWatchdog watchdog(
        kind.contains(QLatin1String("fifo")) ? (kind == QLatin1String("wav fifo") ? wav : input) : QString(),
        15000);
    QProcess p;
    p.start(program_, args);
    QVERIFY(p.waitForStarted());
    const bool finished = p.waitForFinished(60000);
    if (!finished) p.kill();
    QVERIFY2(finished, "the program hung");
    QVERIFY2(!watchdog.fired(), "the program blocked on the FIFO");
    const QStringList lines =
        QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    if (kind == QLatin1String("wav fifo")) {
      QVERIFY2(p.exitCode() == 0 || p.exitCode() == 1, qPrintable(lines.join(QLatin1Char('|'))));
    } else {
      QCOMPARE(p.exitCode(), 1);
      QCOMPARE(lines.size(), 1);
      QVERIFY2(lines.first().startsWith(QStringLiteral("ERROR ")), qPrintable(lines.first()));
      QVERIFY(!QFileInfo::exists(out));
    }
    // Nothing left behind but a finished output (a WAV that cannot be read
    // leaves the sequence without sound).
    const QStringList left = p.exitCode() == 0 ? QStringList{QStringLiteral("out.webm")} : QStringList{};
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), left);
  }

  // Without a mode the window program starts; integrated, it greets the host,
  // loads the start message's file and ends when the host closes the channel.
  // The window program told to load a FIFO, by "--file" or by the host's
  // start message: the load fails at once, the program goes on answering the
  // host and says "bye" when the host goes away.
  void windowProgramWithAFifo_data() {
    QTest::addColumn<bool>("byFileSwitch");
    QTest::newRow("--file") << true;
    QTest::newRow("start message") << false;
  }

  void windowProgramWithAFifo() {
    QFETCH(bool, byFileSwitch);
    const QString fifo = dir_.path() + QStringLiteral("/window-fifo-") + QString::number(byFileSwitch) +
                         QStringLiteral(".mp4");
    QVERIFY(ztest::makeFifo(fifo));
    const ztest::FifoWatchdog watchdog(fifo, 10000);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    QStringList args{QStringLiteral("--integrated")};
    if (byFileSwitch) args << QStringLiteral("--file") << fifo;
    p.start(program_, args);
    QVERIFY(p.waitForStarted());
    QJsonObject context{{QStringLiteral("field"), QStringLiteral("clip")}};
    if (!byFileSwitch) context.insert(QStringLiteral("file"), fifo);
    const QJsonObject start{{QStringLiteral("type"), QStringLiteral("start")},
                            {QStringLiteral("lang"), QStringLiteral("en")},
                            {QStringLiteral("context"), context}};
    p.write(QJsonDocument(start).toJson(QJsonDocument::Compact) + '\n');
    p.write("not json\n");
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += p.readAllStandardOutput()).contains("\"type\":\"log\""), 20000);
    p.closeWriteChannel();
    const bool finished = p.waitForFinished(20000);
    if (!finished) p.kill();
    QVERIFY2(finished, "the program did not end when the host went away");
    out += p.readAllStandardOutput();
    QVERIFY2(out.contains("\"type\":\"bye\""), out.constData());
    QVERIFY(!watchdog.fired());
  }

  void windowProgramWithHost() {
    QProcess p;
    const QJsonObject hello = startWindow(p);
    QCOMPARE(hello.value(QStringLiteral("type")).toString(), QStringLiteral("hello"));
    QCOMPARE(hello.value(QStringLiteral("tool")).toString(), QStringLiteral("ZWebm"));
    QCOMPARE(hello.value(QStringLiteral("version")).toString(), QStringLiteral("0.6 alpha"));
    const QJsonObject start{{QStringLiteral("type"), QStringLiteral("start")},
                            {QStringLiteral("lang"), QStringLiteral("en")},
                            {QStringLiteral("context"),
                             QJsonObject{{QStringLiteral("field"), QStringLiteral("clip")},
                                         {QStringLiteral("file"), media(QStringLiteral("clip.mp4"))}}}};
    p.write(QJsonDocument(start).toJson(QJsonDocument::Compact) + '\n');
    p.write("not json\n");
    QTRY_VERIFY_WITH_TIMEOUT(p.canReadLine(), 20000);
    const QJsonObject log = QJsonDocument::fromJson(p.readLine()).object();
    QCOMPARE(log.value(QStringLiteral("type")).toString(), QStringLiteral("log"));
    QCOMPARE(log.value(QStringLiteral("level")).toString(), QStringLiteral("warn"));
    p.closeWriteChannel();  // the host goes away: nothing unsaved, so the program ends
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
  }

  // A host that sends "start" and 3,000 unreadable lines, never reads
  // standard output and leaves: the answers fill the pipe, yet the GUI
  // thread goes on handling the host's lines (the end of input is handled
  // only after every line before it, each answered with a log line), and the
  // end of input ends the program, after a bounded wait for the host.
  void windowProgramHostStopsReading() {
    ztest::PipedChild p(program_, {QStringLiteral("--integrated")},
                        {QStringLiteral("QT_QPA_PLATFORM=offscreen")});
    QVERIFY(p.started());
    const QJsonObject start{{QStringLiteral("type"), QStringLiteral("start")},
                            {QStringLiteral("lang"), QStringLiteral("en")},
                            {QStringLiteral("context"),
                             QJsonObject{{QStringLiteral("field"), QStringLiteral("clip")},
                                         {QStringLiteral("file"), media(QStringLiteral("clip.mp4"))}}}};
    QByteArray flood = QJsonDocument(start).toJson(QJsonDocument::Compact) + '\n';
    for (int i = 0; i < 3000; ++i)
      flood += QByteArray::number(i).rightJustified(5, '0') + ' ' + QByteArray(250, 'x') + '\n';
    QVERIFY(p.write(flood));
    p.closeInput();
    QVERIFY2(p.waitForExit(30000, false), "the program did not end when the host went away");
    QCOMPARE(p.exitCode(), 0);
    // What the pipe held: the greeting first, then the answers to the lines.
    const QList<QByteArray> lines = p.output.split('\n');
    QVERIFY(lines.size() > 100);
    QCOMPARE(QJsonDocument::fromJson(lines.first()).object().value(QLatin1String("type")).toString(),
             QStringLiteral("hello"));
    QCOMPARE(QJsonDocument::fromJson(lines[1]).object().value(QLatin1String("type")).toString(),
             QStringLiteral("log"));
  }

  // A host that sends 4,000 starts naming a file and leaves: the program
  // says "bye" and ends at once, not after loading the file 4,000 times.
  void windowProgramFloodedByHost() {
    QProcess p;
    QVERIFY(startedWindow(p));
    QByteArray flood;
    const QJsonObject start{{QStringLiteral("type"), QStringLiteral("start")},
                            {QStringLiteral("lang"), QStringLiteral("en")},
                            {QStringLiteral("context"),
                             QJsonObject{{QStringLiteral("field"), QStringLiteral("clip")},
                                         {QStringLiteral("file"), media(QStringLiteral("clip.mp4"))}}}};
    for (int i = 0; i < 4000; ++i) flood += QJsonDocument(start).toJson(QJsonDocument::Compact) + '\n';
    p.write(flood);
    p.closeWriteChannel();
    QElapsedTimer clock;
    clock.start();
    const bool finished = p.waitForFinished(60000);
    const qint64 took = clock.elapsed();
    if (!finished) {
      p.kill();
      p.waitForFinished();
    }
    QVERIFY2(finished && took < 5000, qPrintable(QStringLiteral("ended after %1 ms").arg(took)));
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(p.readAllStandardOutput().contains("{\"type\":\"bye\"}"));
  }

  // A second instance of the tool folder, integrated: it is refused, takes
  // nothing its host sends while it says so (the settings keep the running
  // instance's language) and ends when its host leaves.
  void secondInstanceWritesNothing() {
    const QString settings = QFileInfo(program_).absolutePath() + QStringLiteral("/ZWebm.json");
    const auto storedLang = [&] {
      return QJsonDocument::fromJson(ztest::bytesOf(settings))
          .object()
          .value(QLatin1String("lang"))
          .toString();
    };
    QProcess first;
    QVERIFY(startedWindow(first));
    first.write(R"({"type":"start","lang":"fr"})"
                "\n");
    QTRY_COMPARE_WITH_TIMEOUT(storedLang(), QStringLiteral("fr"), 20000);

    QProcess second;
    QVERIFY(startedWindow(second));
    second.write(R"({"type":"start","lang":"de","context":{"file":")" +
                 media(QStringLiteral("clip.mp4")).toUtf8() +
                 R"("}})"
                 "\nnot json\n");
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += second.readAllStandardOutput()).contains("\"type\":\"log\""), 20000);
    QCOMPARE(storedLang(), QStringLiteral("fr"));
    second.closeWriteChannel();
    const bool ended = second.waitForFinished(20000);
    if (!ended) {
      second.kill();
      second.waitForFinished();
    }
    QVERIFY2(ended, "the refused instance did not end when its host left");
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(storedLang(), QStringLiteral("fr"));
    QCOMPARE(QDir(QFileInfo(settings).absolutePath())
                 .entryList({QStringLiteral("*.json*")}, QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("ZWebm.json")});

    QCOMPARE(first.state(), QProcess::Running);
    first.closeWriteChannel();
    QVERIFY(first.waitForFinished(20000));
    QCOMPARE(first.exitCode(), 0);
  }

  void refusesOutputThatIsTheInput_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");  // "@link", "@hard": made by the test
    QTest::addColumn<bool>("relative");
    QTest::newRow("same path") << "clip.mp4"
                               << "clip.mp4" << false;
    QTest::newRow("other letter case") << "clip.mp4"
                                       << "CLIP.MP4" << false;
    QTest::newRow("relative path") << "clip.mp4"
                                   << "./clip.mp4" << true;
    QTest::newRow("symbolic link") << "clip.mp4"
                                   << "@link" << false;
    QTest::newRow("hard link") << "clip.mp4"
                               << "@hard" << false;
    QTest::newRow("image of the sequence") << "seq"
                                           << "seq/img_0003.png" << false;
    QTest::newRow("wav of the sequence") << "seq"
                                         << "seq/click.wav" << false;
  }

  void refusesOutputThatIsTheInput() {
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(bool, relative);
    const QString in = media(input);
    QString target = relative ? output : media(output);
    if (output == QLatin1String("@link")) {
      target = outPath(QStringLiteral("link.webm"));
      QFile::remove(target);
      QVERIFY(QFile::link(in, target));
    } else if (output == QLatin1String("@hard")) {
      target = outPath(QStringLiteral("hard.webm"));
      QFile::remove(target);
      QVERIFY(ztest::run(QStringLiteral("ln"), {in, target}));
    }
    const QString watched = QFileInfo(target).exists() ? target : in;
    const QByteArray before = hashOf(watched);
    const Run r = zwebm({QStringLiteral("--convert"), in, target}, relative ? media(QString()) : QString());
    QCOMPARE(r.code, 2);
    QCOMPARE(r.lines, QStringList{QStringLiteral(
                          "--convert: the output file is the input file -- refused, the original stays.")});
    QCOMPARE(hashOf(watched), before);
  }

  void convertsVideoWithAudio() {
    const QString out = outPath(QStringLiteral("clip.webm"));
    const Run r = zwebm({QStringLiteral("--convert"), media(QStringLiteral("clip.mp4")), out});
    QCOMPARE(r.code, 0);
    const QHash<QString, QString> ok = ztest::lineFields(r.lines.last());
    QVERIFY2(r.lines.last().startsWith(QStringLiteral("OK ")), qPrintable(r.lines.join('\n')));
    QCOMPARE(ok.value(QStringLiteral("frames")), QStringLiteral("90"));
    QCOMPARE(ok.value(QStringLiteral("dur")), QStringLiteral("3.000"));
    QCOMPARE(ok.value(QStringLiteral("bytes")).toLongLong(), QFileInfo(out).size());
    QCOMPARE(ok.value(QStringLiteral("alpha")), QStringLiteral("0"));
    QCOMPARE(ok.value(QStringLiteral("audio")), QStringLiteral("1"));
    QCOMPARE(ok.value(QStringLiteral("cq")), QStringLiteral("36"));
    QCOMPARE(ok.value(QStringLiteral("cpu-used")), QStringLiteral("3"));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d\\d$"))
                .match(ok.value(QStringLiteral("seconds")))
                .hasMatch());
    const QJsonObject info = probe(out);
    QCOMPARE(info[QStringLiteral("streams")].toArray().size(), 2);
    QCOMPARE(info[QStringLiteral("streams")].toArray()[0].toObject()[QStringLiteral("codec_name")].toString(),
             QStringLiteral("vp9"));
    QCOMPARE(info[QStringLiteral("streams")].toArray()[1].toObject()[QStringLiteral("codec_name")].toString(),
             QStringLiteral("opus"));
    // Progress: at most ten lines, tens strictly rising, the last one complete.
    const QStringList progress = r.lines.filter(QRegularExpression(QStringLiteral("^progress ")));
    QVERIFY(!progress.isEmpty() && progress.size() <= 10);
    int lastTens = 0;
    for (const QString& line : progress) {
      const QStringList parts = line.mid(9).split(QLatin1Char('/'));
      const int tens = int(parts[0].toLongLong() * 100 / parts[1].toLongLong()) / 10;
      QVERIFY(tens > lastTens);
      lastTens = tens;
    }
    const QStringList lastParts = progress.last().mid(9).split(QLatin1Char('/'));
    QCOMPARE(lastParts[0], lastParts[1]);
  }

  // A WebM whose pictures leave a gap: 30 pictures in the first second, none
  // in the second, 30 in the third, so 90 output frames at 30 fps. The total
  // counts them from the start (the source states its duration when it
  // opens), so the printed percentages only rise.
  void progressOverATimeGap() {
    const QString input = media(QStringLiteral("gap.webm"));
    QVERIFY(
        ztest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=2", "-vf",
                       "setpts='if(gte(N,30),PTS+30,PTS)'", "-fps_mode", "passthrough", "-c:v", "libvpx-vp9",
                       "-deadline", "realtime", "-cpu-used", "8", "-b:v", "400k", "-f", "webm", input}));
    const Run r = zwebm({QStringLiteral("--convert"), input, outPath(QStringLiteral("gap.webm"))});
    QCOMPARE(r.code, 0);
    QVERIFY2(r.lines.last().startsWith(QStringLiteral("OK frames=90 ")), qPrintable(r.lines.join('\n')));
    const QStringList progress = r.lines.filter(QRegularExpression(QStringLiteral("^progress ")));
    QVERIFY(!progress.isEmpty());
    int lastPercent = 0;
    for (const QString& line : progress) {
      const QStringList parts = line.mid(9).split(QLatin1Char('/'));
      QCOMPARE(parts.size(), 2);
      QVERIFY2(parts[1] == QLatin1String("90"), qPrintable(r.lines.join('\n')));
      const int percent = int(parts[0].toLongLong() * 100 / parts[1].toLongLong());
      QVERIFY2(percent > lastPercent, qPrintable(r.lines.join('\n')));
      lastPercent = percent;
    }
    QCOMPARE(lastPercent, 100);
  }

  void options_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    const QString seq = QStringLiteral("seq");
    QTest::newRow("quality 0") << seq << QStringList{"--quality", "0"} << "cq"
                               << "32";
    QTest::newRow("quality 2") << seq << QStringList{"--quality", "2"} << "cq"
                               << "40";
    QTest::newRow("quality 7 clamps") << seq << QStringList{"--quality", "7"} << "cq"
                                      << "40";
    QTest::newRow("quality -1 clamps") << seq << QStringList{"--quality", "-1"} << "cq"
                                       << "32";
    QTest::newRow("quality word gives 0") << seq << QStringList{"--quality", "best"} << "cq"
                                          << "32";
    QTest::newRow("quality last gives 1") << seq << QStringList{"--quality"} << "cq"
                                          << "36";
    QTest::newRow("fps for a sequence") << seq << QStringList{"--fps", "20"} << "dur"
                                        << "0.500";
    QTest::newRow("sequence alpha") << seq << QStringList{} << "alpha"
                                    << "1";
    QTest::newRow("wav auto") << seq << QStringList{} << "audio"
                              << "1";
    QTest::newRow("wav unreadable") << seq << QStringList{"--wav", "/nonexistent.wav"} << "audio"
                                    << "0";
    QTest::newRow("wav auto, none there") << "plain" << QStringList{} << "audio"
                                          << "0";
    QTest::newRow("wav by path") << "plain" << QStringList{"--wav", "@tone"} << "audio"
                                 << "1";
    QTest::newRow("noaudio") << seq << QStringList{"--noaudio"} << "audio"
                             << "0";
    QTest::newRow("to30 halves 60 fps") << "sixty.mp4" << QStringList{"--to30"} << "frames"
                                        << "30";
    QTest::newRow("60 fps kept") << "sixty.mp4" << QStringList{} << "frames"
                                 << "60";
  }

  void options() {
    QFETCH(QString, input);
    QFETCH(QStringList, options);
    QFETCH(QString, key);
    QFETCH(QString, value);
    const QString out = outPath(QStringLiteral("opt.webm"));
    options.replaceInStrings(QStringLiteral("@tone"), media(QStringLiteral("tone.wav")));
    const Run r = zwebm(QStringList{QStringLiteral("--convert"), media(input), out} + options);
    QCOMPARE(r.code, 0);
    QCOMPARE(ztest::lineFields(r.lines.last()).value(key), value);
  }

  void optionsBeforeThePaths() {
    const Run r = zwebm({QStringLiteral("--quality"), QStringLiteral("2"), QStringLiteral("--noaudio"),
                         QStringLiteral("--convert"), media(QStringLiteral("seq")),
                         outPath(QStringLiteral("before.webm"))});
    QCOMPARE(r.code, 0);
    QCOMPARE(ztest::lineFields(r.lines.last()).value(QStringLiteral("cq")), QStringLiteral("40"));
    QCOMPARE(ztest::lineFields(r.lines.last()).value(QStringLiteral("audio")), QStringLiteral("0"));
  }

  void failures_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("existing");  // a file already at the output path must survive
    QTest::newRow("missing input") << media(QStringLiteral("none.mp4")) << outPath(QStringLiteral("f1.webm"))
                                   << true;
    QTest::newRow("unwritable folder")
        << media(QStringLiteral("seq")) << media(QStringLiteral("text.mp4")) + QStringLiteral("/x.webm")
        << false;
    QTest::newRow("different-size image")
        << media(QStringLiteral("odd")) << outPath(QStringLiteral("f2.webm")) << true;
    QTest::newRow("VP8 file") << media(QStringLiteral("vp8.webm")) << outPath(QStringLiteral("f3.webm"))
                              << true;
    QTest::newRow("text named .mp4") << media(QStringLiteral("text.mp4"))
                                     << outPath(QStringLiteral("f4.webm")) << true;
  }

  void failures() {
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(bool, existing);
    if (existing) ztest::touch(output, "keep me");
    const Run r = zwebm({QStringLiteral("--convert"), input, output});
    QCOMPARE(r.code, 1);
    const QStringList errors = r.lines.filter(QRegularExpression(QStringLiteral("^ERROR ")));
    QCOMPARE(errors.size(), 1);
    QVERIFY(errors.first().size() > 6);
    if (existing) {
      QFile f(output);
      QVERIFY(f.open(QIODevice::ReadOnly));
      QCOMPARE(f.readAll(), QByteArray("keep me"));
    }
    // No temporary file left beside the output.
    const QStringList left =
        QDir(QFileInfo(output).absolutePath()).entryList(QDir::Files).filter(QStringLiteral(".tmp"));
    QVERIFY2(left.isEmpty(), qPrintable(left.join(' ')));
  }

  // A conversion into `folder` long enough to be interrupted, started and
  // waited for until its first progress line.
  bool startLong(QProcess& p, const QString& output) {
    p.start(program_, {QStringLiteral("--convert"), media(QStringLiteral("long.mp4")), output});
    if (!p.waitForStarted()) return false;
    QElapsedTimer clock;
    clock.start();
    while (!p.canReadLine() && p.state() == QProcess::Running && clock.elapsed() < 60000)
      p.waitForReadyRead(100);
    return p.readLine().startsWith("progress ");
  }

  static QStringList partFiles(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
  }

  // SIGINT, SIGTERM and SIGHUP (the terminal closed) cancel: one ERROR line
  // with a reason, the existing output untouched, no temporary file left.
  void terminationSignalCancelsCleanly_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
  }
  void terminationSignalCancelsCleanly() {
    QFETCH(int, signal);
    const QString folder = outPath(QStringLiteral("signal%1").arg(signal));
    QDir().mkpath(folder);
    const QString out = folder + QStringLiteral("/interrupted.webm");
    ztest::touch(out, "keep me");
    QProcess p;
    QVERIFY(startLong(p, out));
    ::kill(pid_t(p.processId()), signal);
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 1);
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    const QStringList errors = lines.filter(QRegularExpression(QStringLiteral("^ERROR ")));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().trimmed().size() > 6, qPrintable(errors.first()));
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("keep me"));
    QCOMPARE(partFiles(folder), QStringList());
  }

  // The output's folder renamed while the conversion runs: the temporary
  // file is removed (cancel) or renamed into place (finish) in the renamed
  // folder; nothing is left behind.
  void folderRenamedDuringRun_data() {
    QTest::addColumn<bool>("cancel");
    QTest::newRow("cancelled") << true;
    QTest::newRow("finished") << false;
  }
  void folderRenamedDuringRun() {
    QFETCH(bool, cancel);
    const QString before = outPath(QStringLiteral("renamed-%1-a").arg(cancel));
    const QString after = outPath(QStringLiteral("renamed-%1-b").arg(cancel));
    QDir().mkpath(before);
    QProcess p;
    QVERIFY(startLong(p, before + QStringLiteral("/result.webm")));
    QVERIFY(QDir().rename(before, after));
    if (cancel) p.terminate();
    QVERIFY(p.waitForFinished(120000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), cancel ? 1 : 0);
    QCOMPARE(partFiles(after), QStringList());
    const qint64 size = QFileInfo(after + QStringLiteral("/result.webm")).size();
    QCOMPARE(size > 0, !cancel);
    if (!cancel) {
      const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
      QCOMPARE(ztest::lineFields(lines.value(lines.size() - 1)).value(QStringLiteral("bytes")).toLongLong(),
               size);
    }
    QVERIFY(!QFileInfo::exists(before));
  }

  // Temporary files that a killed run left beside its output are removed by
  // the next conversion into the folder: only this user's files of this
  // machine under the program's own names, that no running process holds
  // (its lock), that were not written to within the last minute and that,
  // for a conversion, are empty or start as a WebM file. A user's own file
  // under a similar name and another machine's files on a shared folder stay.
  void staleTemporaryFilesRemoved() {
    ZTEST_NEEDS_ROOT("give a leftover to another user (chown)");
    const QString folder = outPath(QStringLiteral("stale"));
    QDir().mkpath(folder);
    const QDateTime old = QDateTime::currentDateTime().addSecs(-7200);
    const QByteArray webm("\x1a\x45\xdf\xa3 partial", 12);
    const QString own = QString::fromLatin1(zorvane::platform::ownPartMark());
    auto make = [&](const QString& name, const QByteArray& bytes, bool aged) {
      const QString file = folder + QLatin1Char('/') + QString(name).replace(QLatin1String("MARK"), own);
      ztest::touch(file, bytes);
      if (aged) {
        QFile f(file);
        if (f.open(QIODevice::ReadWrite)) f.setFileTime(old, QFileDevice::FileModificationTime);
      }
      return file;
    };
    make(QStringLiteral(".killed.webm.MARK.c0123456789abcdef.part"), webm, true);
    make(QStringLiteral(".empty.webm.MARK.c0123456789abcdef.part"), {}, true);
    make(QStringLiteral(".copy.webm.MARK.d0123456789abcdef.part"), "copied bytes", true);
    const QString held = make(QStringLiteral(".running.webm.MARK.cfedcba9876543210.part"), webm, true);
    make(QStringLiteral(".just-made.webm.MARK.c00000000000000aa.part"), webm, false);
    make(QStringLiteral(".text.MARK.c0123456789abcdef.part"), "not a video", true);
    const QString foreign = make(QStringLiteral(".theirs.webm.MARK.c0123456789abcdef.part"), webm, true);
    QCOMPARE(::chown(QFile::encodeName(foreign).constData(), 4242, 4242), 0);
    make(QStringLiteral(".notes.0123456789abcdef.part"), "my notes", true);
    make(QStringLiteral(".notes.part"), "my notes", true);
    make(QStringLiteral(".other.webm.zw00000000u%1.c0123456789abcdef.part").arg(::geteuid()), webm, true);
    QFile lockFile(held);
    QVERIFY(lockFile.open(QIODevice::ReadOnly));
    QCOMPARE(::flock(lockFile.handle(), LOCK_EX | LOCK_NB), 0);

    const Run r = zwebm({QStringLiteral("--convert"), media(QStringLiteral("clip.mp4")),
                         folder + QStringLiteral("/next.webm")});
    QCOMPARE(r.code, 0);
    QStringList left = partFiles(folder);
    left.replaceInStrings(own, QStringLiteral("MARK"));
    left.sort();
    QCOMPARE(left,
             (QStringList{QStringLiteral(".just-made.webm.MARK.c00000000000000aa.part"),
                          QStringLiteral(".notes.0123456789abcdef.part"), QStringLiteral(".notes.part"),
                          QStringLiteral(".other.webm.zw00000000u%1.c0123456789abcdef.part").arg(::geteuid()),
                          QStringLiteral(".running.webm.MARK.cfedcba9876543210.part"),
                          QStringLiteral(".text.MARK.c0123456789abcdef.part"),
                          QStringLiteral(".theirs.webm.MARK.c0123456789abcdef.part")}));
  }

  // Where the output must not or cannot be written: a link to nothing, links
  // in a circle, another user's link in a shared sticky folder (run as a user
  // of its own), a name that is not UTF-8 (whose text names another file), a
  // full disk, a read-only file system, a folder the user may not write (run
  // as another user), a folder at the output's name, a name of 256 bytes, a
  // missing folder, a target that cannot be renamed over (a mount point).
  // The run fails with one ERROR line that gives the cause's own reason after
  // the message; what was there, and the file a link leads to, stay as they
  // were; no temporary file is left.
  void refusesHostileOutput_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("reason");  // after "Output file not writable: PATH: "
    QTest::newRow("dangling link") << "dangling link"
                                   << "The link leads to nothing.";
    QTest::newRow("links in a circle") << "links in a circle"
                                       << "The links lead in a circle.";
    QTest::newRow("another user's link in a sticky folder")
        << "another user's link in a sticky folder"
        << "The link belongs to another user in a shared folder.";
    QTest::newRow("output name not UTF-8") << "output name not UTF-8" << QString();
    QTest::newRow("input name not UTF-8") << "input name not UTF-8" << QString();
    QTest::newRow("full disk") << "full disk"
                               << "The disk is full.";
    QTest::newRow("read-only file system") << "read-only file system"
                                           << "The file system is read-only.";
    QTest::newRow("folder the user may not write") << "folder the user may not write"
                                                   << "Permission denied.";
    QTest::newRow("folder at the output name") << "folder at the output name"
                                               << "It is not a regular file.";
    QTest::newRow("name of 256 bytes") << "name of 256 bytes"
                                       << "The name is too long.";
    QTest::newRow("missing folder") << "missing folder"
                                    << "The folder or file does not exist.";
    QTest::newRow("rename refused") << "rename refused"
                                    << "The file is in use.";
  }

  void refusesHostileOutput() {
    QFETCH(QString, situation);
    QFETCH(QString, reason);
    const QString d = outPath(QStringLiteral("hostile-") + QString::number(QTest::currentDataTag()[0]) +
                              QString::number(qHash(situation)));
    QVERIFY(QDir().mkpath(d));
    const QByteArray raw = QFile::encodeName(d);
    QString output = d + QStringLiteral("/out.webm");
    if (situation == QLatin1String("name of 256 bytes"))
      output = d + QLatin1Char('/') + QString(251, QLatin1Char('n')) + QStringLiteral(".webm");
    if (situation == QLatin1String("missing folder")) output = d + QStringLiteral("/missing/out.webm");
    QStringList command{program_, QStringLiteral("--convert"), media(QStringLiteral("clip.mp4")), output};
    QString expected = QStringLiteral("ERROR Output file not writable: ") + output;
    QString watched;  // a file that must keep "old"
    std::optional<ztest::TempMount> mount;
    // Runs the program as user 4243, who may pass through the test's folders
    // but not write into `d` (owned by root, 0755).
    if (situation == QLatin1String("another user's link in a sticky folder") ||
        situation == QLatin1String("folder the user may not write"))
      ZTEST_NEEDS_ROOT("convert as other users (setpriv, chown)");
    const auto asAnotherUser = [&] {
      for (QString at = d; at.startsWith(dir_.path()); at = QFileInfo(at).absolutePath())
        QCOMPARE(::chmod(QFile::encodeName(at).constData(), 0755), 0);
      QCOMPARE(::chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);
      command = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=4243"),
                            QStringLiteral("--regid=4243"), QStringLiteral("--clear-groups")} +
                command;
    };
    if (situation == QLatin1String("dangling link")) {
      QVERIFY(QFile::link(d + QStringLiteral("/missing.webm"), d + QStringLiteral("/out.webm")));
    } else if (situation == QLatin1String("links in a circle")) {
      QVERIFY(QFile::link(d + QStringLiteral("/loop2"), d + QStringLiteral("/out.webm")));
      QVERIFY(QFile::link(d + QStringLiteral("/out.webm"), d + QStringLiteral("/loop2")));
    } else if (situation == QLatin1String("another user's link in a sticky folder")) {
      // User A (4243) converts into a shared folder where user B (4244) put
      // a link to A's thesis.
      asAnotherUser();
      QCOMPARE(::chmod(raw.constData(), 01777), 0);
      watched = ztest::touch(d + QStringLiteral("/home-a/thesis.txt"), "old");
      QCOMPARE(::chown(QFile::encodeName(watched).constData(), 4243, 4243), 0);
      QCOMPARE(::chown(QFile::encodeName(d + QStringLiteral("/home-a")).constData(), 4243, 4243), 0);
      QVERIFY(QFile::link(watched, d + QStringLiteral("/out.webm")));
      QCOMPARE(::lchown(QFile::encodeName(d + QStringLiteral("/out.webm")).constData(), 4244, 4244), 0);
    } else if (situation == QLatin1String("output name not UTF-8")) {
      watched = ztest::touch(d + QStringLiteral("/a\uFFFD.webm"), "old");  // a\xef\xbf\xbd.webm
      command = QStringList{QStringLiteral("sh"),
                            QStringLiteral("-c"),
                            QStringLiteral("exec \"$0\" --convert \"$1\" \"$2/$(printf 'a\\377.webm')\""),
                            program_,
                            media(QStringLiteral("clip.mp4")),
                            d};
      expected = QStringLiteral("ERROR The name is not valid UTF-8 and cannot be used: ") + d +
                 QStringLiteral("/a\uFFFD.webm");
    } else if (situation == QLatin1String("input name not UTF-8")) {
      QVERIFY(QFile::copy(media(QStringLiteral("clip.mp4")), d + QStringLiteral("/c\uFFFD.mp4")));
      QVERIFY(QFile::copy(media(QStringLiteral("clip.mp4")), QFile::decodeName(raw + "/c\xff.mp4")) ||
              ztest::run(QStringLiteral("sh"),
                         {QStringLiteral("-c"), QStringLiteral("cp \"$0\" \"$1/$(printf 'c\\377.mp4')\""),
                          media(QStringLiteral("clip.mp4")), d}));
      command = QStringList{
          QStringLiteral("sh"), QStringLiteral("-c"),
          QStringLiteral("exec \"$0\" --convert \"$1/$(printf 'c\\377.mp4')\" \"$1/out.webm\""), program_, d};
      expected = QStringLiteral("ERROR The name is not valid UTF-8 and cannot be used: ") + d +
                 QStringLiteral("/c\uFFFD.mp4");
    } else if (situation == QLatin1String("full disk")) {
      mount.emplace(ztest::TempMount::tmpfs(d, 256 * 1024));
      if (!mount->mounted()) QSKIP(qPrintable(mount->why()));
      watched = ztest::touch(d + QStringLiteral("/out.webm"), "old");
      QFile filler(d + QStringLiteral("/filler"));
      QVERIFY(filler.open(QIODevice::WriteOnly));
      const QByteArray block(4096, 'f');
      while (filler.write(block) == block.size() && filler.flush()) {
      }
      expected = QStringLiteral("ERROR Container: ");  // the write that failed first
    } else if (situation == QLatin1String("read-only file system")) {
      mount.emplace(ztest::TempMount::tmpfs(d, 256 * 1024, true));
      if (!mount->mounted()) QSKIP(qPrintable(mount->why()));
    } else if (situation == QLatin1String("folder the user may not write")) {
      asAnotherUser();
    } else if (situation == QLatin1String("folder at the output name")) {
      QVERIFY(QDir().mkpath(output));
    } else if (situation == QLatin1String("rename refused")) {
      // Another file mounted over the output: it cannot be renamed over.
      ztest::touch(output, "hidden");
      ztest::touch(d + QStringLiteral("/other"), "old");
      mount.emplace(ztest::TempMount::bind(d + QStringLiteral("/other"), output));
      if (!mount->mounted()) QSKIP(qPrintable(mount->why()));
      watched = output;
    }
    const bool fullDisk = situation == QLatin1String("full disk");
    if (!reason.isEmpty() && !fullDisk) expected += QStringLiteral(": ") + reason;
    QProcess p;
    p.start(command.first(), command.mid(1));
    QVERIFY(p.waitForStarted());
    QVERIFY(p.waitForFinished(180000));
    const QStringList lines =
        QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(!lines.isEmpty());
    if (fullDisk)
      QVERIFY2(lines.last().startsWith(expected) && lines.last().endsWith(QStringLiteral(": ") + reason),
               qPrintable(lines.join(QLatin1Char('|'))));
    else
      QCOMPARE(lines.last(), expected);
    if (!watched.isEmpty()) QCOMPARE(ztest::bytesOf(watched), QByteArray("old"));
    QVERIFY(!QFileInfo::exists(d + QStringLiteral("/missing.webm")));
    QVERIFY(!QFileInfo::exists(d + QStringLiteral("/out.webm")) ||
            QFileInfo(d + QStringLiteral("/out.webm")).isSymLink() ||
            QFileInfo(d + QStringLiteral("/out.webm")).isDir() ||
            ztest::bytesOf(d + QStringLiteral("/out.webm")) == "old");
    QCOMPARE(partFiles(d), QStringList());
  }

  // A replaced output keeps its permissions.
  void replacedOutputKeepsItsMode_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("0600") << 0600;
    QTest::newRow("0640") << 0640;
    QTest::newRow("0664") << 0664;
  }
  void replacedOutputKeepsItsMode() {
    QFETCH(int, mode);
    const QString out = outPath(QStringLiteral("mode%1.webm").arg(mode, 0, 8));
    ztest::touch(out, "old");
    QCOMPARE(::chmod(QFile::encodeName(out).constData(), mode_t(mode)), 0);
    const Run r = zwebm({QStringLiteral("--convert"), media(QStringLiteral("clip.mp4")), out});
    QCOMPARE(r.code, 0);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(out).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 07777), mode);
    QVERIFY(st.st_size > 3);
  }

  // Output names up to the file system's limit of 255 bytes are written; the
  // temporary name beside them is shortened to fit.
  void longOutputNames_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("241 bytes") << QString(236, QLatin1Char('a')) + QStringLiteral(".webm");
    QTest::newRow("250 bytes") << QString(245, QLatin1Char('b')) + QStringLiteral(".webm");
    QTest::newRow("255 bytes") << QString(250, QLatin1Char('c')) + QStringLiteral(".webm");
    QTest::newRow("255 bytes of two-byte characters")
        << QString(125, QChar(0x00e9)) + QStringLiteral(".webm");
  }
  void longOutputNames() {
    QFETCH(QString, name);
    const QString folder = outPath(QStringLiteral("long-names"));
    QDir().mkpath(folder);
    QCOMPARE(QFile::encodeName(name).size() <= 255, true);
    const Run r = zwebm(
        {QStringLiteral("--convert"), media(QStringLiteral("clip.mp4")), folder + QLatin1Char('/') + name});
    QCOMPARE(r.code, 0);
    QVERIFY(QFileInfo(folder + QLatin1Char('/') + name).size() > 0);
    QCOMPARE(partFiles(folder), QStringList());
  }

  // Every line the modes print is one line that begins with one of their
  // heads, also where a failure's text holds line breaks (an unreadable image
  // of a sequence, a path with a line break in it).
  void linesAreWholeLines_data() {
    QTest::addColumn<QStringList>("args");  // %M the media folder, %O the output folder
    QTest::addColumn<QString>("expected");  // a line that must be printed
    QTest::newRow("--inspect, a sequence with an unreadable image")
        << QStringList{QStringLiteral("--inspect"), QStringLiteral("%M/cut")}
        << QStringLiteral("ERROR video: Image not readable: %M/cut/img_0003.png Image not readable");
    QTest::newRow("--convert into a missing folder with a line break in its name")
        << QStringList{QStringLiteral("--convert"), QStringLiteral("%M/clip.mp4"),
                       QStringLiteral("%O/no\nsuch/out.webm")}
        << QStringLiteral(
               "ERROR Output file not writable: %O/no such/out.webm: The folder or file does not exist.");
    QTest::newRow("--inspect of a missing file with a line break in its name")
        << QStringList{QStringLiteral("--inspect"), QStringLiteral("%M/gone\r\nclip.mp4")}
        << QStringLiteral("ERROR File not found: %M/gone clip.mp4");
  }

  void linesAreWholeLines() {
    QFETCH(QStringList, args);
    QFETCH(QString, expected);
    const QString cut = media(QStringLiteral("cut"));
    if (!QFileInfo::exists(cut)) {
      makeSequence(cut, 5, QSize(64, 48));
      QFile image(cut + QStringLiteral("/img_0003.png"));
      QVERIFY(image.resize(100));
    }
    const auto fill = [&](QString text) {
      return text.replace(QLatin1String("%M"), dir_.path() + QStringLiteral("/media"))
          .replace(QLatin1String("%O"), dir_.path() + QStringLiteral("/out"));
    };
    for (QString& a : args) a = fill(a);
    QProcess p;
    p.start(program_, args);
    QVERIFY(p.waitForStarted() && p.waitForFinished(120000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    QVERIFY2(!out.contains(QLatin1Char('\r')), qPrintable(out));
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    static const QRegularExpression head(
        QStringLiteral("^(INFO |VIDEO |AUDIO |ERROR |OK |progress |t=|PREVIEW: )"));
    for (const QString& line : lines) QVERIFY2(head.match(line).hasMatch(), qPrintable(out));
    QVERIFY2(lines.contains(fill(expected)), qPrintable(out));
  }

  // A video the user may not read is reported as not readable, not as a
  // file of unknown format (run as a user of its own).
  void unreadableInputIsNotReadable() {
    ZTEST_NEEDS_ROOT("run the program as another user (setpriv)");
    const QString secret = media(QStringLiteral("secret.mp4"));
    QVERIFY(QFile::copy(media(QStringLiteral("clip.mp4")), secret));
    QCOMPARE(::chmod(QFile::encodeName(secret).constData(), 0600), 0);
    for (const QString& at : QStringList{dir_.path(), dir_.path() + QStringLiteral("/media")})
      QCOMPARE(::chmod(QFile::encodeName(at).constData(), 0755), 0);
    QByteArray out;
    ztest::run(QStringLiteral("setpriv"),
               {QStringLiteral("--reuid=4243"), QStringLiteral("--regid=4243"),
                QStringLiteral("--clear-groups"), program_, QStringLiteral("--inspect"), secret},
               &out);
    QCOMPARE(QString::fromUtf8(out).trimmed(), QStringLiteral("ERROR File not readable: Permission denied."));
  }

  // The libraries keep quiet on standard error: a damaged video (FFmpeg's
  // decoder would report every bad packet), a PNG with a damaged ancillary
  // chunk (libpng through Qt), a TIFF with an unknown tag (libtiff). Asked
  // for with ZWEBM_LIBRARY_LOG, their messages come.
  void librariesKeepQuiet_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("said");  // what the library says when asked
    QTest::newRow("--inspect, damaged H.264") << "--inspect"
                                              << "damaged.mp4"
                                              << "[h264 @ ";
    QTest::newRow("--convert, damaged H.264") << "--convert"
                                              << "damaged.mp4"
                                              << "[h264 @ ";
    QTest::newRow("--inspect, PNG with a damaged chunk") << "--inspect"
                                                         << "damaged-chunk.png"
                                                         << "libpng warning";
    QTest::newRow("--inspect, TIFF with an unknown tag") << "--inspect"
                                                         << "unknown-tag.tif"
                                                         << "Unknown field with tag 65000";
    // libpng's errors, which it would print itself.
    for (const char* mode : {"--inspect", "--convert", "--preview-test"})
      QTest::addRow("%s, PNG sequence with a damaged header", mode) << mode << "bad-header"
                                                                    << "libpng error: IHDR: CRC error";
  }

  void librariesKeepQuiet() {
    QFETCH(QString, mode);
    QFETCH(QString, file);
    QFETCH(QString, said);
    const QString noisy = media(QStringLiteral("noisy"));
    if (!QFileInfo::exists(noisy)) {
      QVERIFY(QDir().mkpath(noisy));
      // Its second half of pictures overwritten with random bytes.
      const QString video = noisy + QStringLiteral("/damaged.mp4");
      QVERIFY(ztest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2", "-c:v",
                             "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart", video}));
      QByteArray bytes = ztest::bytesOf(video);
      const qsizetype data = bytes.indexOf("mdat");
      QVERIFY(data > 0);
      QRandomGenerator random(7);
      for (qsizetype i = data + (bytes.size() - data) / 2; i < bytes.size(); ++i)
        bytes[i] = char(random.bounded(256));
      ztest::touch(video, bytes);
      // A text chunk with a wrong checksum after the header chunk.
      QBuffer buffer;
      QVERIFY(buffer.open(QIODevice::WriteOnly));
      QImage picture(4, 4, QImage::Format_RGB32);
      picture.fill(Qt::red);
      QVERIFY(picture.save(&buffer, "PNG"));
      const QByteArray text("tEXtComment\0hello", 17);
      QByteArray chunk = QByteArray::fromHex("0000000d") + text + QByteArray::fromHex("00000000");
      chunk[3] = char(text.size() - 4);
      ztest::touch(noisy + QStringLiteral("/damaged-chunk.png"), QByteArray(buffer.data()).insert(33, chunk));
      // An 8x8 RGB TIFF whose last tag is one libtiff does not know.
      const auto u16 = [](QByteArray& b, int v) { b += char(v & 0xff), b += char(v >> 8); };
      const auto u32 = [&](QByteArray& b, int v) { u16(b, v & 0xffff), u16(b, v >> 16); };
      QByteArray tiff("II*\0", 4);
      const int pixels = 8 * 8 * 3, bits = 8 + pixels, ifd = bits + 6;
      u32(tiff, ifd);
      tiff += QByteArray(pixels, char(200));
      u16(tiff, 8), u16(tiff, 8), u16(tiff, 8);
      const int tags[][4] = {{256, 3, 1, 8},      {257, 3, 1, 8},  {258, 3, 3, bits}, {259, 3, 1, 1},
                             {262, 3, 1, 2},      {273, 4, 1, 8},  {277, 3, 1, 3},    {278, 3, 1, 8},
                             {279, 4, 1, pixels}, {65000, 3, 1, 7}};
      u16(tiff, int(std::size(tags)));
      for (const auto& t : tags) u16(tiff, t[0]), u16(tiff, t[1]), u32(tiff, t[2]), u32(tiff, t[3]);
      u32(tiff, 0);
      ztest::touch(noisy + QStringLiteral("/unknown-tag.tif"), tiff);
      // Three opaque pictures, the middle one's header chunk with a wrong checksum.
      QVERIFY(QDir().mkpath(noisy + QStringLiteral("/bad-header")));
      for (int i = 1; i <= 3; ++i) {
        QByteArray bytes;
        QBuffer out(&bytes);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QVERIFY(picture.save(&out, "PNG"));
        if (i == 2) bytes[29] = char(bytes[29] ^ 0xFF);  // a byte of the header's checksum
        ztest::touch(noisy + QStringLiteral("/bad-header/img_%1.png").arg(i), bytes);
      }
    }
    QStringList args{mode, noisy + QLatin1Char('/') + file};
    if (mode == QLatin1String("--convert")) args << outPath(QStringLiteral("noisy.webm"));
    for (const bool asked : {false, true}) {
      QProcess p;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.remove(QStringLiteral("ZWEBM_LIBRARY_LOG"));
      if (asked) env.insert(QStringLiteral("ZWEBM_LIBRARY_LOG"), QStringLiteral("1"));
      p.setProcessEnvironment(env);
      p.start(program_, args);
      QVERIFY(p.waitForStarted() && p.waitForFinished(120000));
      const QString errors = QString::fromLocal8Bit(p.readAllStandardError());
      if (asked)
        QVERIFY2(errors.contains(said), qPrintable(errors));
      else
        QVERIFY2(errors.isEmpty(), qPrintable(errors));
    }
  }

  void closedStandardOutputIsHarmless() {
    // Standard output closed after the first line (a reader like `head -1`): the run still succeeds.
    QByteArray status;
    const QString out = outPath(QStringLiteral("piped.webm"));
    QVERIFY(ztest::run(QStringLiteral("bash"),
                       {QStringLiteral("-c"),
                        QStringLiteral("\"$0\" --convert \"$1\" \"$2\" | head -c 1 >/dev/null; "
                                       "echo ${PIPESTATUS[0]}"),
                        program_, media(QStringLiteral("clip.mp4")), out},
                       &status));
    QCOMPARE(status.trimmed(), QByteArray("0"));
    QVERIFY(QFileInfo(out).size() > 0);
  }

  void inspect() {
    Run r = zwebm({QStringLiteral("--inspect"), media(QStringLiteral("clip.mp4"))});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.lines.size(), 3);
    QVERIFY(r.lines[0].startsWith(
        QStringLiteral("INFO kind=mediafoundation codec=H.264 size=96x64 fps=30/1 dur=3.")));
    QVERIFY(r.lines[0].contains(QStringLiteral(" audio=1 rate=48000 ch=")));
    QVERIFY(r.lines[1].startsWith(QStringLiteral("VIDEO decoded=90 firstT=0.000 ")));
    QVERIFY(r.lines[1].contains(QStringLiteral("alphaPlane=0 alphaMin=-1 alphaMax=-1 matrix=")));
    QVERIFY(r.lines[2].startsWith(QStringLiteral("AUDIO samples=")));
    // AAC's priming puts the first block just before the video's start; it is
    // reported as it is, not as "no block" (-1).
    const double audioFirst = ztest::lineFields(r.lines[2]).value(QStringLiteral("firstT")).toDouble();
    QVERIFY2(audioFirst < 0 && audioFirst > -0.1, qPrintable(r.lines[2]));

    r = zwebm({QStringLiteral("--inspect"), media(QStringLiteral("alpha.webm"))});
    QCOMPARE(r.code, 0);
    QVERIFY(r.lines[0].startsWith(QStringLiteral("INFO kind=webm codec=VP9 size=64x48 fps=25/1")));
    QVERIFY(r.lines[0].contains(QStringLiteral(" alpha=1 audio=0 ")));
    const QHash<QString, QString> video = ztest::lineFields(r.lines[1]);
    QCOMPARE(video.value(QStringLiteral("alphaPlane")), QStringLiteral("1"));
    QVERIFY(qAbs(video.value(QStringLiteral("alphaMin")).toInt() - 40) <= 8);
    QVERIFY(qAbs(video.value(QStringLiteral("alphaMax")).toInt() - 230) <= 8);
    QCOMPARE(r.lines.size(), 2);  // no audio: no AUDIO line

    r = zwebm({QStringLiteral("--inspect"), media(QStringLiteral("seq")), QStringLiteral("--fps"),
               QStringLiteral("10")});
    QCOMPARE(r.code, 0);
    QVERIFY(r.lines[0].startsWith(QStringLiteral("INFO kind=images ")));
    QVERIFY(r.lines[0].contains(QStringLiteral(" fps=10/1 dur=1.000 frames=10 alpha=1 audio=1 ")));
    const double onset = ztest::lineFields(r.lines[2]).value(QStringLiteral("onset")).toDouble();
    QVERIFY2(qAbs(onset - 0.5) < 0.005, qPrintable(r.lines[2]));

    r = zwebm({QStringLiteral("--inspect"), media(QStringLiteral("none.mp4"))});
    QCOMPARE(r.code, 1);
    QCOMPARE(r.lines.size(), 1);
    QVERIFY(r.lines[0].startsWith(QStringLiteral("ERROR ")));
  }

  // A video whose pictures carry alpha that the video-file reader does not
  // read: "--inspect" and "--convert" say so, and the result is opaque.
  void alphaNotRead() {
    const QString mov = media(QStringLiteral("prores4444.mov"));
    QVERIFY(ztest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=1", "-vf",
                           "format=yuva444p10le,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='512'", "-c:v",
                           "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le", mov}));
    const QString warning = QStringLiteral(
        "WARNING This video has an alpha channel that is not read: the result is opaque. Please export "
        "videos "
        "with alpha (e.g. from DaVinci Resolve) as a PNG or TIFF image sequence.");
    Run r = zwebm({QStringLiteral("--inspect"), mov});
    QCOMPARE(r.code, 0);
    QVERIFY(r.lines.value(0).startsWith(QStringLiteral("INFO kind=mediafoundation codec=ProRes ")));
    QVERIFY(r.lines.value(0).contains(QStringLiteral(" alpha=0 ")));
    QCOMPARE(r.lines.value(1), warning);
    QVERIFY(r.lines.value(2).contains(QStringLiteral(" alphaPlane=0 ")));

    QProcess p;
    const QString out = outPath(QStringLiteral("prores4444.webm"));
    p.start(program_, {QStringLiteral("--convert"), mov, out});
    QVERIFY(p.waitForFinished(120000));
    QCOMPARE(p.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'));
    const QStringList ok = lines.filter(QRegularExpression(QStringLiteral("^OK ")));
    QCOMPARE(ok.size(), 1);
    QCOMPARE(ztest::lineFields(ok.first()).value(QStringLiteral("alpha")), QStringLiteral("0"));
    const QString errors = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(errors.split(QLatin1Char('\n')).contains(warning), qPrintable(errors));
    QVERIFY(QFileInfo::exists(out));

    // A video without alpha says nothing of it.
    r = zwebm({QStringLiteral("--inspect"), media(QStringLiteral("clip.mp4"))});
    QVERIFY(r.lines.filter(QStringLiteral("WARNING")).isEmpty());
  }

  // "--convert" anywhere wins over the other modes, "--inspect" over
  // "--preview-test"; switches are compared exactly.
  void modeChoice_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("first");  // start of the first output line
    const QString clip = media(QStringLiteral("clip.mp4")), out = outPath(QStringLiteral("mode.webm"));
    const QString convert = QStringLiteral("--convert"), inspect = QStringLiteral("--inspect");
    const QString preview = QStringLiteral("--preview-test");
    QTest::newRow("inspect before convert") << QStringList{inspect, clip, convert, clip, out} << "OK ";
    QTest::newRow("preview before convert") << QStringList{preview, clip, convert, clip, out} << "OK ";
    QTest::newRow("preview before inspect") << QStringList{preview, clip, inspect, clip} << "INFO ";
    QTest::newRow("other letter case is no switch")
        << QStringList{QStringLiteral("--CONVERT"), clip, out, inspect, clip} << "INFO ";
  }

  void modeChoice() {
    QFETCH(QStringList, args);
    QFETCH(QString, first);
    QFile::remove(outPath(QStringLiteral("mode.webm")));
    const Run r = zwebm(args);
    QCOMPARE(r.code, 0);
    QVERIFY2(r.lines.value(0).startsWith(first) || r.lines.value(r.lines.size() - 1).startsWith(first),
             qPrintable(r.lines.join('\n')));
    QCOMPARE(QFileInfo::exists(outPath(QStringLiteral("mode.webm"))), first == QLatin1String("OK "));
  }

  // Every request is answered: with its picture, new or the one already
  // shown (short sources, whose later times all map to their last picture),
  // or with the read error of a damaged picture, after which later times are
  // read past it.
  void previewTest_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("last");     // the last line
    QTest::addColumn<QString>("picture");  // how each request's line ends
    QTest::addColumn<QString>("damaged");  // the file an "ERROR video:" line names; empty: no such line
    QTest::newRow("H.264, 3 s") << "clip.mp4" << 0 << "PREVIEW: OK"
                                << "Bild 96x64" << QString();
    for (const char* frames : {"1", "2", "5"}) {
      const QString n = QString::fromLatin1(frames);
      QTest::addRow("H.264, %s frames", frames) << QStringLiteral("short%1.mp4").arg(n) << 0 << "PREVIEW: OK"
                                                << "Bild 64x48" << QString();
      QTest::addRow("VP9 with alpha, %s frames", frames)
          << QStringLiteral("short%1.webm").arg(n) << 0 << "PREVIEW: OK"
          << "Bild 64x48 (Alpha)" << QString();
      QTest::addRow("PNG, %s images", frames) << QStringLiteral("short%1").arg(n) << 0 << "PREVIEW: OK"
                                              << "Bild 64x48 (Alpha)" << QString();
    }
    // Its 0.5 s request meets the sixth image (0.167 s); the next ones lie
    // beyond it (0.2 s, 0.267 s) or before it.
    QTest::newRow("PNG, sixth of ten images damaged") << "damaged" << 1 << "PREVIEW: 1 FEHLER"
                                                      << "Bild 64x48 (Alpha)"
                                                      << "img_0006.png";
  }

  void previewTest() {
    QFETCH(QString, name);
    QFETCH(int, code);
    QFETCH(QString, last);
    QFETCH(QString, picture);
    QFETCH(QString, damaged);
    const Run r = zwebm({QStringLiteral("--preview-test"), media(name)});
    const QString all = r.lines.join('\n');
    QCOMPARE(r.code, code);
    QCOMPARE(r.lines.value(r.lines.size() - 1), last);
    const QRegularExpression request(QStringLiteral("^t=\\d+\\.\\d\\d -> (\\d+) ms, (.*)$"));
    QStringList errors;
    int requests = 0;
    for (const QString& line : r.lines.mid(0, r.lines.size() - 1)) {
      if (line.startsWith(QStringLiteral("ERROR video: "))) {
        errors << line;
        continue;
      }
      const QRegularExpressionMatch m = request.match(line);
      QVERIFY2(m.hasMatch(), qPrintable(all));
      QCOMPARE(m.captured(2), picture);
      // Answered, not given up on after five seconds.
      QVERIFY2(m.captured(1).toInt() < 4999, qPrintable(all));
      ++requests;
    }
    QCOMPARE(requests, 6);
    if (damaged.isEmpty()) {
      QVERIFY2(errors.isEmpty(), qPrintable(all));
    } else {
      QCOMPARE(errors.size(), 1);
      QVERIFY2(errors[0].contains(damaged), qPrintable(all));
    }
  }

  // Tiled TIFF sequences read as the same pictures do from PNG files: tiles
  // larger than the picture, tiles cut at its edges, grey, palette and
  // 16-bit samples.
  void tiledTiffs_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("colours");  // ImageMagick's options for the PNG pictures
    QTest::addColumn<QStringList>("layout");   // and for the TIFFs made of them
    const QString tiles = QStringLiteral("tiff:tile-geometry=%1");
    const QStringList rgb8{"-depth", "8"};
    QTest::newRow("RGB, 256 x 256 tiles") << "rgb256" << rgb8 << QStringList{"-define", tiles.arg("256x256")};
    QTest::newRow("grey, 256 x 256 tiles")
        << "grey256" << QStringList{"-colorspace", "Gray", "-depth", "8"}
        << QStringList{"-type", "Grayscale", "-define", tiles.arg("256x256")};
    QTest::newRow("RGB, 16 x 16 tiles") << "rgb16" << rgb8 << QStringList{"-define", tiles.arg("16x16")};
    QTest::newRow("palette, 32 x 32 tiles") << "palette" << QStringList{"-colors", "200"}
                                            << QStringList{"-type", "Palette", "-define", tiles.arg("32x32")};
    QTest::newRow("16-bit RGB, 64 x 48 tiles") << "rgb16bit" << QStringList{"-depth", "16"}
                                               << QStringList{"-depth", "16", "-define", tiles.arg("64x48")};
  }

  void tiledTiffs() {
    QFETCH(QString, name);
    QFETCH(QStringList, colours);
    QFETCH(QStringList, layout);
    const QString pictures = media(QStringLiteral("tiled-source"));
    if (!QFileInfo::exists(pictures)) {
      QVERIFY(QDir().mkpath(pictures));
      QVERIFY(ztest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=200x150:rate=10", "-frames:v", "2",
                             pictures + QStringLiteral("/src_%04d.png")}));
    }
    const QString tiled = media(QStringLiteral("tiled-") + name);
    const QString reference = media(QStringLiteral("tiled-png-") + name);
    QVERIFY(QDir().mkpath(tiled));
    QVERIFY(QDir().mkpath(reference));
    for (const char* n : {"0001", "0002"}) {
      const QString png = reference + QStringLiteral("/img_%1.png").arg(QLatin1String(n));
      QByteArray errors;
      QVERIFY2(ztest::run(QStringLiteral("convert"),
                          QStringList{pictures + QStringLiteral("/src_%1.png").arg(QLatin1String(n))} +
                              colours + QStringList{png},
                          nullptr, &errors),
               errors.constData());
      QVERIFY2(ztest::run(QStringLiteral("convert"),
                          QStringList{png} + layout +
                              QStringList{tiled + QStringLiteral("/img_%1.tif").arg(QLatin1String(n))},
                          nullptr, &errors),
               errors.constData());
    }

    const Run inspect = zwebm({QStringLiteral("--inspect"), tiled});
    const QString said = inspect.lines.join('\n');
    QCOMPARE(inspect.code, 0);
    QVERIFY2(inspect.lines.filter(QRegularExpression(QStringLiteral("^ERROR"))).isEmpty(), qPrintable(said));
    QVERIFY2(inspect.lines.value(0).contains(QStringLiteral(" size=200x150 ")), qPrintable(said));
    QVERIFY2(inspect.lines.value(1).startsWith(QStringLiteral("VIDEO decoded=2 ")), qPrintable(said));

    // Both conversions decode to the same pictures.
    QByteArray decoded[2];
    const QString folders[2] = {tiled, reference};
    for (int i = 0; i < 2; ++i) {
      const QString out = outPath(QStringLiteral("tiled-%1-%2.webm").arg(name).arg(i));
      const Run r = zwebm({QStringLiteral("--convert"), folders[i], out});
      QVERIFY2(r.code == 0, qPrintable(r.lines.join('\n')));
      QVERIFY(ztest::run(QStringLiteral("ffmpeg"),
                         {"-v", "error", "-i", out, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                         &decoded[i]));
    }
    QCOMPARE(decoded[0].size(), 200 * 150 * 3 * 2);
    QVERIFY(decoded[0] == decoded[1]);
  }

  void previewTestOfMissingFile() {
    const Run r = zwebm({QStringLiteral("--preview-test"), media(QStringLiteral("none.mp4"))});
    QCOMPARE(r.code, 1);
    QCOMPARE(r.lines.size(), 1);
    QVERIFY(r.lines.value(0).startsWith(QStringLiteral("ERROR ")));
  }
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
