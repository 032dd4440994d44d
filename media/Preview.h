#pragma once
// The background preview player: one decode thread per opened source keeps
// the picture for the latest requested time ready.
//
// Call order, all on the owner's thread (the thread that created the player,
// which must run a Qt event loop for the notices): open, then any number of
// request, image and answer calls, then close (or destroy). A later open stops
// the running thread and starts a fresh one with a fresh source.
//
// How a request is answered: a request within half a frame of the picture
// already shown costs nothing; a step forward of up to one second decodes on
// from the current position; a step back, a jump of more than one second, or
// a request while no picture is shown seeks first. Decoding goes on until the
// first picture whose time plus half a frame reaches the requested time; a
// time at or past the end of the source shows its last picture (when a seek
// lands at the very end, the thread seeks once more, one frame before it).
// Requests arriving while the thread works are not queued; only the latest
// one counts. Every request is answered: with a new picture, or with the
// picture already shown (within half a frame of it, or after the source's
// end). A picture that cannot be read is reported, and the thread seeks to
// the requested time itself, so that a time beyond that picture is read past
// it; when that fails too, the last picture read stays shown and the next
// request seeks.
//
// States (the decode thread's view):
//   idle     --open-->            opening
//   opening  --source failed-->   finished (no picture, no notice)
//   opening  --source opened-->   waiting
//   waiting  --new generation-->  working (seek and/or decode, render)
//   working  --answered-->        waiting
//   opening, waiting or working --a fault (an exception)--> finished, after
//            the read-error notice "The preview stopped" with its reason
//   any      --close-->           finished; close joins and the player is idle

#include <QImage>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace zwebm {

// What a player tells its owner. Each is called on the owner's thread,
// through its event loop, and may be empty.
struct PreviewNotices {
  // After each newly rendered picture; the receiver fetches it with image().
  std::function<void()> frame;
  // After each answered request (see PreviewPlayer::answer), also when the
  // answer is the picture already shown.
  std::function<void()> answered;
  // After a picture could not be read, with the source's translated text
  // (or after the decode thread could not be started: see open, or stopped
  // on a fault: "The preview stopped" with the reason).
  // Each text is reported once per open: the same picture failing again
  // (read again after a seek) sends no second notice, while answer() carries
  // the text for every request it answers.
  std::function<void(const QString&)> readError;
};

class PreviewPlayer {
 public:
  // How the latest request stands.
  struct Answer {
    bool done = false;  // answered: the thread is done with it
    QString readError;  // the translated read error met while answering it; empty when none
  };

  // No thread runs yet.
  explicit PreviewPlayer(PreviewNotices notices);
  // Only the frame notice.
  explicit PreviewPlayer(std::function<void()> onFrame);
  // Stops and joins a running decode thread. Notices still queued for this
  // player are dropped, never delivered.
  ~PreviewPlayer();
  PreviewPlayer(const PreviewPlayer&) = delete;
  PreviewPlayer& operator=(const PreviewPlayer&) = delete;

  // Opens `path` on a new decode thread (through zwebm::openSource; `fps` and
  // `wav` only matter for image sequences) after stopping the running one.
  // The picture is empty until the new thread renders; the thread at once
  // renders the picture for the time requested last (0 s when none was).
  // A source that cannot be opened is not reported (its caller opened it
  // before to read its facts): the player stays without pictures and sends
  // no notice. Pictures that cannot be read later are reported. When the
  // system gives no thread, the player stays without pictures and the
  // read-error notice brings "The preview cannot be started" with the reason.
  void open(const QString& path, int fps, const QString& wav);
  // Stops and joins the decode thread and empties the picture. Does nothing
  // when no thread runs. Waits at most for the one picture being decoded or
  // rendered: the thread looks for the stop between pictures and drops a
  // picture rendered after it.
  void close();
  // Asks for the picture at `seconds` (time from the source's first picture).
  // An unchanged time does nothing. Times that are not finite numbers map to
  // defined times: NaN to 0 s (the first picture), -infinity to -kMaxSeconds
  // (the first picture), +infinity to +kMaxSeconds (the last picture); finite
  // times are limited to +-kMaxSeconds as well, so that no source ever sees a
  // time it cannot convert into its own integer units. Never waits for media
  // work.
  void request(double seconds);
  // The latest rendered picture (premultiplied ARGB, full size), a cheap
  // shared copy; null before the first picture after open and after close.
  QImage image() const;
  // Whether the decode thread has answered the latest request (or the open),
  // and the read error it met doing so. Not done while it works on it, and
  // never done when the source could not be opened or after close.
  Answer answer() const;

  // The bound of requested times in seconds (about 31 years).
  static constexpr double kMaxSeconds = 1e9;

 private:
  // The decode thread's body: decodeLoop, and when that throws, stopWith
  // "The preview stopped" and the reason of what was thrown.
  void run(QString path, int fps, QString wav);
  // Opens the source, then answers requests until `stopping` is set.
  void decodeLoop(const QString& path, int fps, const QString& wav);
  // Ends the thread's work on a fault: answers the latest request with
  // `text` as its read error and posts the read-error notice with it (the
  // last picture stays shown; later requests stay unanswered until the next
  // open). False when the thread was told to end anyway.
  bool stopWith(const QString& text);

  // The decode thread's state between requests (Preview.cpp); the members
  // below that take it run on the decode thread only.
  struct Playback;
  // Waits for a generation other than `handled` and takes it with its time
  // (`target`, seconds). False when the thread must end.
  bool awaitRequest(int handled, int& taken, double& target);
  // Answers generation `taken`, the picture for `target`: with the picture at
  // hand, or after seeking and/or decoding forward. False when the thread
  // must end.
  bool serve(Playback& play, int taken, double target);
  // Decodes forward until the picture for `target` or the end of the source
  // (`sought`: serve sought just before), then answers `taken`; returns early
  // without answering when a newer request lies behind the decoded position.
  // False when the thread must end.
  bool decodeForward(Playback& play, int taken, double target, bool sought);
  // Renders play.current; false when the thread must end.
  bool render(Playback& play);
  // Answers generation `taken` with the read error met on the way (empty for
  // none); false when the thread must end.
  bool answerTaken(Playback& play, int taken, const QString& readError);
  // Hands a picture rendered outside the lock over as lastImage, then posts a
  // notice. False (picture dropped) when the thread must end.
  bool publish(QImage picture);
  // Records generation `taken` as answered, with the read error met while
  // answering it (empty for none), then posts the notice. False when the
  // thread must end.
  bool answerWith(int taken, const QString& readError);
  // Posts the read-error notice. False when the thread must end.
  bool reportReadError(const QString& text);
  // Posts `notice` to the owner's thread; an empty one is not posted.
  void post(std::function<void()> notice);

  // set at construction, read by the decode thread without the lock
  const PreviewNotices notices;

  // owner's thread only
  QObject context;     // receiver of the queued notices; lives on the owner's thread
  std::thread worker;  // the decode thread; joinable from open until close

  // guarded by mutex
  mutable std::mutex mutex;
  std::condition_variable wake;  // notified after unlocking
  bool stopping = false;         // tells the decode thread to end
  double requested = 0.0;        // seconds, the latest request (already mapped)
  int generation = 0;            // grows on every changed request and every open (wraps to 0)
  QImage lastImage;              // the latest rendered picture
  int answered = -1;             // the generation answered last; -1 none since open
  QString answerError;           // the read error met by that answer; empty when none
};

}  // namespace zwebm
