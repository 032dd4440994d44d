#pragma once
// The operating-system facilities the toolkit needs, behind one set of names.
// Everything that calls the system directly lives in the Platform*.cpp file
// that the build picks for the OS; callers never need an #ifdef. Nothing of
// the system's own types crosses this header: what stays open is owned by an
// object (a QFile, NamedLock, StdinReader, TerminationNotice; PartFile in
// FileWrite.h) that closes it. Every file the program writes goes through
// FileWrite.h.

#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVersionNumber>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace zorvane::platform {

// File-name suffix of programs: ".exe" on Windows, "" on Linux. Every place
// that names a program file (the tool's own, the host's) appends it.
extern const char kExeSuffix[];

// Where the system offers a decoder for HEVC video that the user lacks (on
// Windows the Microsoft Store page of Microsoft's HEVC Video Extensions);
// empty where there is no such page (Linux: the decoder comes with the
// system's FFmpeg libraries), and then no button leads there.
extern const char kHevcStoreLink[];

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

// Makes the folder `path` with every missing folder above it (as
// QDir::mkpath). True when `path` is a folder (or a link to one) afterwards;
// otherwise false, and `error` (may be null) receives the system's reason for
// the first folder that could not be made (a file in a folder's place: "not
// a directory"). A folder on the way that lies in a sticky folder (/tmp) and
// belongs to another user (neither this user nor root), or a link of
// another user's in its place, is not gone through: false with the reason
// of trustedFolder (FileWrite.h).
bool makeFolders(const QString& path, QString* error);

// The version of a shared library file: on Linux the x.y.z at the end of the
// name that `path` resolves to (libQt6Core.so.6 -> libQt6Core.so.6.4.2 gives
// 6.4.2). Null when the file is missing or its name carries no version.
QVersionNumber libraryVersion(const QString& path);

// Waits up to `timeoutMs` milliseconds for the process `pid` to end. True when
// it ended (or does not exist); false on time-out. A pid of 0 waits for
// nothing and gives true.
bool waitForProcessEnd(uint32_t pid, int timeoutMs);

// Moves a file or folder to the user's trash. True only when it landed in a
// trash folder; `trashedPath` (may be null) receives its new place. A move
// that lands anywhere else (a system without a usable trash) is undone and
// gives false.
bool moveToTrash(const QString& path, QString* trashedPath);

// Opens `file` at its file name for appending (the file is created when
// missing), so that other processes may append at the same time. `mode` is
// QIODevice::WriteOnly | QIODevice::Append, with QIODevice::Text when wanted.
// On success the QFile owns what was opened and closes it. A link is written
// through. False, with `file` left closed, when the file cannot be opened or
// is not a regular file (a FIFO, a device, a folder), without blocking on it.
bool openAppendShared(QFile& file, QIODevice::OpenMode mode);

// Writes all bytes to standard output (file descriptor 1), retrying short and
// interrupted writes. SIGPIPE is ignored once per process, so a closed
// standard output only makes the write fail. False when not everything was written.
bool writeStdout(const char* data, qint64 size);

// The processors this process may keep busy at once: those its affinity
// mask allows (sched_getaffinity, as `taskset` sets it; the online ones when
// the mask cannot be read), lowered to the CPU quota of its control group
// where one is set (see cgroupCpuQuota). At least 1. Taken once, at the
// first call, and kept for the process's life. Every count of worker
// threads in the program (row workers, decoders, encoders, read-ahead)
// follows it, never the machine's processor count.
int usableCpuCount();

// The CPU quota of the control group the process belongs to, as whole
// processors: for each group from the process's own up to its hierarchy's
// root, cgroup v2's "cpu.max" ("QUOTA PERIOD", or "max" for none) or cgroup
// v1's "cpu.cfs_quota_us" over "cpu.cfs_period_us" (-1 for none); the
// lowest of those set, rounded up. 0 when no quota is set or none can be
// read. The files are looked up below `root` ("/" for the system's own):
// root/proc/self/cgroup names the groups, root/proc/self/mountinfo where
// their hierarchies are mounted.
int cgroupCpuQuota(const QString& root);

// The processors the calling thread's affinity mask allows right now (the
// online ones when the mask cannot be read); at least 1.
int affinityCpuCount();

// Whether two paths name one file on disk (same device and inode: hard and
// symbolic links and bind mounts included). False when either does not
// exist. The same-path rules of the toolkit (SamePath.h) build on it.
bool sameFile(const QString& a, const QString& b);

// Which file is at `path` (links followed): its device and inode, which a
// rename keeps. Both 0 when it cannot be looked at.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
};
FileIdentity fileIdentity(const QString& path);

// Opens `file` (by its file name, links followed) for reading only when it is
// a regular file: a FIFO or device in its place is refused without
// blocking. False when it could not be opened so.
bool openRegularForReading(QFile& file);

// The termination signals (SIGTERM, SIGINT, SIGHUP) are taken in one of two
// ways below. Both install their handler with SA_RESTART: a read or write
// that a signal interrupts resumes, so no file or pipe operation of the
// program fails with EINTR because of one. The handler only records the signal;
// the program acts on it at its next check (a conversion between frames, a
// window program in its event loop, which the notice's pipe wakes), so no
// wait of the program needs the signal to break it off.

// While `flag` is set, SIGINT, SIGTERM and SIGHUP store true into it instead
// of ending the process; nullptr restores the default handling. A signal
// that is ignored (as under nohup) stays ignored.
void cancelOnTerminationSignals(std::atomic<bool>* flag);

// Termination requests (SIGTERM, SIGINT, SIGHUP) handed to the event loop of
// the thread that creates the object: the signal handler (on whichever thread
// the signal reaches) only writes the signal's number into a pipe, and
// `onSignal` runs later from the creating thread's event loop with the
// number, where it may do anything. While the object lives these signals no
// longer end the process by themselves. Destruction, on the creating thread,
// first gives them back the handling they had before, then waits out any
// handler still writing and only then closes the pipe, so no late byte lands
// in a file that has since got the pipe's number. A signal the process was
// started with ignored (as under nohup) stays ignored. Only one object may
// exist at a time (asserted in debug builds); `active()` is false when the
// pipe could not be made (the signals then keep their handling).
class TerminationNotice {
 public:
  explicit TerminationNotice(std::function<void(int)> onSignal);
  ~TerminationNotice();
  TerminationNotice(const TerminationNotice&) = delete;
  TerminationNotice& operator=(const TerminationNotice&) = delete;

  bool active() const { return notifier_ != nullptr; }

 private:
  void takeSignals();

  std::function<void(int)> onSignal_;
  unsigned handled_ = 0;  // bit i: the handler of kTerminationSignals[i] is ours
  int fds_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
};

// The running process's command line as the system started it, the program
// path first, each argument decoded with QFile::decodeName (read from
// /proc/self/cmdline); empty when it cannot be read. For code that runs before
// the program entry hands its arguments on.
QStringList ownArguments();

// The user's preferred interface language as a locale name ("de-DE", "fr",
// "en-US"): the first of the system locale's interface languages; empty when
// the system names none.
QString uiLanguage();

// A lock shared by the processes of this user's session under a name, taken
// by the constructor without waiting and held until destruction. On Linux it
// is an flock(2) on the file <name>.lock in the runtime folder
// ($XDG_RUNTIME_DIR), opened with O_NOFOLLOW: a symbolic link (or anything but
// a regular file) in its place is refused, not followed. A Windows namespace
// prefix ("Local\") is dropped from the name and path separators in it become
// "_". The file is never removed, so that two processes always lock the same
// file.
class NamedLock {
 public:
  enum class State {
    Held,         // this object holds the lock
    Taken,        // another holder has it
    Unavailable,  // no runtime folder, or the lock file cannot be opened or locked
  };
  explicit NamedLock(const QString& name);
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  State state() const { return state_; }
  // The lock file's path; empty without a runtime folder or a usable name.
  QString path() const { return path_; }

 private:
  struct Handle;                    // the open lock file while the lock is held
  std::unique_ptr<Handle> handle_;  // null unless Held
  State state_ = State::Unavailable;
  QString path_;
};

// A blocking reader of standard input that another thread can interrupt.
// read() waits for input or for wake(); it is meant for one reader thread,
// with wake() called from any thread.
class StdinReader {
 public:
  StdinReader();
  ~StdinReader();
  StdinReader(const StdinReader&) = delete;
  StdinReader& operator=(const StdinReader&) = delete;

  // Whether standard input is open at all.
  bool usable() const { return usable_; }
  // Reads up to `size` bytes: the count read, 0 at the end of input or after
  // wake(), -1 on a failed read.
  qint64 read(char* buffer, qint64 size);
  // Makes a blocked or later read() return 0.
  void wake();

 private:
  struct WakePipe;  // what wake() writes to and read() also waits on
  std::unique_ptr<WakePipe> wake_;
  bool usable_ = false;
};

}  // namespace zorvane::platform
