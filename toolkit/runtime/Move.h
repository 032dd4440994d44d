#pragma once
// Moving a stand-alone tool into the host installed on this computer. The move
// spans two processes: the stand-alone instance asks (message boxes), puts its
// program into the host, moves its data, starts the program in the host's
// "bin" folder with "--after-move" and its own process id, and quits; the new
// instance waits for it to end and, when the user chose so, moves the old
// folder to the trash. GUI thread only: every box runs a nested modal event
// loop, and afterMove blocks (up to 15 s for the old process, and up to ten
// pauses of 300 ms for the trash) before the windows are shown.

#include <QString>
#include <QStringList>

class QWidget;

namespace ztool {

// Offers the move when a host is installed that does not hold this tool yet,
// the tool runs stand-alone from a "bin" folder beside its root program file,
// its root neither is, holds nor lies inside the host's folder for the tool
// (<host>/<name>, by any path: links, bind mounts, letter case), and
// `noMoveAsk` (may be null) is not true. The user may decline, and may tick
// "Don't ask again", which sets *noMoveAsk to true. Returns true when the
// program now lives in the host and the caller must quit (also when the new
// instance could not be started, which is shown as a warning); false when the
// offer was not made, was declined, or the program could not be put into the
// host (shown as a warning). When the user asks to delete the old folder, its
// path is recorded in the tool's folder in the host for the new instance.
bool offerMove(QWidget* parent, bool* noMoveAsk);

// Finishes a move in the restarted instance, given its whole command line:
// "--after-move" PID waits up to 15 s for that process to end (a PID of 0 or
// one that does not parse waits for nothing); "--trash-old" FOLDER moves that
// folder to the trash, only when it is the folder recorded by the instance
// that offered the move, holds this tool's program in its "bin" folder, and is
// neither "/", the home folder (or above it), nor the running tool's root (or
// above it), and neither is, holds nor lies inside the running tool's own data
// folder (by any path: links, bind mounts, letter case). The record is used up
// either way. A folder that cannot be trashed after ten tries is reported in a
// warning over `parent` (may be null). Nothing happens without "--after-move".
void afterMove(const QStringList& arguments, QWidget* parent);

namespace detail {

// The name of the record of the old folder, in the tool's own folder.
inline constexpr char kMoveRecord[] = ".trash-old";

// Notes the old tool root in the record in `ownDir` for the new instance,
// which trashes only that. False when it could not be written (something
// else in its place, a full disk): then nothing is trashed later.
bool recordOldFolder(const QString& ownDir, const QString& oldRoot);

// The operations above for a program at `exe` instead of the running one.
bool offerMoveFor(const QString& exe, QWidget* parent, bool* noMoveAsk);
void afterMoveFor(const QString& exe, const QStringList& arguments, QWidget* parent);

}  // namespace detail

}  // namespace ztool
