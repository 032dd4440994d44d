#include "toolkit/runtime/StdoutQueue.h"

#include "toolkit/base/Platform.h"
#include "toolkit/core/Failure.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace ztool {

void StdoutQueue::Lines::push(QByteArray line, Kind kind) {
  queued += line.size();
  entries.push_back(Entry{std::move(line), kind});
  auto it = entries.begin();
  while (queued > capacity) {
    while (it != entries.end() && it->kind != Kind::Log) ++it;
    if (it == entries.end()) return;
    queued -= it->line.size();
    it = entries.erase(it);
    ++dropped;
  }
}

QByteArray StdoutQueue::Lines::take() {
  if (dropped > 0) {
    const qsizetype count = dropped;
    dropped = 0;
    return droppedNotice(count);
  }
  QByteArray line = std::move(entries.front().line);
  entries.pop_front();
  queued -= line.size();
  return line;
}

void StdoutQueue::Lines::clear() {
  entries.clear();
  queued = 0;
  dropped = 0;
}

QByteArray StdoutQueue::droppedNotice(qsizetype count) {
  const QJsonObject notice{
      {QStringLiteral("type"), QStringLiteral("log")},
      {QStringLiteral("level"), QStringLiteral("warn")},
      {QStringLiteral("text"),
       QStringLiteral("Zorvane did not read: %1 log lines were dropped").arg(QString::number(count))}};
  return QJsonDocument(notice).toJson(QJsonDocument::Compact) + '\n';
}

namespace {

// The state shared by the queue's users and the writer thread.
struct Writer {
  std::mutex mutex;
  std::condition_variable wake;      // a line was queued
  std::condition_variable progress;  // a line was written
  // guarded by mutex
  StdoutQueue::Lines lines{StdoutQueue::kCapacityBytes};
  bool writing = false;  // a line is in the writer's hands
  quint64 written = 0;   // lines written (or failed) so far

  // The writer thread's body: writes the queued lines, one at a time, for
  // the rest of the process.
  static void run(const std::shared_ptr<Writer>& self) {
    std::unique_lock<std::mutex> lock(self->mutex);
    for (;;) {
      self->wake.wait(lock, [&] { return !self->lines.empty(); });
      const QByteArray line = self->lines.take();
      self->writing = true;
      lock.unlock();
      // A line that cannot be written (or whose write throws) is lost, as
      // writeStdoutLine's lines are.
      (void)catchThrown("stdout writer",
                        [&] { zorvane::platform::writeStdout(line.constData(), line.size()); });
      lock.lock();
      self->writing = false;
      ++self->written;
      self->progress.notify_all();
    }
  }
};

// The process's writer. Once started it stays for the rest of the process,
// the one writer of standard output from then on. Never destroyed: the
// writer thread may still be in its write while the process ends.
struct Registry {
  std::mutex mutex;
  std::shared_ptr<Writer> writer;  // null: no writer was started, lines go out directly
  int users = 0;
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// Waits until `writer` has written what is queued, while the host takes
// the lines: see the end in the header.
void drain(Writer& writer) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point begin = Clock::now();
  Clock::time_point lastProgress = begin;
  std::unique_lock<std::mutex> lock(writer.mutex);
  quint64 seen = writer.written;
  while (writer.writing || !writer.lines.empty()) {
    writer.progress.wait_for(lock, std::chrono::milliseconds(50));
    const Clock::time_point now = Clock::now();
    if (writer.written != seen) {
      seen = writer.written;
      lastProgress = now;
    }
    if (!writer.writing && writer.lines.empty()) break;
    if (now - lastProgress >= std::chrono::milliseconds(StdoutQueue::kStallMs) ||
        now - begin >= std::chrono::milliseconds(StdoutQueue::kFlushMs)) {
      // The host does not take them: the rest is dropped. The line in hand
      // stays the writer's, and so do the lines queued after this.
      writer.lines.clear();
      break;
    }
  }
}

}  // namespace

StdoutQueue::StdoutQueue() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (!r.writer) {
    auto writer = std::make_shared<Writer>();
    try {
      std::thread([writer] { Writer::run(writer); }).detach();
    } catch (const std::system_error&) {
      return;  // no thread: lines go out directly
    }
    r.writer = std::move(writer);
    std::atexit(&StdoutQueue::finishNow);  // the lines queued after the last end
  }
  ++r.users;
  active_ = true;
}

StdoutQueue::~StdoutQueue() {
  if (!active_) return;
  Registry& r = registry();
  std::shared_ptr<Writer> writer;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (--r.users > 0) return;
    writer = r.writer;
  }
  drain(*writer);
}

void StdoutQueue::finishNow() {
  Registry& r = registry();
  std::shared_ptr<Writer> writer;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    writer = r.writer;
  }
  if (writer) drain(*writer);
}

bool StdoutQueue::queue(const QByteArray& line, Kind kind) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (!r.writer) return false;
  {
    std::lock_guard<std::mutex> writerLock(r.writer->mutex);
    r.writer->lines.push(line, kind);
  }
  r.writer->wake.notify_all();
  return true;
}

}  // namespace ztool
