// A small program around one Channel, driven by tst_channel through pipes.
// It reports what reaches its callbacks as lines on standard output.
//   channel_peer            run until the host closes standard input
//   channel_peer --quit-ms N  leave the event loop after N ms (input still open)
//                             and report how long destroying the channel took
//   channel_peer --start-ms N each start takes N ms more (as loading a file does)
//   channel_peer --report-stderr  the reports go to standard error, so that
//                             they arrive while the host does not read
//                             standard output
//   channel_peer --fault NAME the body NAME (see ztool::catchThrown) throws
//   channel_peer --long N     each start first writes N long lines (longLine)
//                             on standard output
//   channel_peer --after-end N  once the channel is destroyed, writes N long
//                             lines on standard output and reports
//                             "AFTER END" with the milliseconds they took

#include "toolkit/core/Failure.h"
#include "toolkit/runtime/Channel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

using ztool::Channel;
using ztool::writeStdoutLine;

static QByteArray compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

static bool toStderr = false;
static QByteArray faultBody;

// A report line: on standard output, or on standard error with --report-stderr.
static void say(const QByteArray& line) {
  if (!toStderr) {
    writeStdoutLine(line);
    return;
  }
  const QByteArray whole = line + '\n';
  std::fwrite(whole.constData(), 1, size_t(whole.size()), stderr);
  std::fflush(stderr);
}

// A line of `kLongBytes` bytes and more, longer than a pipe takes at once:
// its name and number, then `fill` up to the length.
static constexpr int kLongBytes = 100 * 1024;
static QByteArray longLine(const char* name, int n, char fill) {
  const QByteArray head = name + (' ' + QByteArray::number(n)) + ' ';
  return head + QByteArray(kLongBytes - head.size(), fill);
}

static int intOption(const QCoreApplication& app, const QString& name) {
  const int index = app.arguments().indexOf(name);
  return index > 0 ? app.arguments().value(index + 1).toInt() : 0;
}

static void throwAtFault(const char* body) {
  if (faultBody == body) throw std::runtime_error("fault in " + faultBody.toStdString());
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  toStderr = app.arguments().contains(QStringLiteral("--report-stderr"));
  const int faultIndex = app.arguments().indexOf(QStringLiteral("--fault"));
  if (faultIndex > 0) {
    faultBody = app.arguments().value(faultIndex + 1).toUtf8();
    ztool::setThrowProbe(throwAtFault);
  }
  auto channel = std::make_unique<Channel>(QStringLiteral("ZWebm"), QStringLiteral("0.6 alpha"));
  Channel& ch = *channel;
  auto report = [](const char* what) {
    return [what](const QJsonObject& m) { say(what + (" " + compact(m))); };
  };
  const int startMs = intOption(app, QStringLiteral("--start-ms"));
  const int longLines = intOption(app, QStringLiteral("--long"));
  ch.onStart = [&](const QJsonObject& m) {
    say("START " + compact(m));
    for (int i = 0; i < longLines; ++i) writeStdoutLine(longLine("LONG", i, 'x'));
    std::this_thread::sleep_for(std::chrono::milliseconds(startMs));
    ch.apply(QJsonObject{{QStringLiteral("field"), QStringLiteral("a")}}, report("APPLIED"));
    ch.apply(QJsonObject{{QStringLiteral("field"), QStringLiteral("b")}}, report("APPLIED"));
  };
  ch.onRefuse = [](const QString& text) { say("REFUSE " + text.toUtf8()); };
  ch.onMessage = report("MESSAGE");
  ch.onClosed = [&] {
    say("CLOSED");
    ch.apply(QJsonObject{{QStringLiteral("field"), QStringLiteral("late")}}, [&](const QJsonObject& m) {
      say("LATE " + compact(m));
      QCoreApplication::exit(0);
    });
  };
  const int quitMs = intOption(app, QStringLiteral("--quit-ms"));
  if (quitMs > 0) QTimer::singleShot(quitMs, [] { QCoreApplication::exit(0); });
  const int rc = app.exec();
  QElapsedTimer timer;
  timer.start();
  channel.reset();
  say("DESTROYED " + QByteArray::number(timer.elapsed()));
  const int afterEnd = intOption(app, QStringLiteral("--after-end"));
  if (afterEnd > 0) {
    timer.restart();
    for (int i = 0; i < afterEnd; ++i) writeStdoutLine(longLine("AFTER", i, 'y'));
    say("AFTER END " + QByteArray::number(timer.elapsed()));
  }
  return rc;
}
