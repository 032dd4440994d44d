// Reads host messages from standard input through the host channel and
// reports how long the channel took to deliver them: from the channel's
// creation to the delivery of the last message, which is what one very long
// line costs. The input is prepared by bench/longline.sh.
//
// usage: channel_bench < FILE     (prints "delivered N messages, B bytes in T ms")

#include "toolkit/runtime/Channel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QElapsedTimer timer;
  timer.start();
  ztool::Channel channel(QStringLiteral("ZWebm"), QStringLiteral("bench"));
  long long messages = 0, bytes = 0;
  qint64 lastMs = 0;
  channel.onMessage = [&](const QJsonObject& m) {
    ++messages;
    bytes += m.value(QStringLiteral("pad")).toString().size();
    lastMs = timer.elapsed();
  };
  channel.onClosed = [] { QCoreApplication::exit(0); };
  const int rc = app.exec();
  std::fprintf(stderr, "delivered %lld messages, %lld bytes in %lld ms\n", messages, bytes,
               static_cast<long long>(lastMs));
  return rc == 0 && messages > 0 ? 0 : 1;
}
