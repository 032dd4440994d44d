// The rotating file log: lines, rotation (also when it fails), detach and reattach.

#include "tests/support/Tools.h"
#include "toolkit/base/Logger.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace zorvane;

namespace {

// Lives outside the class because a Qt message handler is a plain function with no object to pass
// along. It keeps growing, so a test clears it before counting.
QStringList qtMessages;
void collect(QtMsgType, const QMessageLogContext&, const QString& msg) { qtMessages.append(msg); }

QByteArray readAll(const QString& path) {
  // A file that cannot be opened reads as empty.
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void grow(const QString& path, qint64 size) {
  QFile f(path);
  // ReadWrite keeps what is in the file, where WriteOnly alone would empty it. The size changes
  // behind the logger's back, so rotation has to go by the file's real size.
  QVERIFY(f.open(QIODevice::ReadWrite));
  QVERIFY(f.resize(size));
}

}  // namespace

// The logger is global to the process and Qt Test runs the slots in the order they are declared.
// beforeInstallOnlyQt has to stay first, since it checks the state before anything was installed.
class TestLogger : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString path() const { return dir_.path() + QStringLiteral("/logs/tool.log"); }

 private Q_SLOTS:
  void initTestCase() { qInstallMessageHandler(collect); }
  // A null handler brings back Qt's default one.
  void cleanupTestCase() { qInstallMessageHandler(nullptr); }

  void beforeInstallOnlyQt() {
    qtMessages.clear();
    logMessage(LogLevel::Warn, QStringLiteral("cat"), QStringLiteral("early"));
    QCOMPARE(qtMessages.size(), 1);
    // The two blanks come from the tag, which is padded to five characters.
    QVERIFY(qtMessages[0].endsWith(QStringLiteral("] WARN  cat: early")));
    QCOMPARE(fileLoggerPath(), QString());
    QCOMPARE(detachFileLogger(), QByteArray());
  }

  // Something else at the log's path: a link to a file is written through;
  // a FIFO (never opened: no hang) or a folder stays what it is, and the
  // lines still reach Qt's log.
  void logTarget_data() { ztest::addPlantedRows(); }

  void logTarget() {
    QFETCH(QString, kind);
    const QString at = dir_.path() + QStringLiteral("/planted/") + kind + QStringLiteral(".log");
    QVERIFY(ztest::plant(kind, at));
    // Set up before the logger is installed, because installing is already a step that could open
    // the FIFO and hang.
    const ztest::FifoWatchdog watchdog(at, 10000);
    qtMessages.clear();
    installFileLogger(at);
    logMessage(LogLevel::Info, QStringLiteral("cat"), QStringLiteral("planted"));
    detachFileLogger();
    QVERIFY(ztest::stillPlanted(kind, at));
    QVERIFY(!watchdog.fired());
    // One message whatever lies at the path. The list was cleared before the install, so this also
    // shows that the header line the logger writes goes to the file only.
    QCOMPARE(qtMessages.size(), 1);
    if (kind == QLatin1String("link"))
      QVERIFY(readAll(at + QStringLiteral(".real")).contains("cat: planted"));
  }

  void linesAndTags_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<bool>("toQt");
    QTest::newRow("debug") << 0 << "DEBUG" << true;
    QTest::newRow("info") << 1 << "INFO " << true;
    QTest::newRow("warn") << 2 << "WARN " << true;
    QTest::newRow("error") << 3 << "ERROR" << true;
    // 7 is no value of the enumeration: the line is still written, under a tag of the same width,
    // but has no Qt level to go out on.
    QTest::newRow("unknown level: file only") << 7 << "?????" << false;
  }

  void linesAndTags() {
    QFETCH(int, level);
    QFETCH(QString, tag);
    QFETCH(bool, toQt);
    installFileLogger(path());
    QCOMPARE(fileLoggerPath(), path());
    // Cleared after the install, so only the line logged next is counted.
    qtMessages.clear();
    // The text contains %1 and %2 to show that it is put into the line as it is; filling a pattern
    // with repeated arg() calls could replace them.
    logMessage(LogLevel(level), QStringLiteral("cat"), QStringLiteral("text %2 %1"));
    QCOMPARE(qtMessages.size(), toQt ? 1 : 0);
    // The file collects the lines of all rows, so only the last one is looked at.
    const QList<QByteArray> lines = readAll(path()).trimmed().split('\n');
    QVERIFY(lines.last().endsWith(QByteArray("] " + tag.toUtf8() + " cat: text %2 %1")));
    QVERIFY(QRegularExpression(QStringLiteral(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )"))
                .match(QString::fromUtf8(lines.last()))
                .hasMatch());
  }

  void rotatesAtTenMiB() {
    QFile::remove(path());
    removeBackup();
    installFileLogger(path());
    // One byte below the limit. The size is checked before the line is written, so this line still
    // goes into the old file although it carries it past 10 MiB.
    grow(path(), 10 * 1024 * 1024 - 1);
    logMessage(LogLevel::Info, QStringLiteral("c"), QStringLiteral("below the limit"));
    QVERIFY(!QFile::exists(path() + QStringLiteral(".1")));  // the old backup is untouched until rotation
    // The line above made the file larger than the limit; this cuts it to exactly 10 MiB, which is
    // already enough to rotate.
    grow(path(), 10 * 1024 * 1024);
    logMessage(LogLevel::Info, QStringLiteral("c"), QStringLiteral("after"));
    // The backup has exactly the old size, so the line that set off the rotation went into the new
    // file.
    QCOMPARE(QFileInfo(path() + QStringLiteral(".1")).size(), 10 * 1024 * 1024);
    const QList<QByteArray> lines = readAll(path()).trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    // The three escaped bytes are a long dash in UTF-8, compared as bytes because the file is read
    // as bytes.
    QVERIFY(lines[0].contains("INFO  log: Continued \xE2\x80\x94 the previous 10 MB are in tool.log.1"));
    QVERIFY(lines[1].endsWith("INFO  c: after"));
    // Detach gives only what was written since the rotation.
    QCOMPARE(detachFileLogger(), readAll(path()));
    // Leaves the logger attached again, with nothing carried over.
    reattachFileLogger({});
  }

  void failedRotationKeepsEverything() {
    // A backup that cannot be replaced (a folder with content): the rename fails.
    QFile::remove(path());
    removeBackup();
    QVERIFY(QDir().mkpath(path() + QStringLiteral(".1/keep")));
    installFileLogger(path());
    grow(path(), 10 * 1024 * 1024);
    logMessage(LogLevel::Info, QStringLiteral("c"), QStringLiteral("first"));
    logMessage(LogLevel::Info, QStringLiteral("c"), QStringLiteral("second"));  // no retry for a minute
    QVERIFY(QFileInfo::exists(path() + QStringLiteral(".1/keep")));
    const QByteArray text = readAll(path());
    // Without a rotation the log grows past its limit rather than losing lines.
    QVERIFY(text.size() > 10 * 1024 * 1024);
    QVERIFY(text.contains("c: first\n"));
    QVERIFY(text.endsWith("c: second\n"));
    QVERIFY(!text.contains("Continued"));
    // removeBackup() deletes files only, so this folder has to be removed here or it would block
    // the backup for later tests.
    QDir(path() + QStringLiteral(".1")).removeRecursively();
  }

  void detachAndReattach() {
    QFile::remove(path());
    removeBackup();
    {
      // Written before the install, so that the detached text can be told from what the file
      // already held.
      QFile f(path());
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("older session\n");
    }
    installFileLogger(path());
    logMessage(LogLevel::Info, QStringLiteral("c"), QStringLiteral("one"));
    const QByteArray session = detachFileLogger();
    QVERIFY(!session.contains("older session"));
    QVERIFY(session.contains("INFO  log: "));  // the header line
    QVERIFY(session.endsWith("c: one\n"));
    QCOMPARE(detachFileLogger(), QByteArray());  // already detached

    // Logged while detached: these lines are held back from the file and follow the carried text,
    // in their order, on reattaching.
    logMessage(LogLevel::Info, QStringLiteral("c"), QStringLiteral("kept 1"));
    logMessage(LogLevel::Info, QStringLiteral("c"), QStringLiteral("kept 2"));
    QVERIFY(!readAll(path()).contains("kept"));
    reattachFileLogger("carried over\n");
    const QByteArray text = readAll(path());
    const qsizetype carried = text.indexOf("carried over\n");
    // Greater than 0, not just found: the carried text is added after what the file already holds
    // and does not replace it.
    QVERIFY(carried > 0);
    QVERIFY(text.indexOf("kept 1") > carried);
    QVERIFY(text.indexOf("kept 2") > text.indexOf("kept 1"));
    // The session now starts at the carried-over text.
    QVERIFY(detachFileLogger().startsWith("carried over\n"));
    reattachFileLogger({});
  }

 private:
  // A backup that does not exist is no error here, so the result is ignored.
  void removeBackup() { QFile::remove(path() + QStringLiteral(".1")); }
};

QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"
