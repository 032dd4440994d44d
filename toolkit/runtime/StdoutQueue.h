#pragma once
// Standard output once a host channel was made. The host reads the tool's
// answers from a pipe; a host that stops reading fills it, and a write into
// a full pipe waits. So once a StdoutQueue was made, writeStdoutLine (and
// the channel's log lines) only queue their line, and one writer thread of
// the process writes the queued lines in order: the thread that wrote (the
// GUI thread) never waits for the host.
//
// The queue is bounded: when its lines take more than kCapacityBytes, log
// lines are dropped, oldest first, and the host is told so by a "log"
// message of level "warn" before the next line written. Every other line
// (hello, apply, request, bye, the program's own lines) is never dropped:
// those come from the program's own steps, not from the host's lines.
//
// At the end (the last StdoutQueue destroyed) the queued lines are written
// while the host takes them: the end waits until all are out, but gives up
// after kStallMs without a line written or kFlushMs in all and drops the
// rest. The writer stays: it is the one writer of standard output for the
// rest of the process, so lines written after the end are queued as before,
// within the same bound, and never written beside a line still in the
// writer's hands (a host that stopped reading in the middle of a line
// longer than a pipe takes at once would get the bytes of both mixed). The
// process's end (exit, a return from main) waits for them as an end does.
// A host that never reads again keeps the writer in its write until the
// process ends.

#include <QByteArray>
#include <QtGlobal>

#include <deque>

namespace ztool {

class StdoutQueue {
 public:
  enum class Kind {
    Answer,  // never dropped
    Log,     // dropped, oldest first, when the queue is full
  };

  // The bounded store of queued lines, without threads.
  class Lines {
   public:
    explicit Lines(qsizetype capacityBytes) : capacity(capacityBytes) {}
    // Queues `line`. When the queued bytes then exceed the capacity, log
    // lines are dropped, oldest first (the new one last), until they don't
    // or none is left.
    void push(QByteArray line, Kind kind);
    // Nothing to write: no line queued and no notice of dropped lines due.
    bool empty() const { return entries.empty() && dropped == 0; }
    // The next line to write (call only when not empty): the notice of the
    // log lines dropped since the last one, when due, else the oldest line.
    QByteArray take();
    qsizetype bytes() const { return queued; }
    // Drops everything, the notice due included.
    void clear();

   private:
    struct Entry {
      QByteArray line;
      Kind kind;
    };
    std::deque<Entry> entries;
    qsizetype queued = 0;  // bytes in entries
    qsizetype capacity;
    qsizetype dropped = 0;  // log lines dropped since the last notice
  };

  // The notice line for `count` dropped log lines, with its "\n".
  static QByteArray droppedNotice(qsizetype count);

  static constexpr qsizetype kCapacityBytes = qsizetype(256) * 1024;
  static constexpr int kStallMs = 2000;
  static constexpr int kFlushMs = 10000;

  // Starts the process's writer thread, or shares the one running. When no
  // thread can be had (and none was started before), active() is false and
  // lines go out directly.
  StdoutQueue();
  // The last one waits for the queued lines: see the end above. Returns
  // within kFlushMs.
  ~StdoutQueue();
  StdoutQueue(const StdoutQueue&) = delete;
  StdoutQueue& operator=(const StdoutQueue&) = delete;

  bool active() const { return active_; }

  // Writes the queued lines as at the end above, for a process that is about
  // to end without its destructors (and at exit). Returns within kFlushMs;
  // at once when no writer was started. Any thread.
  static void finishNow();

  // Queues `line` (ending with "\n") when a writer was started and returns
  // true; false when none was (the caller writes it itself: the only writer
  // then). Never waits for the host. Any thread.
  static bool queue(const QByteArray& line, Kind kind);

 private:
  bool active_ = false;
};

}  // namespace ztool
