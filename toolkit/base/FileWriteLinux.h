#pragma once
// What the Linux files of the write module share (FileWrite.h is the
// module's interface; this header is for FileWriteLinux.cpp, the replace and
// put-aside mechanics, FileCheckLinux.cpp, the checks before a write, and
// FileSweepLinux.cpp, the sweep of leftovers, only).

#include "toolkit/base/FileWrite.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>
#include <cstddef>

namespace zorvane::platform::filewrite {

// The temporary names: ".<name>." + ownPartMark() + "." + a kind letter,
// this many hex digits, and the suffix.
constexpr int kPartHexDigits = 16;
constexpr char kPartSuffix[] = ".part";
constexpr size_t kPartSuffixLength = sizeof kPartSuffix - 1;
// The kind letter of a previous target kept aside by commit(.., true): its
// name keeps the whole target name, so that the sweep can put it back.
constexpr char kAsideKind = 'k';

// --- Failures (FileWriteLinux.cpp) ---------------------------------------------

// What the test's probe says at `step` (0: go on).
int probe(WriteStep step, const QByteArray& file);
// Sets errno to the probe's answer `code` and tells whether the step fails.
bool failsAs(int code);
void setError(QString* error, const QString& text);
// False, with `text` (one of the module's refusals) as the reason.
bool refuse(QString* error, const char* text);
// False, with the system's text for `code` as the reason.
bool failWith(QString* error, int code);

// --- Replacing (FileWriteLinux.cpp) --------------------------------------------

// How renameNoReplaceAt may go on where the file system cannot refuse to
// replace in one step and has no hard links either.
enum class Unguarded {
  LookFirst,  // the name is looked at just before a plain rename
  Refuse,     // nothing is renamed: false with errno EOPNOTSUPP
};

// Renames `from` to `to` in the folder unless something is at `to`; false
// with errno EEXIST when something is. Where the file system cannot refuse
// to replace (FUSE answers EINVAL), a second name is made with a hard link,
// which never replaces, and the first one removed; without hard links
// either, `unguarded` decides.
bool renameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to,
                       Unguarded unguarded = Unguarded::LookFirst);

// Whether `a` and `b` are the stat of one file.
inline bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// --- Checks before a write (FileCheckLinux.cpp) ---------------------------------

// The folder part and the name part of the absolute path `at`.
QByteArray folderPart(const QByteArray& at);
QByteArray namePart(const QByteArray& at);

// Where a write to `path` (text) lands, as bytes: the path itself or the end
// of its chain of links. False with the reason when refused.
bool landingOf(const QString& path, QByteArray* at, QString* error);

// Looks at what is at `name` in the folder: `existed` tells whether
// anything is, `st` receives its stat. False with the reason when it may not
// be replaced (see FileCheckLinux.cpp).
bool mayReplace(int dirFd, const QByteArray& name, struct stat* st, bool* existed, QString* error);

// Whether the folder at `folder` (or a link in its place) may hold the
// user's files: false, with the reason, when it or the link belongs to
// another user (neither the user nor root). Anything but a folder, nothing
// at all and what cannot be looked at pass: writing there fails for its
// own reason.
bool mayFill(const QByteArray& folder, QString* error);

// --- The sweep (FileSweepLinux.cpp) ---------------------------------------------

// Removes this machine's and this user's leftovers in the folder (see
// FileWrite.h); the previous target of a swap that a killed run left aside
// goes back to its name where that name is free.
void sweep(int dirFd);

}  // namespace zorvane::platform::filewrite
