#pragma once
// The process-wide file log of the base library. Every call appends one
// time-stamped line, "[yyyy-MM-dd HH:mm:ss.zzz] LEVEL category: text", and
// forwards it to Qt's message log. The file rotates to "<path>.1" at 10 MiB.
// The logger can be detached (file closed, lines kept in memory) and
// reattached. All functions are thread-safe; a Qt message handler must not
// call back into logMessage (the forwarding happens under the logger's lock).
// Kept for the family's other tools: this program installs no logger and logs nothing.

#include <QByteArray>
#include <QString>

namespace zorvane {

enum class LogLevel { Debug = 0, Info = 1, Warn = 2, Error = 3 };

// Starts logging into `path` (its folder is created), beginning a new session.
void installFileLogger(const QString& path);

// Logs one line. Before any install the line only goes to Qt's log.
void logMessage(LogLevel level, const QString& category, const QString& text);

// The installed path, or empty.
QString fileLoggerPath();

// Closes the file and returns the text of this session; further lines are
// kept in memory. Empty when already detached or never installed.
QByteArray detachFileLogger();

// Reopens the file, appends `text`, then the lines kept while detached.
void reattachFileLogger(const QByteArray& text);

// Rotates the file when it has reached 10 MiB. Called by logMessage with the
// logger's lock held; not meant to be called from outside.
void rotateIfTooBig();

}  // namespace zorvane
