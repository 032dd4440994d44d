/*
 * Runs outside programs and sets up files, mounts, user ids and child processes for tests.
 * One-shot programs go through run() or runProgram(), which let QProcess collect the output; the
 * ffmpeg and mount helpers build on run(). PipedChild instead spawns on raw pipes and moves the
 * data itself in pump(), so its caller decides when standard output is drained. FifoWatchdog,
 * TempMount, AsUser and PipedChild take hold of something for a scope and give it back in their
 * destructors, so the lifetime of the object sets how long the effect lasts.
 */
#include "tests/support/Tools.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtDebug>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ztest {

// On a failed start or a timeout this returns before `output` and `errors` are assigned, so they
// keep what the caller had in them.
bool run(const QString& program, const QStringList& args, QByteArray* output, QByteArray* errors,
         int timeoutMs) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForStarted() || !p.waitForFinished(timeoutMs)) {
    // Killing and then waiting reaps the child, so `p` is not destroyed with a process still
    // running.
    p.kill();
    p.waitForFinished();
    return false;
  }
  if (output) *output = p.readAllStandardOutput();
  const QByteArray err = p.readAllStandardError();
  if (errors) *errors = err;
  // The exit code means something only after a normal exit, so the status is tested too.
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

ProgramRun runProgram(const QString& program, const QStringList& args, const QString& workDir,
                      int timeoutMs) {
  QProcess p;
  if (!workDir.isEmpty()) p.setWorkingDirectory(workDir);
  p.start(program, args);
  ProgramRun r;
  if (!p.waitForStarted() || !p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished();
    // `r` still has its default code of -1 here, for a program that never started as well as for
    // one that ran too long.
    return r;
  }
  r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
  // Blank lines are dropped, so an index into `lines` does not count them: "a\n\nb\n" gives two
  // lines.
  r.lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  return r;
}

// An empty file and one that cannot be opened look the same to the caller.
QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool putFileBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Splits at spaces, then at the first '=' of each word, so "a=b=c" gives "a" the value "b=c".
// Words with no '=' or nothing before it are skipped, a repeated name keeps its last value, and a
// value cannot contain a space.
QHash<QString, QString> lineFields(const QString& line) {
  QHash<QString, QString> map;
  for (const QString& part : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    const int eq = part.indexOf(QLatin1Char('='));
    if (eq > 0) map.insert(part.left(eq), part.mid(eq + 1));
  }
  return map;
}

// With -nostdin ffmpeg cannot ask before overwriting, so -y answers beforehand and an existing
// output file is replaced.
bool ffmpeg(const QStringList& args) {
  QByteArray err;
  const bool ok = run(QStringLiteral("ffmpeg"),
                      QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                                  QStringLiteral("error"), QStringLiteral("-nostdin"), QStringLiteral("-y")} +
                          args,
                      nullptr, &err);
  if (!ok) qWarning().noquote() << "ffmpeg failed:" << args.join(QLatin1Char(' ')) << '\n' << err;
  return ok;
}

QByteArray ffmpegDecode(const QString& file, const QStringList& output) {
  QByteArray out;
  // The "-" at the end sends the result to standard output. When ffmpeg fails, whatever it had
  // already decoded is thrown away.
  if (!run(QStringLiteral("ffmpeg"),
           QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                       QStringLiteral("-nostdin"), QStringLiteral("-i"), file} +
               output + QStringList{QStringLiteral("-")},
           &out))
    return {};
  return out;
}

bool makeFifo(const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }

// The strings in the column must match those plant() and stillPlanted() compare with; both treat
// an unknown kind as a link.
void addPlantedRows() {
  QTest::addColumn<QString>("kind");
  QTest::newRow("link to a file") << QStringLiteral("link");
  QTest::newRow("FIFO") << QStringLiteral("fifo");
  QTest::newRow("folder") << QStringLiteral("folder");
}

bool plant(const QString& kind, const QString& path) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  if (kind == QLatin1String("fifo")) return makeFifo(path);
  if (kind == QLatin1String("folder")) return QDir().mkpath(path);
  // The target is written and closed before the link to it is made, so the link never points at a
  // half-written file.
  QFile real(path + QStringLiteral(".real"));
  if (!real.open(QIODevice::WriteOnly) || real.write("old") != 3) return false;
  real.close();
  return QFile::link(real.fileName(), path);
}

// lstat() looks at the entry itself. With stat() a link would report its target, and a link
// replaced by a regular file would go unnoticed.
bool stillPlanted(const QString& kind, const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
  if (kind == QLatin1String("fifo")) return S_ISFIFO(st.st_mode);
  if (kind == QLatin1String("folder")) return S_ISDIR(st.st_mode);
  // symLinkTarget() gives an absolute path, so `path` must be absolute for the comparison to hold.
  // The content of the ".real" file is not compared here.
  return S_ISLNK(st.st_mode) && QFileInfo(path).symLinkTarget() == path + QStringLiteral(".real") &&
         QFileInfo(path + QStringLiteral(".real")).isFile();
}

// Ignoring SIGPIPE applies to the whole process and stays in force after the watchdog is gone.
FifoWatchdog::FifoWatchdog(const QString& path, int ms) {
  ::signal(SIGPIPE, SIG_IGN);
  // The thread gets its own copy of the encoded path, so it does not depend on the caller's
  // string.
  thread_ = std::thread([this, encoded = QFile::encodeName(path), ms] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop_.load()) {
      // Sleeping in short steps instead of until the deadline lets the destructor's join() return
      // soon after `stop_` is set.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (std::chrono::steady_clock::now() < deadline) continue;
      // On Linux, opening a FIFO for reading and writing does not wait for a peer, and it frees
      // one blocked on either side. O_NONBLOCK ends the drain loop once the FIFO is empty; as this
      // descriptor is itself a writer, a blocking read would never see the end.
      const int fd = ::open(encoded.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      char buf[4096];
      while (::read(fd, buf, sizeof buf) > 0) {
      }
      fired_.store(true);
      ::close(fd);
    }
  });
}

// The thread uses the members, so it must have ended before they go; destroying a std::thread that
// is still joinable would also terminate the process.
FifoWatchdog::~FifoWatchdog() {
  stop_.store(true);
  thread_.join();
}

// `at_` is set only when the mount worked, and the destructor unmounts only what `at_` names.
TempMount TempMount::bind(const QString& source, const QString& at) {
  TempMount m;
  QByteArray errors;
  if (run(QStringLiteral("mount"), {QStringLiteral("--bind"), source, at}, nullptr, &errors, 10000))
    m.at_ = at;
  else
    m.why_ = QStringLiteral("no bind mount possible here: ") + QString::fromLocal8Bit(errors.trimmed());
  return m;
}

// The options become one string: 1048576 bytes read-only gives "size=1048576,ro".
TempMount TempMount::tmpfs(const QString& at, qint64 bytes, bool readOnly) {
  TempMount m;
  QByteArray errors;
  if (run(QStringLiteral("mount"),
          {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
           QStringLiteral("size=%1").arg(bytes) + (readOnly ? QStringLiteral(",ro") : QString()),
           QStringLiteral("tmpfs"), at},
          nullptr, &errors, 10000))
    m.at_ = at;
  else
    m.why_ = QStringLiteral("no tmpfs mount possible here: ") + QString::fromLocal8Bit(errors.trimmed());
  return m;
}

// The source must end up with an empty `at_`, or its destructor would unmount what the new object
// now owns.
TempMount::TempMount(TempMount&& other) noexcept : at_(std::move(other.at_)), why_(std::move(other.why_)) {
  other.at_.clear();
}

TempMount::~TempMount() {
  if (at_.isEmpty()) return;
  // A busy mount is detached lazily, so the test folder can still be removed.
  if (!run(QStringLiteral("umount"), {at_}, nullptr, nullptr, 10000))
    run(QStringLiteral("umount"), {QStringLiteral("-l"), at_}, nullptr, nullptr, 10000);
}

// QFile::copy() does not overwrite, so a second call on the same folder returns an empty string.
QString toolFolderCopy(const QString& program, const QString& folder) {
  const QString tool = folder + QStringLiteral("/tool");
  QDir().mkpath(tool);
  QDir().mkpath(folder + QStringLiteral("/media"));
  QDir().mkpath(folder + QStringLiteral("/out"));
  const QString copy = tool + QStringLiteral("/ZWebm");
  if (!QFile::copy(program, copy)) return {};
  QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return copy;
}

// The user id also serves as the group id. Groups are saved first, then dropped, then the group id
// changes and the user id last: once the user is no longer root, the process may not change its
// groups. The zero passed as saved id is what lets the destructor return.
AsUser::AsUser(unsigned uid) : uid_(uid), gid_(uid) {
  const int count = ::getgroups(0, nullptr);
  std::vector<gid_t> saved(size_t(count > 0 ? count : 0));
  if (count > 0 && ::getgroups(count, saved.data()) != count) return;
  for (const gid_t g : saved) groups_.append(unsigned(g));
  active_ = ::setgroups(0, nullptr) == 0 && ::setresgid(gid_t(gid_), gid_t(gid_), 0) == 0 &&
            ::setresuid(uid_t(uid_), uid_t(uid_), 0) == 0;
}

// Goes back in the opposite order: the user id first, since being root again is what permits
// restoring the group id and the group list.
AsUser::~AsUser() {
  ::setresuid(0, 0, 0);
  ::setresgid(0, 0, 0);
  std::vector<gid_t> saved;
  for (const unsigned g : groups_) saved.push_back(gid_t(g));
  ::setgroups(saved.size(), saved.data());
}

// lchown() changes a link itself and not its target, which may lie outside the tree.
bool chownTree(const QString& dir, unsigned uid) {
  bool ok = ::lchown(QFile::encodeName(dir).constData(), uid_t(uid), gid_t(uid)) == 0;
  QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  // The call stands left of `&& ok`, so one failure does not stop the remaining entries from being
  // changed.
  while (it.hasNext())
    ok = ::lchown(QFile::encodeName(it.next()).constData(), uid_t(uid), gid_t(uid)) == 0 && ok;
  return ok;
}

PipedChild::PipedChild(const QString& program, const QStringList& args, const QStringList& extraEnv) {
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  // With O_CLOEXEC the child keeps only the copies that dup2 puts at 0, 1 and 2. If it inherited
  // in[1] as well, closeInput() would not bring its standard input to an end.
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  if (::pipe2(err, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // `argv` and `envp` hold pointers into these byte arrays, so each array is filled before its
  // pointers are taken and lives past the spawn.
  std::vector<QByteArray> argBytes{QFile::encodeName(program)};
  for (const QString& a : args) argBytes.push_back(a.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& a : argBytes) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<QByteArray> envBytes;
  // The compared name includes the '=', so an extra "A=2" replaces "A=1" but leaves "AB=1" alone.
  // Dropping the old entry avoids handing the child two values for one name.
  const auto overridden = [&extraEnv](const QByteArray& entry) {
    const QByteArray name = entry.left(entry.indexOf('=') + 1);
    return std::any_of(extraEnv.begin(), extraEnv.end(),
                       [&name](const QString& e) { return e.toLocal8Bit().startsWith(name); });
  };
  for (char** e = environ; *e; ++e)
    if (!overridden(QByteArray(*e))) envBytes.emplace_back(*e);
  for (const QString& e : extraEnv) envBytes.push_back(e.toLocal8Bit());
  std::vector<char*> envp;
  for (QByteArray& e : envBytes) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn() does not search PATH, so `program` has to be a path. After a failure `pid` is -1
  // and started() is false.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Only the test's ends are kept. Had the write ends of `out` and `err` stayed open here, reads
  // would not see the end after the child exits.
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  pid_ = pid;
}

PipedChild::~PipedChild() {
  // Once reap() has set `code_`, the system may give the same pid to another process, so it must
  // not be signalled.
  if (pid_ > 0 && code_ == -1) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_})
    if (fd >= 0) ::close(fd);
}

bool PipedChild::write(const QByteArray& bytes, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  qsizetype done = 0;
  while (done < bytes.size() && in_ >= 0) {
    pollfd p{in_, POLLOUT, 0};
    if (::poll(&p, 1, 20) <= 0) {
      pump(false, 0);  // keep standard error from filling up
      if (clock.elapsed() > timeoutMs) return false;
      continue;
    }
    // `in_` is a blocking descriptor, and on Linux POLLOUT on a pipe promises room for 4096 bytes.
    // A larger write could block past the time limit.
    const ssize_t n =
        ::write(in_, bytes.constData() + done, size_t(std::min<qsizetype>(bytes.size() - done, 4096)));
    if (n < 0 && errno == EINTR) continue;
    // A child that closed its input ends up here, because the ignored SIGPIPE turns into a write
    // error.
    if (n <= 0) return false;
    done += n;
  }
  return done == bytes.size();
}

void PipedChild::closeInput() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

void PipedChild::pump(bool readOutput, int ms) {
  // poll() skips a negative descriptor, so without `readOutput` the data stays in the pipe and the
  // child blocks once that is full.
  pollfd fds[2] = {{err_, POLLIN, 0}, {readOutput ? out_ : -1, POLLIN, 0}};
  if (::poll(fds, 2, ms) <= 0) return;
  char buffer[65536];
  if (fds[0].revents) {
    const ssize_t n = ::read(err_, buffer, sizeof buffer);
    if (n > 0) errors.append(buffer, n);
  }
  if (fds[1].revents) {
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n > 0) output.append(buffer, n);
  }
}

bool PipedChild::reap() {
  // A child can be waited for only once, so the stored code answers later calls.
  if (code_ != -1) return true;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
  code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  return true;
}

bool PipedChild::waitForError(const QByteArray& text, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!errors.contains(text)) {
    if (clock.elapsed() > timeoutMs || reap()) {
      // One last read catches text written just before the child ended or the time ran out.
      pump(false, 0);
      return errors.contains(text);
    }
    pump(false, 20);
  }
  return true;
}

bool PipedChild::waitForExit(int timeoutMs, bool readOutput) {
  if (pid_ <= 0) return false;
  QElapsedTimer clock;
  clock.start();
  while (!reap()) {
    // The child is left running, so the caller may wait again or leave it to the destructor.
    if (clock.elapsed() > timeoutMs) return false;
    pump(readOutput, 20);
  }
  // What the pipes still hold (the child is gone: they end).
  for (int fd : {out_, err_}) {
    // A process the child started may still hold the write ends; without O_NONBLOCK the reads
    // below would then wait for it.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) (fd == out_ ? output : errors).append(buffer, n);
  }
  return true;
}

}  // namespace ztest
