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
  const int startIndex = app.arguments().indexOf(QStringLiteral("--start-ms"));
  const int startMs = startIndex > 0 ? app.arguments().value(startIndex + 1).toInt() : 0;
  ch.onStart = [&](const QJsonObject& m) {
    say("START " + compact(m));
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
  const int quitIndex = app.arguments().indexOf(QStringLiteral("--quit-ms"));
  if (quitIndex > 0)
    QTimer::singleShot(app.arguments().value(quitIndex + 1).toInt(), [] { QCoreApplication::exit(0); });
  const int rc = app.exec();
  QElapsedTimer timer;
  timer.start();
  channel.reset();
  say("DESTROYED " + QByteArray::number(timer.elapsed()));
  return rc;
}
