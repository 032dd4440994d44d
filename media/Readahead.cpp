/*
 * Keeps a map of decode jobs by frame index, shared under one mutex between the owner's thread and
 * the workers. want() edits the map; a worker picks a job through startable(), decodes it with the
 * mutex released and files the result; take() moves that result out and erases the job. The wake
 * condition tells workers that a job or room may have appeared, done tells take() that a result
 * has.
 */
#include "media/Readahead.h"

#include "toolkit/base/Platform.h"
#include "toolkit/core/Failure.h"
#include "toolkit/core/Localize.h"

#include <algorithm>
#include <system_error>

namespace zwebm {

// For 3840x2160 pictures at 4 bytes a pixel (33177600 bytes), the default budget of 536870912
// bytes gives a capacity of 16.
Readahead::Readahead(Decode d, qint64 pictureBytes, qint64 budgetBytes)
    : decode(std::move(d)), capacity(std::max<qint64>(budgetBytes, 0) / std::max<qint64>(pictureBytes, 1)) {
  const int threads = std::clamp(zorvane::platform::usableCpuCount(), 1, kPictures);
  try {
    // workers is the last member declared, so all that work() touches is constructed before the
    // first thread starts.
    for (int i = 0; i < threads; ++i) workers.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // Fewer threads than hoped (none at all: take decodes itself).
  }
}

Readahead::~Readahead() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  for (std::thread& t : workers) t.join();
}

void Readahead::want(const std::vector<std::pair<long long, QString>>& window) {
  std::lock_guard<std::mutex> lock(mutex);
  for (auto it = jobs.begin(); it != jobs.end();) {
    const bool kept = std::any_of(window.begin(), window.end(), [&](const auto& w) {
      return w.first == it->first && w.second == it->second.path;
    });
    if (kept) {
      ++it;
    } else if (it->second.started && !it->second.done) {
      it->second.dropped = true;  // its worker removes it
      ++it;
    } else {
      it = jobs.erase(it);
    }
  }
  for (const auto& w : window) {
    auto it = jobs.find(w.first);
    if (it != jobs.end() && it->second.path == w.second) {
      it->second.dropped = false;  // an abandoned decode still running is taken over
      continue;
    }
    Job job;
    job.path = w.second;
    // This also replaces a running job of the same index but another path; its worker then finds
    // the path changed and discards its picture.
    jobs[w.first] = std::move(job);
  }
  wake.notify_all();
}

std::map<long long, Readahead::Job>::iterator Readahead::startable() {
  if (waitingFor >= 0) {
    auto it = jobs.find(waitingFor);
    if (it != jobs.end() && !it->second.started) return it;
  }
  // Finished pictures not yet taken count too: at capacity 2, one running and one finished hold
  // back a third until take() or want() frees room.
  const auto held = std::count_if(jobs.begin(), jobs.end(), [](const auto& j) { return j.second.done; });
  if (decoding + held >= capacity) return jobs.end();
  return std::find_if(jobs.begin(), jobs.end(), [](const auto& j) { return !j.second.started; });
}

bool Readahead::take(long long index, QImage& out, QString* why) {
  std::unique_lock<std::mutex> lock(mutex);
  auto it = jobs.find(index);
  if (it == jobs.end() || it->second.dropped) {
    // Not in the window: never queued, or dropped by a later want (a decode
    // of it still running is not waited for; its worker throws it away).
    *why = ztool::L("Image not readable");
    return false;
  }
  if (workers.empty() && !it->second.started) {
    it->second.started = true;
    lock.unlock();
    it->second.ok = decodeOne(it->second.path, it->second.image, &it->second.why);
    lock.lock();
    it->second.done = true;
  }
  waitingFor = index;
  wake.notify_all();
  // The iterator stays valid during the wait: workers erase only dropped jobs, and only want(),
  // called by this same thread, drops one.
  done.wait(lock, [&] { return it->second.done; });
  waitingFor = -1;
  const bool ok = it->second.ok;
  out = std::move(it->second.image);
  *why = it->second.why;
  jobs.erase(it);
  wake.notify_all();  // its room in the budget is free
  return ok;
}

bool Readahead::decodeOne(const QString& path, QImage& out, QString* why) const {
  bool ok = false;
  ztool::runCaught(
      "readahead", [&] { ok = decode(path, out, why); },
      [&](const QString& reason) {
        out = QImage();
        *why = ztool::withReason(ztool::L("Image not readable"), reason);
      });
  return ok;
}

void Readahead::work() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    auto next = jobs.end();
    wake.wait(lock, [&] {
      next = startable();
      return stopping || next != jobs.end();
    });
    if (stopping) return;
    const long long key = next->first;
    next->second.started = true;
    // Copied because want() may replace the job while the lock is released.
    const QString path = next->second.path;
    ++decoding;
    lock.unlock();
    QImage image;
    QString why;
    const bool ok = decodeOne(path, image, &why);
    lock.lock();
    --decoding;
    auto it = jobs.find(key);
    const bool wanted = it != jobs.end() && it->second.path == path && it->second.started && !it->second.done;
    if (!wanted || it->second.dropped) {
      // A job that replaced this one under the same index is left alone.
      if (wanted) jobs.erase(it);
      wake.notify_all();  // its room in the budget is free
      continue;
    }
    it->second.done = true;
    it->second.ok = ok;
    it->second.image = std::move(image);
    it->second.why = why;
    done.notify_all();
  }
}

}  // namespace zwebm
