#pragma once
// Decodes the pictures a forward read will want next on a few threads of its
// own, so that decoding (the bulk of the work) runs side by side with the
// caller's use of the picture before.
//
//   want(window)   the pictures to have, in reading order: each a frame index
//                  (the key a picture is taken by) and its file. Pictures not
//                  yet queued are queued; queued or finished ones outside the
//                  window are dropped; one being decoded outside the window is
//                  abandoned (its worker throws the result away), and taken
//                  over again, not decoded a second time, when a later window
//                  asks for it while its decode still runs.
//   take(index)    waits for the picture queued for frame `index` and hands it
//                  over; it leaves the read-ahead. A frame not in the latest
//                  window (never queued, or dropped, also while its abandoned
//                  decode still runs) fails at once.
//
// Memory is bounded by bytes, not by the window's length: pictures decoded
// or being decoded (abandoned decodes included) take at most the byte budget
// (kBudgetBytes unless given), counting each as `pictureBytes`. A picture
// that take() waits for is decoded even beyond the budget, so at least one
// picture is always read, however large: pictures larger than the budget are
// decoded one at a time, only when asked for. Queued pictures hold no pixels.
// The workers are kPictures threads at most (fewer where the process may use
// fewer processors: zorvane::platform::usableCpuCount); when none can be started, take() decodes on the
// caller's thread.
//
// want() and take() are called by one thread, the owner's; `decode` runs on
// the workers (several at once) and must be safe for that. The destructor
// waits for the decodes in progress.

#include <QImage>
#include <QString>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zwebm {

class Readahead {
 public:
  // Decodes the picture at `path` into `out`; false with a translated reason
  // in `why`. What it throws fails that picture ("Image not readable" with
  // the reason of what was thrown) and never ends the process.
  using Decode = std::function<bool(const QString& path, QImage& out, QString* why)>;

  static constexpr int kPictures = 4;
  static constexpr qint64 kBudgetBytes = qint64(512) << 20;

  // `pictureBytes`: the memory one decoded picture takes (at least 1 is
  // counted); `budgetBytes`: what the pictures decoded ahead may take.
  Readahead(Decode decode, qint64 pictureBytes, qint64 budgetBytes = kBudgetBytes);
  ~Readahead();
  Readahead(const Readahead&) = delete;
  Readahead& operator=(const Readahead&) = delete;

  // Makes `window` (frame index and file, in reading order) the pictures to
  // have: those not yet queued are queued, others are dropped.
  void want(const std::vector<std::pair<long long, QString>>& window);

  // Waits for the picture of frame `index` (queued by want) and hands it
  // over. False with a translated reason in `why`: the decode's, or at once
  // "Image not readable" when `index` is not in the latest window.
  bool take(long long index, QImage& out, QString* why);

 private:
  struct Job {
    QString path;
    bool started = false;
    bool done = false;
    bool dropped = false;  // abandoned while being decoded
    bool ok = false;
    QImage image;
    QString why;
  };

  void work();
  // Runs `decode` for one picture: its failure, or what it threw, as a
  // failure with a reason in `why`.
  bool decodeOne(const QString& path, QImage& out, QString* why) const;
  // The job a worker should start next, or jobs.end(): the one take() waits
  // for, else the first queued one while the budget (the decodes running and
  // the pictures decoded) allows. Under `mutex`.
  std::map<long long, Job>::iterator startable();

  const Decode decode;
  const long long capacity;  // pictures the budget holds; may be 0
  std::mutex mutex;
  std::condition_variable wake;  // a job was queued, or stop
  std::condition_variable done;  // a job was finished
  std::map<long long, Job> jobs;
  bool stopping = false;
  long long waitingFor = -1;  // frame index take() waits for; -1 none
  long long decoding = 0;     // decodes running on the workers, abandoned ones included
  std::vector<std::thread> workers;
};

}  // namespace zwebm
