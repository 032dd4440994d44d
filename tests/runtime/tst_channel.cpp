// The host channel with a real child process on pipes, and its dispatch rules in process.

#include "tests/support/Tools.h"
#include "toolkit/core/ToolInfo.h"
#include "toolkit/runtime/Channel.h"
#include "toolkit/runtime/StdoutQueue.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>

using namespace ztool;

namespace {

QString peer() { return QCoreApplication::applicationDirPath() + QStringLiteral("/channel_peer"); }

QList<QByteArray> linesOf(QProcess& p) {
  QList<QByteArray> lines = p.readAllStandardOutput().split('\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

QByteArray helloLine() {
  return QByteArray(R"({"qt":")") + kBuildQtVersion + R"(","qtRuntime":")" + qVersion() +
         R"(","tool":"ZWebm","type":"hello","version":"0.6 alpha"})";
}

// The channel's log line for an unreadable line that begins with `shown`.
QByteArray unreadableLog(const QByteArray& shown) {
  return QJsonDocument(
             QJsonObject{{QStringLiteral("level"), QStringLiteral("warn")},
                         {QStringLiteral("text"), QString(QStringLiteral("unreadable line from Zorvane: ") +
                                                          QString::fromUtf8(shown))},
                         {QStringLiteral("type"), QStringLiteral("log")}})
      .toJson(QJsonDocument::Compact);
}

}  // namespace

class TestChannel : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void conversationWithHost() {
    QProcess p;
    p.start(peer(), {});
    QVERIFY(p.waitForStarted());
    p.write("\n  \r\n\r\nnot json\n[1,2]\n{\"type\":\"start\",\"lang\":\"fr\"}  \r\n");
    p.write(R"({"type":"applied","id":2,"ok":true,"text":""})"
            "\n");
    p.write(R"({"type":"applied","id":2,"ok":true,"text":"again"})"
            "\n");
    p.write(R"({"type":"whatever","x":1})"
            "\n");
    p.write(R"({"type":"refuse","text":"no"})");  // last line without "\n"
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(5000));
    const QList<QByteArray> lines = linesOf(p);
    const QList<QByteArray> expected = {
        helloLine(),
        R"({"level":"warn","text":"unreadable line from Zorvane: not json","type":"log"})",
        R"({"level":"warn","text":"unreadable line from Zorvane: [1,2]","type":"log"})",
        R"(START {"lang":"fr","type":"start"})",
        R"({"field":"a","id":1,"type":"apply"})",
        R"({"field":"b","id":2,"type":"apply"})",
        R"(APPLIED {"id":2,"ok":true,"text":"","type":"applied"})",
        R"(MESSAGE {"type":"whatever","x":1})",
        "REFUSE no",
        R"(APPLIED {"id":1,"ok":false,"text":"Zorvane closed the connection","type":"applied"})",
        "CLOSED",
        R"({"field":"late","id":3,"type":"apply"})",
        R"(LATE {"id":3,"ok":false,"text":"Zorvane closed the connection","type":"applied"})",
    };
    QCOMPARE(lines.mid(0, expected.size()), expected);
    // No "bye" after the host closed the connection.
    QCOMPARE(lines.size(), expected.size() + 1);
    QVERIFY(lines.last().startsWith("DESTROYED "));
    QCOMPARE(p.exitCode(), 0);
  }

  // A line of 1 GiB without an end, read under an address-space cap of
  // 3 GiB: logged as unreadable by its beginning, its rest dropped, and the
  // next lines are read. A line that is not UTF-8 is unreadable too.
  void overlongAndBrokenLines() {
    if (QStandardPaths::findExecutable(QStringLiteral("prlimit")).isEmpty()) QSKIP("prlimit is missing");
    QProcess p;
#ifdef ZWEBM_SANITIZED
    // The sanitizers reserve terabytes of shadow memory: no cap there.
    p.start(peer(), {});
#else
    p.start(QStringLiteral("prlimit"), {QStringLiteral("--as=3221225472"), QStringLiteral("--"), peer()});
#endif
    QVERIFY(p.waitForStarted());
    const QByteArray block(1 << 20, 'x');
    for (int i = 0; i < 1024; ++i) {
      p.write(block);
      while (p.bytesToWrite() > 0)
        if (!p.waitForBytesWritten(10000)) QFAIL("the channel stopped reading");
    }
    p.write("\n{\"type\":\"start\",\"lang\":\"\xff\"}\n{\"type\":\"start\",\"lang\":\"fr\"}\n");
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    const QList<QByteArray> lines = linesOf(p);
    const QList<QByteArray> expected = {
        helloLine(),
        unreadableLog(QByteArray(200, 'x')),
        unreadableLog("{\"type\":\"start\",\"lang\":\"\xff\"}"),
        "START {\"lang\":\"fr\",\"type\":\"start\"}",
    };
    QCOMPARE(lines.mid(0, expected.size()), expected);
  }

  // A host that sends 4,000 messages and leaves, to a tool whose starts take
  // 20 ms each: of the starts only the last of those waiting is handled, so
  // the end of input is handled at once; other messages all arrive, in order.
  void floodThenEnd_data() {
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("report");
    QTest::newRow("starts") << QByteArray("start") << QByteArray("START ");
    QTest::newRow("other messages") << QByteArray("whatever") << QByteArray("MESSAGE ");
  }

  void floodThenEnd() {
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, report);
    constexpr int kMessages = 4000;
    QProcess p;
    p.start(peer(), {QStringLiteral("--start-ms"), QStringLiteral("20")});
    QVERIFY(p.waitForStarted());
    QTRY_VERIFY(p.canReadLine());  // the channel is up
    QByteArray flood;
    for (int i = 0; i < kMessages; ++i)
      flood += "{\"type\":\"" + type + "\",\"n\":" + QByteArray::number(i) + "}\n";
    p.write(flood);
    p.closeWriteChannel();
    QElapsedTimer clock;
    clock.start();
    const bool finished = p.waitForFinished(30000);
    const qint64 took = clock.elapsed();
    if (!finished) {
      p.kill();
      p.waitForFinished();
    }
    QVERIFY2(finished && took < 5000, qPrintable(QStringLiteral("ended after %1 ms").arg(took)));
    QList<int> delivered;
    bool closed = false;
    for (const QByteArray& line : linesOf(p)) {
      if (line.startsWith(report))
        delivered.append(QJsonDocument::fromJson(line.mid(report.size())).object().value("n").toInt(-1));
      closed = closed || line == "CLOSED";
    }
    QVERIFY(closed);
    QVERIFY(!delivered.isEmpty());
    QCOMPARE(delivered.last(), kMessages - 1);
    QVERIFY(std::is_sorted(delivered.begin(), delivered.end()));
    if (type == "start")
      QVERIFY2(delivered.size() < 50, qPrintable(QString::number(delivered.size())));
    else
      QCOMPARE(delivered.size(), kMessages);
  }

  void stopsBlockedReaderOnDestruction() {
    QProcess p;
    p.start(peer(), {QStringLiteral("--quit-ms"), QStringLiteral("200")});
    QVERIFY(p.waitForStarted());
    QVERIFY(p.waitForFinished(5000));  // standard input still open
    const QList<QByteArray> lines = linesOf(p);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], helloLine());
    QCOMPARE(lines[1], QByteArray(R"({"type":"bye"})"));
    QVERIFY(lines[2].startsWith("DESTROYED "));
    QVERIFY2(lines[2].mid(10).toInt() < 500, lines[2].constData());
  }

  void closedStandardOutputIsHarmless() {
    // A host that stopped reading: writes fail, the process still ends normally.
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(peer(), {QStringLiteral("--quit-ms"), QStringLiteral("50")});
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
  }

  // A host that sends "start" and 3,000 unreadable lines and stops reading
  // standard output: the channel's answers fill the pipe, yet the GUI thread
  // goes on (a message sent after them is handled), and the end of input
  // ends the program. A host that reads again gets every message but the
  // oldest log lines, and a notice of how many were dropped; one that never
  // does holds up the end for a bounded time only.
  void hostStopsReading_data() {
    QTest::addColumn<bool>("readsLater");
    QTest::newRow("reads again at the end") << true;
    QTest::newRow("never reads again") << false;
  }

  void hostStopsReading() {
    QFETCH(bool, readsLater);
    constexpr int kLines = 3000;
    ztest::PipedChild p(peer(), {QStringLiteral("--report-stderr")});
    QVERIFY(p.started());
    QByteArray flood = "{\"type\":\"start\",\"lang\":\"fr\"}\n";
    for (int i = 0; i < kLines; ++i)
      flood += QByteArray::number(i).rightJustified(5, '0') + ' ' + QByteArray(250, 'x') + '\n';
    flood += "{\"type\":\"probe\"}\n";
    QVERIFY(p.write(flood));
    // Handled after all 3,000 answers were written (or queued): the GUI
    // thread did not stop in a write.
    QVERIFY2(p.waitForError("MESSAGE {\"type\":\"probe\"}", 20000), p.errors.constData());
    p.closeInput();
    QElapsedTimer clock;
    clock.start();
    QVERIFY2(p.waitForExit(30000, readsLater), p.errors.constData());
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(p.errors.contains("CLOSED"));
    QVERIFY(p.errors.contains("LATE "));
    const QList<QByteArray> lines = p.output.split('\n');
    QCOMPARE(lines.first(), helloLine());
    if (!readsLater) {
      // The end waited for a host that took nothing, then gave up.
      QVERIFY2(clock.elapsed() < StdoutQueue::kFlushMs + 5000, qPrintable(QString::number(clock.elapsed())));
      return;
    }
    // Every message but the oldest log lines, in order; the notice says how
    // many log lines were dropped.
    QList<QByteArray> applies;
    QList<int> logged;
    qsizetype dropped = 0;
    for (const QByteArray& line : lines) {
      const QJsonObject m = QJsonDocument::fromJson(line).object();
      const QString type = m.value(QLatin1String("type")).toString();
      const QString text = m.value(QLatin1String("text")).toString();
      if (type == QLatin1String("apply")) applies.append(m.value(QLatin1String("field")).toString().toUtf8());
      if (type == QLatin1String("bye")) QFAIL("bye after the host closed the connection");
      if (type != QLatin1String("log")) continue;
      if (text.startsWith(QLatin1String("unreadable line from Zorvane: ")))
        logged.append(text.mid(30, 5).toInt());
      else if (text.startsWith(QLatin1String("Zorvane did not read: ")))
        dropped += text.section(QLatin1Char(' '), 4, 4).toLongLong();
    }
    QCOMPARE(applies, (QList<QByteArray>{"a", "b", "late"}));
    QVERIFY(dropped > 0);
    QCOMPARE(logged.size() + dropped, qsizetype(kLines));
    QVERIFY(std::is_sorted(logged.begin(), logged.end()));
    QCOMPARE(logged.last(), kLines - 1);  // the newest are kept
  }

  // A host that stops reading in the middle of a line longer than a pipe
  // takes at once, and still does not read when the channel goes: the end
  // gives up on the queued lines after its bounds, and the lines written
  // after it are queued too: the thread that writes them goes on at once,
  // and nothing is written into the line still in hand. A host that reads
  // again gets that line whole, then the later ones, whole and in order.
  void linesAfterTheEndWaitInTheQueue_data() {
    QTest::addColumn<bool>("readsLater");
    QTest::newRow("reads again after the end") << true;
    QTest::newRow("never reads again") << false;
  }

  void linesAfterTheEndWaitInTheQueue() {
    QFETCH(bool, readsLater);
    constexpr int kAfter = 3;
    ztest::PipedChild p(peer(),
                        {QStringLiteral("--report-stderr"), QStringLiteral("--long"), QStringLiteral("1"),
                         QStringLiteral("--after-end"), QString::number(kAfter)});
    QVERIFY(p.started());
    QVERIFY(p.write("{\"type\":\"start\"}\n"));
    QVERIFY2(p.waitForError("START ", 20000), p.errors.constData());
    p.closeInput();
    QVERIFY2(p.waitForError("AFTER END ", 20000), p.errors.constData());
    QVERIFY2(p.waitForExit(30000, readsLater), p.errors.constData());
    QCOMPARE(p.exitCode(), 0);
    // The lines as the peer makes them (channel_peer's longLine).
    const auto longLine = [](const char* name, int n, char fill) -> QByteArray {
      const QByteArray head = name + (' ' + QByteArray::number(n)) + ' ';
      return head + QByteArray(100 * 1024 - head.size(), fill) + '\n';
    };
    // The applies queued behind the long line were given up at the end.
    QByteArray expected = helloLine() + '\n' + longLine("LONG", 0, 'x');
    for (int i = 0; i < kAfter; ++i) expected += longLine("AFTER", i, 'y');
    if (readsLater) {
      QCOMPARE(p.output.size(), expected.size());
      QVERIFY(p.output == expected);
    } else {
      // What the pipe took before the host stopped reading.
      QVERIFY(p.output.size() > 4096);
      QVERIFY(expected.startsWith(p.output));
    }
  }

  // The bounded queue of standard output: log lines go first, oldest first,
  // and a notice tells how many before the next line; answers always stay.
  void queueDropsOldestLogLines_data() {
    QTest::addColumn<QByteArray>("pushed");   // one letter a line: A answer, L log; each 10 bytes
    QTest::addColumn<QByteArray>("written");  // the lines taken, N for a notice
    QTest::newRow("within the bound") << QByteArray("ALALA") << QByteArray("ALALA");
    QTest::newRow("oldest log dropped") << QByteArray("LALALA") << QByteArray("NALALA");
    QTest::newRow("answers only, beyond the bound") << QByteArray("AAAAAAA") << QByteArray("AAAAAAA");
    QTest::newRow("a new log among answers") << QByteArray("AAAAAL") << QByteArray("NAAAAA");
  }

  void queueDropsOldestLogLines() {
    QFETCH(QByteArray, pushed);
    QFETCH(QByteArray, written);
    StdoutQueue::Lines lines(50);
    for (int i = 0; i < pushed.size(); ++i) {
      const QByteArray line = pushed.mid(i, 1) + QByteArray::number(i).rightJustified(8, '0') + '\n';
      lines.push(line, pushed[i] == 'A' ? StdoutQueue::Kind::Answer : StdoutQueue::Kind::Log);
    }
    QByteArray taken;
    while (!lines.empty()) {
      const QByteArray line = lines.take();
      taken += line.startsWith('{') ? 'N' : line[0];
    }
    QCOMPARE(taken, written);
    QCOMPARE(lines.bytes(), qsizetype(0));
  }

  // A fault (an exception) in the reader thread ends the reading as a failed
  // read does: the end of input is handled, and the process ends normally.
  void readerFaultIsEndOfInput() {
    QProcess p;
    p.start(peer(), {QStringLiteral("--fault"), QStringLiteral("channel reader")});
    QVERIFY(p.waitForStarted());
    const bool finished = p.waitForFinished(10000);
    if (!finished) p.kill();
    QVERIFY2(finished, "the end of input was not handled");
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    const QList<QByteArray> lines = linesOf(p);
    QVERIFY(lines.contains("CLOSED"));
  }

  // Dispatch of answers, in process (the channel's own writes go to this test's output).
  void appliedSelectsTheRightApply_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QList<int>>("answered");
    QTest::newRow("by id") << QByteArray(R"({"type":"applied","id":2})") << QList<int>{2};
    QTest::newRow("id 0: oldest") << QByteArray(R"({"type":"applied","id":0})") << QList<int>{1};
    QTest::newRow("no id: oldest") << QByteArray(R"({"type":"applied"})") << QList<int>{1};
    QTest::newRow("string id: oldest") << QByteArray(R"({"type":"applied","id":"2"})") << QList<int>{1};
    QTest::newRow("fraction: oldest") << QByteArray(R"({"type":"applied","id":1.5})") << QList<int>{1};
    QTest::newRow("unknown id") << QByteArray(R"({"type":"applied","id":9})") << QList<int>{};
  }

  void appliedSelectsTheRightApply() {
    QFETCH(QByteArray, answer);
    QFETCH(QList<int>, answered);
    Channel ch(QStringLiteral("T"), QStringLiteral("1"));
    QList<int> got;
    const int a = ch.apply({}, [&](const QJsonObject&) { got.append(1); });
    const int b = ch.apply({}, [&](const QJsonObject&) { got.append(2); });
    QCOMPARE(b, a + 1);
    ch.handleLine(answer);
    QCOMPARE(got, answered);
  }

  void secondAnswerForSameIdDoesNothing() {
    Channel ch(QStringLiteral("T"), QStringLiteral("1"));
    int calls = 0;
    const int id = ch.apply({}, [&](const QJsonObject&) { ++calls; });
    const QByteArray answer = QStringLiteral(R"({"type":"applied","id":%1})").arg(id).toUtf8();
    ch.handleLine(answer);
    ch.handleLine(answer);
    ch.handleLine(R"({"type":"applied","id":0})");  // nothing pending
    QCOMPARE(calls, 1);
  }

  void requestsAndEndOfInput() {
    Channel ch(QStringLiteral("T"), QStringLiteral("1"));
    QStringList log;
    const int r1 = ch.request(
        QStringLiteral("x"), {},
        [&](const QJsonObject& m) {
          log << QStringLiteral("reply%1:%2")
                     .arg(QString::number(m[QStringLiteral("id")].toInt()),
                          m[QStringLiteral("text")].toString());
        },
        [&](const QJsonObject&) { log << QStringLiteral("progress"); });
    const int a2 = ch.apply({}, [&](const QJsonObject& m) {
      log << QStringLiteral("applied%1").arg(m[QStringLiteral("id")].toInt());
    });
    ch.request(QStringLiteral("y"), {}, {}, {});
    ch.handleLine(QStringLiteral(R"({"type":"progress","id":%1})").arg(r1).toUtf8());
    ch.onClosed = [&] { log << QStringLiteral("closed"); };
    ch.handleEof();
    ch.handleEof();
    QCOMPARE(log,
             (QStringList{QStringLiteral("progress"), QStringLiteral("reply1:Zorvane closed the connection"),
                          QStringLiteral("applied%1").arg(a2), QStringLiteral("closed")}));
    QVERIFY(ch.requests.isEmpty() && ch.applies.isEmpty());
  }
};

QTEST_GUILESS_MAIN(TestChannel)
#include "tst_channel.moc"
