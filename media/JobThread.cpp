/*
 * Passes jobs through a single slot under one mutex: start() fills it, run() empties it on the
 * worker thread, and wait() sleeps until the outcome is stored.
 */
#include "media/JobThread.h"

#include "toolkit/core/Failure.h"

#include <system_error>
#include <utility>

namespace zwebm {

JobThread::~JobThread() {
  if (!thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;  // after a job in progress: run() finishes it first
  }
  wake.notify_one();
  thread.join();
}

void JobThread::start(std::function<void()> next) {
  if (!thread.joinable() && !noThread) {
    try {
      thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      noThread = true;
    }
  }
  // pending stays false on this path, so the next wait() returns at once with this job's outcome.
  if (noThread) {
    runJob(next);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    job = std::move(next);
    pending = true;
  }
  wake.notify_one();
}

bool JobThread::wait(QString* reason) {
  std::unique_lock<std::mutex> lock(mutex);
  done.wait(lock, [this] { return !pending; });
  if (!threw) return true;
  if (reason) *reason = fault;
  return false;
}

void JobThread::runJob(const std::function<void()>& now) {
  QString why;
  const bool ran = ztool::runCaught("job", now, [&](const QString& reason) { why = reason; });
  std::lock_guard<std::mutex> lock(mutex);
  threw = !ran;
  fault = why;
}

void JobThread::run() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    wake.wait(lock, [this] { return stopping || job; });
    if (!job) return;  // stopping, nothing left to run
    std::function<void()> now = std::move(job);
    // A moved-from function is left in an unspecified state, and the wake condition tests job.
    job = nullptr;
    // runJob() locks this same mutex to store the outcome, so it must be free here.
    lock.unlock();
    runJob(now);
    lock.lock();
    // Cleared only after runJob(), so wait() cannot return with the previous job's outcome.
    pending = false;
    done.notify_one();
  }
}

}  // namespace zwebm
