#pragma once
// One thread of its own that runs its owner's jobs one at a time, kept for
// the owner's life instead of a thread started for every job (a picture's
// encode, an alpha frame's decode).
//
//   start(job)  hands `job` over to the thread, which runs it. The job
//               started before must have been waited for.
//   wait()      returns once the job started last has run; at once when
//               none is in progress. False when that job threw: what it
//               threw is caught (it never ends the process) and its reason
//               (ztool::exceptionReason) goes to `reason` (may be null).
//
// The thread is started by the first start(). When it cannot be had (the
// system has no thread to give), start() runs the job at once on the calling
// thread, so every job runs exactly once either way. A job reports through
// what it captures, which the owner reads after wait().
//
// start() and wait() are called by one thread at a time, the owner's. The
// destructor waits for a job in progress and ends the thread; declare a
// JobThread after everything its jobs touch, so that it goes first.

#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace zwebm {

class JobThread {
 public:
  JobThread() = default;
  ~JobThread();
  JobThread(const JobThread&) = delete;
  JobThread& operator=(const JobThread&) = delete;

  void start(std::function<void()> job);
  bool wait(QString* reason = nullptr);

 private:
  void run();
  // Runs `now`, turning what it throws into the job's failure.
  void runJob(const std::function<void()>& now);

  std::mutex mutex;
  std::condition_variable wake;  // a job was handed over, or stop
  std::condition_variable done;  // the job has run
  std::function<void()> job;     // guarded by mutex: the job handed over, until it has run
  bool pending = false;          // guarded by mutex: a job was handed over and has not finished
  bool threw = false;            // guarded by mutex: the job run last threw
  QString fault;                 // guarded by mutex: the reason of what it threw
  bool stopping = false;         // guarded by mutex
  bool noThread = false;         // owner only: the thread could not be started
  std::thread thread;            // owner only
};

}  // namespace zwebm
