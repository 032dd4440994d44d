#pragma once
// The operating-system facilities the toolkit needs, behind one set of names.
// Everything that calls the system directly lives in the Platform*.cpp file
// that the build picks for the OS; callers never need an #ifdef.

#include <QList>
#include <QString>

#include <cstdint>

namespace zorvane::platform {

// File-name suffix of programs: ".exe" on Windows, "" on Linux. Every place
// that names a program file (the tool's own, the host's) appends it.
extern const char kExeSuffix[];

// The Qt core library below a host root's "bin" folder ("Qt6Core.dll" on
// Windows, "libQt6Core.so.6" on Linux).
extern const char kQtCoreLibrary[];

// Full path of the running executable, with forward slashes; empty when the
// system does not say.
QString ownExecutablePath();

// One running process.
struct ProcessInfo {
  uint32_t pid = 0;
  uint32_t parentPid = 0;
  QString exeName;  // executable file name without folder
};

// All running processes in the system's order. `ok` (may be null) tells
// whether the list could be taken; on failure the list is empty.
QList<ProcessInfo> processSnapshot(bool* ok);

// Renames `from` to `to` in one step, replacing an existing file at `to`.
// Either the rename happens whole or nothing changes; on failure `error`
// (may be null) receives the system's reason.
bool renameReplacing(const QString& from, const QString& to, QString* error);

// Opens `path` for appending (created when missing), so that other processes
// may append at the same time. Returns a file descriptor, or -1.
int openAppendShared(const QString& path);

}  // namespace zorvane::platform
