#pragma once
// The tool's end of the JSON-lines connection to the host, and the one
// writer of standard output.
//
// Wire format: one compact UTF-8 JSON object per line, each with a "type".
// To the host: "hello" (first, always), "apply", "request", "log", "bye".
// From the host: "start", "refuse", "reply", "progress", "applied"; any other
// type goes to onMessage.
//
// Calling order: construct on the GUI thread (hello goes out at once), assign
// the callbacks, return to the event loop. Every callback runs on the GUI
// thread; nothing is delivered before the event loop runs.
//
// Delivery: the host's messages are handled in the order they arrive, one per
// turn of the event loop, also of a modal loop that a callback runs (a
// question, a message box), except that a "start" then waits until that
// callback returns (no load begins inside another one's question); the end
// of input is handled as soon as no message but such a start waits before
// it. Of the "start" messages waiting to be handled only the last is
// delivered: each start replaces the one before, so the tool ends up as the
// last one says, having loaded its file and saved its settings once, and a
// host that floods and leaves is left within moments.
//
// Output: the channel's lines go out through the process's StdoutQueue, which
// the channel starts: sending never waits for the host,
// and when the host stops reading, the oldest "log" lines are dropped (with a
// notice), never another message. Destruction writes what is still queued
// while the host takes it, for at most StdoutQueue::kFlushMs.

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace ztool {

class StdoutQueue;

// Writes `line` and a "\n" (unless it already ends with one) to standard
// output. A line that cannot be written is lost without notice. Once a
// channel was made (and after it is gone) the line is only queued
// (StdoutQueue.h): the caller never waits for a host that does not read, and
// the lines keep their order.
void writeStdoutLine(const QByteArray& line);

// The text the channel answers pending requests and applies with when the
// host has closed the connection.
inline constexpr char kHostClosedText[] = "Zorvane closed the connection";

// The longest line read from the host. A longer one is logged as an
// unreadable line by its beginning and skipped up to its end; the channel
// goes on with the next line.
inline constexpr qsizetype kMaxLineBytes = qsizetype(64) * 1024 * 1024;
// How much of an unreadable line its log entry shows.
inline constexpr qsizetype kShownBytes = 200;

class Channel {
 public:
  using Callback = std::function<void(const QJsonObject&)>;
  struct Pending {
    Callback onReply;
    Callback onProgress;
  };
  struct Shared;
  // One line from the host on its way to the GUI thread.
  struct Incoming {
    QByteArray line;                     // as read; of a line too long to be a message, its beginning
    bool tooLong = false;                // set by the reader
    std::optional<QJsonObject> message;  // set on the GUI thread: the object; none when unreadable
    bool isStart() const;
  };

  // Sends "hello" and starts the reader thread when standard input is usable.
  Channel(const QString& tool, const QString& version);
  // Sends "bye" when still due, stops the reader within about half a second,
  // then writes the lines still queued while the host takes them (see Output).
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Writes the object as one compact line.
  void send(const QJsonObject& message);
  // Sends "apply" with a new id and the payload's members; `onApplied`
  // receives the host's "applied" (or the channel's own answer when the host
  // is gone; after the host closed the connection that answer comes at once,
  // queued). Returns the id.
  int apply(QJsonObject payload, Callback onApplied);
  // Sends "request" with a new id, "what" and the payload's members. Returns the id.
  // Not called by this program (it only applies).
  int request(const QString& what, QJsonObject payload, Callback onReply, Callback onProgress);
  // Sends a "log" message; the one kind of line dropped when the host does not read.
  void log(const QString& level, const QString& text);
  // Sends "bye" once per channel.
  void bye();

  // Inward operations, GUI thread only (called through the reader's hand-over).
  // Takes what the reader has handed over and handles the next message, or
  // the end of input once nothing waits before it (see Delivery above).
  void drain();
  // A line that is not UTF-8 text of a JSON object is unreadable.
  void handleLine(const QByteArray& line);
  void handleMessage(const QJsonObject& message);
  // Logs "unreadable line from Zorvane: " and the line's beginning.
  void unreadable(const QByteArray& line);
  void handleEof();

  // GUI thread only (the reader thread touches only Shared)
  Callback onStart;
  std::function<void(const QString&)> onRefuse;
  std::function<void()> onClosed;
  Callback onMessage;

  std::shared_ptr<Shared> shared;  // state shared with the reader thread; null without a reader
  bool connected = false;          // the reader thread was started
  bool started = false;            // a "start" arrived
  bool byeSent = false;
  bool closed = false;       // the end of standard input was handled
  QJsonObject startMessage;  // the last "start" received
  int nextId = 1;            // next request or apply id
  QMap<int, Pending> requests;
  QMap<int, Callback> applies;
  std::deque<Incoming> backlog;         // taken from the reader, not yet handled, in order
  int backlogStarts = 0;                // the "start" messages in backlog
  bool inputEnded = false;              // the reader has handed over the end of input
  bool handling = false;                // drain() is inside a callback (which may run a modal loop)
  std::unique_ptr<StdoutQueue> output;  // its end waits for the queued lines
};

}  // namespace ztool
