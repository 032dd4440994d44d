/*
 * Appends stamped lines to one log file and mirrors them to Qt's message log. One mutex guards the
 * shared state: the path, the open file, the offset where the session starts and the lines held
 * back. A line is kept in memory while detached, written after a rotation check while the file is
 * open, and otherwise goes to Qt alone. Detaching and rotating both close the file, and both
 * depend on the session offset being kept in step with it.
 */
#include "toolkit/base/Logger.h"

#include "toolkit/base/Platform.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageLogger>
#include <QStringList>
#include <QSysInfo>
#include <QTextStream>

#include <mutex>

namespace zorvane {

namespace {

constexpr qint64 kRotateBytes = 10LL * 1024 * 1024;
constexpr qint64 kRotateRetryMs = 60'000;

std::mutex g_mutex;
// guarded by g_mutex
QString g_logPath;
QFile g_logFile;
bool g_fileOpen = false;
// Byte offset in the log where this session's text begins; detachFileLogger reads from here to the
// end.
qint64 g_sessionStart = 0;
bool g_detached = false;
QStringList g_pending;
// Wall-clock milliseconds before which no new rotation is tried; 0 allows one at once.
qint64 g_nextRotateTryMs = 0;

QString stamp() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")); }

QString levelTag(LogLevel level) {
  switch (level) {
    case LogLevel::Debug:
      return QStringLiteral("DEBUG");
    case LogLevel::Info:
      return QStringLiteral("INFO ");
    case LogLevel::Warn:
      return QStringLiteral("WARN ");
    case LogLevel::Error:
      return QStringLiteral("ERROR");
  }
  return QStringLiteral("?????");
}

// Appends text at the current end of the open log and flushes.
void writeToLog(const QString& text) {
  // Other processes may have appended since the last write, so the end is taken afresh.
  g_logFile.seek(g_logFile.size());
  QTextStream(&g_logFile) << text;
  // The temporary stream ended with the statement above and has passed its text on, so this flush
  // covers all of it.
  g_logFile.flush();
}

// Opens g_logFile for appending, shared with other writers. Lock held.
bool openLog() {
  g_logFile.close();
  g_logFile.setFileName(g_logPath);
  // Only a regular file (or a link to one) is ever opened: a FIFO or device
  // in the log's place leaves the log closed.
  return platform::openAppendShared(g_logFile, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}

}  // namespace

void installFileLogger(const QString& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_fileOpen) g_logFile.close();
  g_logPath = path;
  g_fileOpen = platform::makeFolders(QFileInfo(path).absolutePath(), nullptr) && openLog();
  // Text already in the file belongs to earlier sessions: a log of 5000 bytes gives a start of
  // 5000.
  g_sessionStart = g_fileOpen ? g_logFile.size() : 0;
  g_detached = false;
  g_pending.clear();
  if (!g_fileOpen) return;
  const QString app = QCoreApplication::instance()
                          ? QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName()
                          : QStringLiteral("?");
  const QString pc = qEnvironmentVariable("COMPUTERNAME", QSysInfo::machineHostName());
  writeToLog(QStringLiteral("[%1] INFO  log: %2 on PC '%3' (pid %4)\n")
                 .arg(stamp(), app, pc, QString::number(QCoreApplication::applicationPid())));
}

void logMessage(LogLevel level, const QString& category, const QString& text) {
  const QString line = QStringLiteral("[%1] %2 %3: %4").arg(stamp(), levelTag(level), category, text);
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_detached) {
    g_pending.append(line);
  } else if (g_fileOpen) {
    rotateIfTooBig();
    // Rotation closes the file and may fail to reopen it, so the flag is checked again.
    if (g_fileOpen) writeToLog(line + QLatin1Char('\n'));
  }
  QMessageLogger logger(nullptr, 0, nullptr, "default");
  switch (level) {
    case LogLevel::Debug:
      logger.debug().noquote() << line;
      break;
    case LogLevel::Info:
      logger.info().noquote() << line;
      break;
    case LogLevel::Warn:
      logger.warning().noquote() << line;
      break;
    case LogLevel::Error:
      logger.critical().noquote() << line;
      break;
  }
}

QString fileLoggerPath() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_logPath;
}

void rotateIfTooBig() {
  // Takes no lock: logMessage already holds g_mutex, which is not recursive.
  if (!g_fileOpen || g_logFile.size() < kRotateBytes) return;
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  if (now < g_nextRotateTryMs) return;
  const QString backup = g_logPath + QStringLiteral(".1");
  g_logFile.close();
  g_fileOpen = false;
  // One rename that replaces the old backup: when it fails, the old backup
  // and the current log both stay as they were.
  if (platform::renameReplacing(g_logPath, backup, nullptr)) {
    g_nextRotateTryMs = 0;
    g_fileOpen = openLog();
    // A later detach thus returns only what was written since the rotation.
    g_sessionStart = 0;
    if (g_fileOpen)
      writeToLog(
          QStringLiteral("[%1] INFO  log: Continued — the previous %2 MB are in %3\n")
              .arg(stamp(), QString::number(kRotateBytes / (1024 * 1024)), QFileInfo(backup).fileName()));
  } else {
    // After a failure at 1,000,000 ms the next try comes at 1,060,000 at the earliest; until then
    // the log grows past the limit.
    g_nextRotateTryMs = now + kRotateRetryMs;
    g_fileOpen = openLog();
  }
}

QByteArray detachFileLogger() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_detached || g_logPath.isEmpty()) return {};
  if (g_fileOpen) {
    g_logFile.flush();
    g_logFile.close();
    g_fileOpen = false;
  }
  QByteArray text;
  QFile in(g_logPath);
  // The offset is clamped because the file may have become shorter: with a start of 5000 and a
  // size of 1200 nothing is read.
  if (QFileInfo(g_logPath).isFile() && in.open(QIODevice::ReadOnly) &&
      in.seek(qMin(g_sessionStart, in.size())))
    text = in.readAll();
  g_detached = true;
  return text;
}

void reattachFileLogger(const QByteArray& text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_detached) return;
  g_detached = false;
  g_fileOpen = openLog();
  if (!g_fileOpen) return;
  if (!text.isEmpty()) {
    // The session start moves to where its text is appended again, so the next detach returns that
    // text too.
    g_sessionStart = g_logFile.size();
    g_logFile.seek(g_logFile.size());
    g_logFile.write(text);
    g_logFile.flush();
  }
  QString lines;
  for (const QString& line : g_pending) lines += line + QLatin1Char('\n');
  writeToLog(lines);
  g_pending.clear();
}

}  // namespace zorvane
