#include "media/Preview.h"

#include "media/Media.h"
#include "toolkit/base/SystemError.h"
#include "toolkit/core/Failure.h"
#include "toolkit/core/Localize.h"
#include "toolkit/media/Media.h"

#include <QMetaObject>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <climits>
#include <cmath>
#include <system_error>
#include <utility>

namespace zwebm {

namespace {

// The next value of a generation counter: +1, wrapping to 0 (never negative,
// so -1 stays free as "nothing handled yet").
int nextGeneration(int generation) { return generation == INT_MAX ? 0 : generation + 1; }

// Maps any requested time onto a finite time within +-kMaxSeconds; NaN is 0.
double mapRequest(double seconds) {
  if (std::isnan(seconds)) return 0.0;
  if (seconds > PreviewPlayer::kMaxSeconds) return PreviewPlayer::kMaxSeconds;
  if (seconds < -PreviewPlayer::kMaxSeconds) return -PreviewPlayer::kMaxSeconds;
  return seconds;
}

// Where to seek when a seek to `target` found no picture: one frame
// (`frameSeconds`) before the end of the source (its `duration`, when known)
// or before the target, whichever is earlier; never below 0.
double stepBackTime(double target, double duration, double frameSeconds) {
  const double end = std::isfinite(duration) && duration > 0.0 ? std::min(target, duration) : target;
  return std::max(0.0, end - frameSeconds);
}

}  // namespace

PreviewPlayer::PreviewPlayer(PreviewNotices notices) : notices(std::move(notices)) {}

PreviewPlayer::PreviewPlayer(std::function<void()> onFrame)
    : PreviewPlayer(PreviewNotices{std::move(onFrame), {}, {}}) {}

PreviewPlayer::~PreviewPlayer() { close(); }

void PreviewPlayer::open(const QString& path, int fps, const QString& wav) {
  Q_ASSERT(QThread::currentThread() == context.thread());
  close();
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = false;
    lastImage = QImage();
    generation = nextGeneration(generation);
    answered = -1;
    answerError.clear();
  }
  try {
    worker = std::thread(&PreviewPlayer::run, this, path, fps, wav);
  } catch (const std::system_error& e) {
    // No decode thread: the player stays without pictures, and says why.
    const QString text = ztool::withReason(ztool::L("The preview cannot be started"),
                                           zorvane::platform::errorText(e.code().value()));
    if (notices.readError) post([notice = notices.readError, text] { notice(text); });
  }
}

void PreviewPlayer::close() {
  Q_ASSERT(QThread::currentThread() == context.thread());
  if (!worker.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  worker.join();
  std::lock_guard<std::mutex> lock(mutex);
  lastImage = QImage();
  answered = -1;
  answerError.clear();
}

void PreviewPlayer::request(double seconds) {
  Q_ASSERT(QThread::currentThread() == context.thread());
  const double time = mapRequest(seconds);
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (time == requested) return;
    requested = time;
    generation = nextGeneration(generation);
  }
  wake.notify_all();
}

QImage PreviewPlayer::image() const {
  std::lock_guard<std::mutex> lock(mutex);
  return lastImage;
}

PreviewPlayer::Answer PreviewPlayer::answer() const {
  std::lock_guard<std::mutex> lock(mutex);
  Answer a;
  a.done = answered == generation;
  if (a.done) a.readError = answerError;
  return a;
}

void PreviewPlayer::post(std::function<void()> notice) {
  if (!notice) return;
  // The notice owns its copy of the callback; destroying `context` drops it.
  QMetaObject::invokeMethod(
      &context, [notice = std::move(notice)]() { notice(); }, Qt::QueuedConnection);
}

bool PreviewPlayer::publish(QImage picture) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping) return false;
    lastImage = std::move(picture);
  }
  post(notices.frame);
  return true;
}

bool PreviewPlayer::answerWith(int taken, const QString& readError) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping) return false;
    answered = taken;
    answerError = readError;
  }
  post(notices.answered);
  return true;
}

bool PreviewPlayer::reportReadError(const QString& text) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping) return false;
  }
  if (notices.readError) post([notice = notices.readError, text] { notice(text); });
  return true;
}

// The decode thread's state between requests.
struct PreviewPlayer::Playback {
  explicit Playback(ztool::MediaSource& source) : source(source) {
    const double sourceFps = source.info.fps;
    tolerance = std::isfinite(sourceFps) && sourceFps > 1.0 ? 0.5 / sourceFps : 0.5;
  }

  ztool::MediaSource& source;
  double tolerance = 0.5;  // seconds, half a frame
  ztool::Frame current;    // the picture last rendered, or about to be
  ztool::Frame work;       // the next read lands here, then swaps with `current`
  bool showing = false;    // `current` holds a picture
  double shown = 0.0;      // seconds, time of `current` while `showing`
  bool rendered = false;   // `current` has been handed over as lastImage
  bool exhausted = false;  // the source reached its end since the last seek
  bool broken = false;     // a read failed: the source is not where `current` leaves it
  QSet<QString> reported;  // the read errors reported since open
  int handled = -1;        // the generation answered last
};

void PreviewPlayer::run(QString path, int fps, QString wav) {
  ztool::runCaught(
      "preview", [&] { decodeLoop(path, fps, wav); },
      [&](const QString& reason) { stopWith(ztool::withReason(ztool::L("The preview stopped"), reason)); });
}

bool PreviewPlayer::stopWith(const QString& text) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping) return false;
    answered = generation;
    answerError = text;
  }
  post(notices.answered);
  if (notices.readError) post([notice = notices.readError, text] { notice(text); });
  return true;
}

void PreviewPlayer::decodeLoop(const QString& path, int fps, const QString& wav) {
  ztool::MfThread guard;
  QString openError;
  const std::unique_ptr<ztool::MediaSource> source = openSource(path, fps, wav, &openError, nullptr);
  if (!source) return;

  // decode thread only
  Playback play(*source);
  for (;;) {
    int taken = 0;
    double target = 0.0;
    if (!awaitRequest(play.handled, taken, target)) return;
    if (!serve(play, taken, target)) return;
  }
}

bool PreviewPlayer::awaitRequest(int handled, int& taken, double& target) {
  std::unique_lock<std::mutex> lock(mutex);
  wake.wait(lock, [&] { return stopping || generation != handled; });
  if (stopping) return false;
  taken = generation;
  target = requested;
  return true;
}

bool PreviewPlayer::render(Playback& play) {
  play.rendered = true;
  return publish(ztool::frameToImage(play.current, 0));
}

bool PreviewPlayer::answerTaken(Playback& play, int taken, const QString& readError) {
  play.handled = taken;
  return answerWith(taken, readError);
}

bool PreviewPlayer::serve(Playback& play, int taken, double target) {
  if (play.showing && std::fabs(target - play.shown) <= play.tolerance) {
    // The picture for this time is at hand. It may not have been rendered
    // yet when a newer request cut the previous pass short.
    if (!play.rendered && !render(play)) return false;
    return answerTaken(play, taken, QString());
  }
  bool sought = false;  // this pass sought, and has read no picture since
  if (!play.showing || play.broken || target < play.shown || target > play.shown + 1.0) {
    play.source.seekVideo(target);
    sought = true;
    play.showing = false;
    play.rendered = false;
    play.exhausted = false;
    play.broken = false;
  } else if (play.exhausted) {
    // After the end of the source its last picture stands for every later time.
    if (!play.rendered && !render(play)) return false;
    return answerTaken(play, taken, QString());
  }
  return decodeForward(play, taken, target, sought);
}

bool PreviewPlayer::decodeForward(Playback& play, int taken, double target, bool sought) {
  ztool::MediaSource& source = play.source;
  bool steppedBack = false;  // the seek one frame before the end was made
  bool retried = false;      // the seek past a picture that failed was made
  QString readError;         // met during this pass
  for (;;) {
    const int read = source.nextVideo(play.work);
    if (read == 1) {
      std::swap(play.current, play.work);
      play.showing = true;
      play.shown = play.current.time;
      play.rendered = false;
      sought = false;
      if (play.shown + play.tolerance >= target) {
        if (!render(play)) return false;
        return answerTaken(play, taken, readError);
      }
      std::lock_guard<std::mutex> lock(mutex);
      if (stopping) return false;
      if (generation != taken && play.shown > requested) {
        // A newer request lies behind the decoded position: answer it at once.
        play.handled = -1;
        return true;
      }
      continue;
    }
    if (read < 0) {
      readError = source.error.isEmpty() ? ztool::L("Read error") : source.error;
      if (!play.reported.contains(readError)) {
        play.reported.insert(readError);
        if (!reportReadError(readError)) return false;
      }
      if (!retried && !sought) {
        // Seek to the target itself, so that a time beyond the picture
        // that failed is read past it (right after a seek to it, that
        // seek would only fail again).
        retried = true;
        sought = true;
        source.seekVideo(target);
        continue;
      }
      play.broken = true;  // the next pass seeks
    } else {
      const double back = stepBackTime(target, source.info.duration, 2.0 * play.tolerance);
      if (sought && !steppedBack && back < target) {
        // The seek landed at the end of the source (a time at or past its
        // last picture): seek once more, one frame before the end, so that
        // the last picture is shown rather than an older one.
        steppedBack = true;
        source.seekVideo(back);
        continue;
      }
      play.exhausted = true;
    }
    // The last picture read stays shown.
    if (play.showing && !play.rendered && !render(play)) return false;
    return answerTaken(play, taken, readError);
  }
}

}  // namespace zwebm
