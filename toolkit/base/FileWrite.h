#pragma once
// The one way the program writes a file. Every writer (the conversion's
// output, the saved result, the settings, the move record, the registry
// store, install and export copies, the program swap) goes through it:
//
// - Where the write lands (writeTarget): a regular file, or nothing yet, is
//   written at its path; a symbolic link is followed only to a regular file
//   (a linked settings file stays linked). A dangling link, a loop, a link to
//   a folder, FIFO, device or socket, and anything but a regular file are
//   refused. In a sticky, world-writable folder (/tmp) a link is followed
//   only when its owner is the user or the folder's owner, as the kernel's
//   protected-links rule would, since the program resolves links itself.
// - Names are bytes: a path whose text stands for more than one name on disk
//   (text decoded from bytes that are not valid UTF-8) is refused, never
//   mapped to another name. Links are followed as bytes too: a link's target
//   name never passes through text, so a link to "a\xff.webm" writes that
//   file and no other.
// - A target the user may not write (a write-protected file; the kernel's
//   answer for the process's effective ids, so root may), a file in a
//   sticky folder when the user owns neither the file nor the folder (the
//   kernel lets only their owners and root replace it there, however open
//   its mode) and a file on a read-only file system are
//   refused by every writer, before anything is written and again when the
//   file is put in place.
// - The bytes go into a hidden file beside the target, named
//   ".<name>.zw<machine tag>u<uid>.<kind><16 hex digits>.part", created no
//   more open than the target (with its bits when the user owns it, else
//   0600) from its first byte; every write, flush and fsync is checked (a
//   full disk is an error, never a short file); it is renamed over the target
//   only when complete, and the folder is flushed. On any failure the target
//   stays as it was and the temporary file is removed.
// - The new file takes over the mode and group of a target the user owns
//   that was there when the write began (same device and inode); a target of
//   another user's (a hard link planted in a shared folder) or one that
//   arrived meanwhile passes on nothing, and the new file gets the mode of a
//   new one. Where the file
//   system cannot change modes or owners (FAT, exFAT, some FUSE mounts) they
//   stay as it gives them: that is no failure.
// - Before it creates a temporary file, a writer sweeps that folder of
//   leftovers of the same scheme that a killed run left: only files of this
//   user, whose name carries this machine's tag and this user, that no
//   running process holds locked, that have been quiet for a minute, and, for
//   a conversion's file, that are empty or start with the WebM header. Other
//   files (the user's own ".notes.0123456789abcdef.part", another machine's
//   parts on a shared folder) are never touched. A previous target that a
//   killed swap left aside (commit(.., true) on a file system without hard
//   links) goes back to its name when that name is free, else it is removed:
//   a crash never loses both files. Only the user's own file with no
//   other name is put back (a name alone claims nothing), never over a file
//   that arrived (where the file system cannot rename without replacing,
//   through a hard link, else it stays aside), and of several of one name
//   the one put aside last.
//
// Error texts are the system's reason (SystemError.h) or one of these
// refusals, in English: "The link leads to nothing.", "The links lead in a
// circle.", "It is not a regular file.", "The link belongs to another user in
// a shared folder.", "The name is not valid UTF-8.", "The link leads to a name
// that is not valid UTF-8.", "The file is write-protected.", "Another file
// arrived under that name meanwhile.", "The file belongs to another user in
// a shared folder." (a sticky folder where the user owns neither the file
// nor the folder), and for folders "The folder belongs to another user.",
// "The folder is a link that belongs to another user.". They are keys of the toolkit's translation table, and
// callers show them after their own message (ztool::withReason,
// ztool::lineWithReason in toolkit/core/Failure.h).

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <atomic>
#include <cstdio>

namespace zorvane::platform {

// Where a write to `path` lands under the link rule above: `path` itself when
// nothing is there or a regular file is, else the regular file its chain of
// links ends at. Empty when refused, with the reason in `error` (may be null);
// also when the chain ends at a name that text cannot hold exactly (not
// valid UTF-8), which the writers below still write. Opens nothing, so it
// never blocks.
QString writeTarget(const QString& path, QString* error);

// Whether files may be written into the folder `path`: false, with the
// reason in `error` (may be null), when it, or a link in its place, belongs
// to another user (neither this user nor root), who could replace whatever
// is written there ("The folder belongs to another user.", "The folder is a
// link that belongs to another user."). True when nothing is there yet.
// makeFolders (Platform.h) applies the same rule to the folders it passes
// in a sticky folder.
bool trustedFolder(const QString& path, QString* error);

// Whether anything is at `path`, a dangling symbolic link included.
bool occupied(const QString& path);

// Whether a name given as bytes (an argument, a line from outside) survives
// the trip to text and back unchanged; text that does not cannot name the
// file it came from.
bool exactName(const QByteArray& bytes);

// Whether `path` (text) names exactly one file name on disk: false when one
// of its folders holds an entry whose bytes differ from the encoded text but
// read as the same text (a name that is not valid UTF-8). Reads folders only
// for a path holding U+FFFD, the mark of such a decoding.
bool exactPath(const QString& path);

// The part of the temporary names that marks this machine and this user:
// "zw" + 8 hex digits + "u" + the user id.
QByteArray ownPartMark();

// The largest JSON file readJsonFile reads.
inline constexpr qint64 kMaxJsonBytes = 16 * 1024 * 1024;

// Reads a regular file of at most `limit` bytes whole; a FIFO or device in its
// place is refused without blocking, and the limit also holds for a file that
// grows while it is read. False when it cannot be read or is larger.
bool readBounded(const QString& path, qint64 limit, QByteArray* bytes);

// Reads a JSON object from a regular file of at most kMaxJsonBytes. False
// when the file is missing, larger, not a regular file or not a JSON object.
bool readJsonFile(const QString& path, QJsonObject* object);

// A file written under a temporary name beside its target and renamed over
// the target only once complete. The folder is held open, so removing or
// renaming the file still works when the folder was renamed meanwhile. While
// the file lives an flock(2) is held on it, which tells a live file from a
// killed run's leftover.
// What a write does with a file that is at its target when it is put in place.
enum class AtTarget {
  Replace,  // the new file replaces it, by the rules above
  Keep,     // it stays, and the write fails ("Another file arrived under that name meanwhile.")
};

class PartFile {
 public:
  enum class Kind {
    Data,        // any content
    Conversion,  // a WebM file: empty or starting with the WebM header
  };

  PartFile() = default;
  ~PartFile();  // removes the file unless it was committed
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // Applies the link rule and the write-protection rule to `path` and creates
  // the temporary file beside where the write lands; its folder must exist.
  // `mode` is the new file's permission bits when no target of the user's
  // exists (less the umask), given at commit. False with the reason in
  // `error` (may be null).
  bool open(const QString& path, QString* error, Kind kind = Kind::Data, int mode = 0666);
  // Where the file goes on commit (the end of the link chain), as text (a
  // name that is not valid UTF-8 reads with U+FFFD here); empty when none.
  QString target() const { return target_; }
  // The temporary file's path as it was created; empty when none.
  QString path() const { return path_; }
  // A new stdio stream over the file, owned by the caller, who closes it (and
  // checks the close) before commit(); null on failure.
  std::FILE* stream();
  // Writes all bytes; false on any failure (a full disk), with the reason.
  bool write(const QByteArray& bytes, QString* error);
  // Copies the bytes of the regular file `from` into the file, in steps; a
  // new target gets the source's permission bits. Stops with false when
  // `cancel` (may be null) turns true.
  bool copyFrom(const QString& from, QString* error, const std::atomic<bool>* cancel = nullptr);
  // Makes commit() give the file the permission bits of the file copied from
  // even over an existing target (program files stay executable).
  void useSourceMode() { sourceMode_ = true; }
  // Makes commit() leave a file that is at the target by then (AtTarget::Keep).
  void keepExisting() { keepExisting_ = true; }
  // Keeps the file from being more open than the file at `file` (links
  // followed), from its first byte to after commit, whatever the target's
  // mode (a copy of a private file). Called before open(); holds for this
  // object. False, with nothing limited, when `file` cannot be looked at.
  bool limitModeTo(const QString& file);
  // Whether the last commit() failed when it flushed the file to the disk
  // (an I/O error), rather than when it put it in place.
  bool flushFailed() const { return flushFailed_; }
  // Gives the file the mode (unless useSourceMode()) and group of an
  // existing target of the user's that was there when open() began, else a
  // new file's mode (best effort,
  // see above), flushes it to disk, renames it over the target within the
  // open folder and flushes the folder. With `keepOld` the previous target
  // stays reachable under a temporary name for restoreOld(): a second link
  // where the file system has them, else renamed aside under a name that
  // the sweep puts back should the process die before the new file is in
  // place; it is locked while this object keeps it. False with the reason
  // in `error` (may be null); the file is then still there for discard().
  bool commit(QString* error, bool keepOld = false);
  // After commit(.., true): puts the previous target back (or removes the
  // new file when there was none). False when that failed.
  bool restoreOld();
  // After commit(.., true): forgets the previous target for good.
  void dropOld();
  // Removes the temporary file through the open folder, if there is one.
  void discard();
  // The size in bytes of the file that the last commit put in place.
  qint64 committedSize() const { return committedSize_; }

 private:
  // Gives the target a second name (or renames it aside); false with the reason.
  bool keepAside(QString* error);
  void closeOld();

  int dirFd_ = -1;         // the folder, held open
  int fd_ = -1;            // the file, holding the lock
  int oldFd_ = -1;         // the previous target while kept aside, holding a lock
  QByteArray name_;        // the file's name within the folder
  QByteArray targetName_;  // the target's name within the folder
  QByteArray file_;        // the file's path, bytes
  QByteArray oldName_;     // the previous target after commit(.., true); empty: none existed
  bool oldAside_ = false;  // the previous target was renamed, not linked, aside
  bool hasOld_ = false;    // commit(.., true) happened and restoreOld() may run
  bool sourceMode_ = false;
  bool keepExisting_ = false;
  bool flushFailed_ = false;
  int limit_ = 0777;
  // The file at the target when open() began: only its mode is taken over.
  bool startedOver_ = false;
  quint64 startDev_ = 0;
  quint64 startIno_ = 0;
  int newMode_ = 0666;
  QString target_;
  QString path_;
  qint64 committedSize_ = 0;
};

// Writes `bytes` as the whole content of `path` through a PartFile. False,
// with the target unchanged and the reason in `error` (may be null), on any
// failure.
bool writeFile(const QString& path, const QByteArray& bytes, QString* error, int mode = 0666);

// Copies the regular file `from` over `path` through a PartFile (for copies
// across file systems and program files). Stops with false when `cancel`
// (may be null) turns true. With AtTarget::Keep a file at `path` stays,
// also one that arrives while the copy runs.
bool copyFile(const QString& from, const QString& path, QString* error,
              const std::atomic<bool>* cancel = nullptr, AtTarget atTarget = AtTarget::Replace);

// Moves the regular file `from` onto `path` under the same rules as
// copyFile: the link and write-protection rules apply to `path`, the file
// takes over the mode and group of a target of the user's (before it
// appears there), and the folders are flushed. One rename where both lie on
// one file system and the user may remove `from`; else a copyFile followed
// by removing `from`. False, with `from` still there and the target as it
// was, on any failure or when `cancel` (may be null) turns true during a
// copy. When the copy succeeded but `from` could not be removed, the move
// counts as done and `*sourceLeft` (may be null) turns true.
bool moveFile(const QString& from, const QString& path, QString* error,
              const std::atomic<bool>* cancel = nullptr, AtTarget atTarget = AtTarget::Replace,
              bool* sourceLeft = nullptr);

// Sweeps the folder of this program's leftovers as every write into it does
// (see above): previous targets that killed swaps left aside go back to
// their names, the staged copies of killed runs are removed. Run at start
// over the program's own folders, so that a program file a cut swap left
// aside is back before the next install.
void sweepFolder(const QString& folder);

// --- For tests: a seam at the steps of a write ------------------------------

// A step of a write at which a test may look, or make it fail.
enum class WriteStep {
  Created,     // the temporary file was just created, nothing is written yet
  ModeChange,  // the file's mode is about to be set
  Link,        // the previous target is about to get a second name (commit(.., true))
  Aside,       // the previous target was renamed aside; the new file is not in place yet
  Placing,     // the file is about to be renamed onto the target
  NoReplace,   // a rename that must not replace anything is about to run (EINVAL: the file system has none)
  Flush,       // the file is about to be flushed to the disk (EIO: the disk failed)
};

// Called at every step with the file the step concerns (the temporary file,
// or the file a move renames; for NoReplace the name it goes to). It
// returns 0 to go on, or an errno value that the step's system call then
// fails with (ModeChange, Link, NoReplace, Flush; Link also stands for the
// hard link a rename without one makes). Must not write through this module.
using WriteProbe = int (*)(WriteStep step, const QByteArray& file);

// Installs `probe` for every write of the process; null (the default) removes it.
void setWriteProbe(WriteProbe probe);

}  // namespace zorvane::platform
