#pragma once
// Typed access to single registry values, the lookup of programs registered
// under "App Paths" and the clean-up of stale notification-area entries.
//
// On Linux the registry is a JSON file store, one file per root:
//   CurrentUser:  $XDG_CONFIG_HOME/Zorvane/registry/CurrentUser.json (read/write)
//   LocalMachine: <each of $XDG_CONFIG_DIRS>/Zorvane/registry/LocalMachine.json (read-only)
//   ClassesRoot:  <each of $XDG_CONFIG_DIRS>/Zorvane/registry/ClassesRoot.json (read-only)
// A file is one object: key path ("Software\\Zorvane") -> object of values.
// A value is a JSON string (REG_SZ), a whole number (REG_DWORD) or an object
// {"expand": "..."} (REG_EXPAND_SZ). Key and value names compare without
// regard to case; the empty value name is the key's default value. Writes go
// through FileWrite.h, a new file with mode 0600; a store larger than
// kMaxJsonBytes is not read. A store that is there but cannot be read (cut
// off, too large, not a JSON object) reads as empty and is never replaced:
// every write and clean-up refuses it (JsonStore.h).
//
// Nothing here throws or reports why it failed: reads give an empty optional,
// writes false, lookups an empty string.

#include <QList>
#include <QString>

#include <optional>

namespace zorvane::registry {

enum class Hive { CurrentUser = 0, LocalMachine = 1, ClassesRoot = 2 };

// REG_SZ or REG_EXPAND_SZ value below CurrentUser; expandable text comes back unexpanded.
std::optional<QString> getString(const QString& path, const QString& name);
// The same in the given root (any unknown root counts as CurrentUser).
std::optional<QString> getString(Hive hive, const QString& path, const QString& name);
// REG_DWORD value below CurrentUser.
std::optional<int> getDword(const QString& path, const QString& name);

// The writers, appPath and the tray clean-up below serve the family's other
// tools: this program calls none of them.

// Store a REG_SZ / REG_DWORD value below CurrentUser, creating the key.
bool setString(const QString& path, const QString& name, const QString& value);
bool setDword(const QString& path, const QString& name, int value);
// True when the value existed and was deleted.
bool removeValue(const QString& path, const QString& name);

// The program registered under App Paths for `exeName` (LocalMachine first,
// then CurrentUser), quotes removed and %VARIABLES% expanded, when that file
// exists; forward slashes; else empty.
QString appPath(const QString& exeName);

// Deletes the entries below "Control Panel\NotifyIconSettings" whose
// executable has one of these file names (any case) and no longer exists.
// Returns the number deleted.
int pruneStaleTrayIconEntries(const QList<QString>& exeNames);
// Deletes the entries whose executable lies directly in `dir`. Returns the number deleted.
int removeTrayIconEntriesForDir(const QString& dir);

}  // namespace zorvane::registry
