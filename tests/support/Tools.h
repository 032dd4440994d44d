#pragma once
// Test helpers that run outside tools (ffmpeg, ffprobe, ImageMagick, mkvinfo)
// to make fixtures and check outputs.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <unistd.h>
#include <atomic>
#include <thread>

// Skips the current test (a QtTest function) with the reason when the process
// does not run as root: what it does (another user's files, switching users,
// mounts) needs root's rights. `what` is a string literal naming it.
#define ZTEST_NEEDS_ROOT(what)                                      \
  do {                                                              \
    if (::geteuid() != 0) QSKIP("needs root to " what ", skipped"); \
  } while (false)

namespace ztest {

// Runs `program` with `args`, waiting up to `timeoutMs`. True when it exited
// with code 0. `output` (may be null) receives standard output, `errors` (may
// be null) standard error.
bool run(const QString& program, const QStringList& args, QByteArray* output = nullptr,
         QByteArray* errors = nullptr, int timeoutMs = 120000);

// What one run of a program gave: its exit code (-1 when it did not finish
// in time, -2 when it crashed) and the lines of its standard output.
struct ProgramRun {
  int code = -1;
  QStringList lines;
};
// Runs `program` with `args` in `workDir` (empty: the current folder),
// waiting up to `timeoutMs`.
ProgramRun runProgram(const QString& program, const QStringList& args, const QString& workDir = QString(),
                      int timeoutMs = 180000);

// A file's bytes; empty when it cannot be read.
QByteArray fileBytes(const QString& path);
// Replaces a file's content with `bytes`; false when that fails.
bool putFileBytes(const QString& path, const QByteArray& bytes);

// ffmpeg -hide_banner -loglevel error -y ARGS; true on success. Failures are
// printed with ffmpeg's own message.
bool ffmpeg(const QStringList& args);

// What ffmpeg decodes from `file` with the output options `output` (a format
// among them), written to standard output; empty on failure.
QByteArray ffmpegDecode(const QString& file, const QStringList& output);

// The "name=value" fields of one output line of the program, by name.
QHash<QString, QString> lineFields(const QString& line);

// What a test puts where the program writes a file it did not just create:
// "link" a symbolic link to path + ".real" (a regular file holding "old"),
// "fifo" a FIFO, "folder" a folder. False when it cannot be made.
bool plant(const QString& kind, const QString& path);
// Whether `path` is still what plant() made there (a link still a link to its
// file, a FIFO still a FIFO, a folder still a folder).
bool stillPlanted(const QString& kind, const QString& path);
// Adds the column "kind" (QString) and one test row for each kind plant()
// makes: "link to a file", "FIFO", "folder".
void addPlantedRows();
// Makes a FIFO at `path`; false when that fails.
bool makeFifo(const QString& path);

// Keeps a test that blocks on the FIFO at `path` from hanging for good:
// from `ms` milliseconds on it opens the FIFO from the other side every few
// milliseconds, drains it and closes it again, which releases a blocked open
// or read (a write then fails; SIGPIPE is ignored). `fired()` tells whether
// the time ran out before the watchdog was destroyed.
class FifoWatchdog {
 public:
  FifoWatchdog(const QString& path, int ms);
  ~FifoWatchdog();
  FifoWatchdog(const FifoWatchdog&) = delete;
  FifoWatchdog& operator=(const FifoWatchdog&) = delete;
  bool fired() const { return fired_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

// A mount on a folder of the test's own, undone by the destructor: a bind
// mount of another folder, or a small tmpfs. Mounting needs the right to do so
// (root, and a system that lets the test mount); without it `mounted()` is
// false and `why()` says what failed, so the test can skip.
class TempMount {
 public:
  // Mounts `source` again at `at`: a folder at an existing empty folder, or a
  // file over an existing file.
  static TempMount bind(const QString& source, const QString& at);
  // Mounts a tmpfs of `bytes` bytes at `at` (an existing empty folder),
  // read-only when `readOnly`.
  static TempMount tmpfs(const QString& at, qint64 bytes, bool readOnly = false);
  TempMount(TempMount&& other) noexcept;
  TempMount& operator=(TempMount&&) = delete;
  TempMount(const TempMount&) = delete;
  ~TempMount();

  bool mounted() const { return !at_.isEmpty(); }
  QString why() const { return why_; }

 private:
  TempMount() = default;
  QString at_;  // empty when nothing is mounted
  QString why_;
};

// Runs the code of the current scope as another user: sets the process's
// real and effective user and group ids to `uid` and drops the supplementary
// groups until the object is destroyed, which restores root's (the saved ids
// stay root's, which makes the way back possible). For in-process writes as a
// user whom permission bits stop; other threads of the process change with
// it. `active()` is false when the switch failed.
class AsUser {
 public:
  explicit AsUser(unsigned uid);
  ~AsUser();
  AsUser(const AsUser&) = delete;
  AsUser& operator=(const AsUser&) = delete;
  bool active() const { return active_; }

 private:
  bool active_ = false;
  unsigned uid_ = 0;
  unsigned gid_ = 0;
  QList<unsigned> groups_;
};

// Gives everything below `dir` (and `dir` itself) to `uid`, group `uid`;
// false when a change failed.
bool chownTree(const QString& dir, unsigned uid);

// A child process on pipes of the test's own. Unlike QProcess, nothing reads
// its standard output unless the test asks: a test can play a host that
// stops reading. Standard error is read whenever the test waits. The
// destructor kills (SIGKILL) and reaps a child still running.
class PipedChild {
 public:
  // Starts `program` with `args`; `extraEnv` ("NAME=value") is added to
  // this process's environment.
  PipedChild(const QString& program, const QStringList& args, const QStringList& extraEnv = {});
  ~PipedChild();
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;

  bool started() const { return pid_ > 0; }
  qint64 pid() const { return pid_; }
  // Writes all of `bytes` to its standard input; false when that failed or
  // took longer than `timeoutMs`.
  bool write(const QByteArray& bytes, int timeoutMs = 30000);
  void closeInput();
  // Waits up to `timeoutMs` for `text` to appear in its standard error.
  bool waitForError(const QByteArray& text, int timeoutMs);
  // Waits up to `timeoutMs` for the child to end; reads its standard output
  // meanwhile only when `readOutput`. Afterwards what is left in the pipes
  // is read either way.
  bool waitForExit(int timeoutMs, bool readOutput);
  // The exit code; -2 when a signal ended it, -1 while it runs.
  int exitCode() const { return code_; }
  QByteArray output;  // what was read from standard output
  QByteArray errors;  // what was read from standard error

 private:
  // Reads what the pipes hold now (standard output only when `readOutput`),
  // waiting up to `ms` for something to come.
  void pump(bool readOutput, int ms);
  bool reap();

  int pid_ = -1;
  int code_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
};

// Lays out a stand-alone tool folder for process-level tests: copies the
// built `program` to folder/tool/ZWebm (owner read, write, execute) and
// creates folder/media and folder/out. Returns the copy's path, or an empty
// string when the copy failed.
QString toolFolderCopy(const QString& program, const QString& folder);

}  // namespace ztest
