#include "toolkit/runtime/Channel.h"

#include "toolkit/base/Platform.h"
#include "toolkit/core/Failure.h"
#include "toolkit/core/ToolInfo.h"
#include "toolkit/runtime/StdoutQueue.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QMetaObject>
#include <QStringDecoder>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace ztool {

// State shared by the channel (GUI thread) and its reader thread. Each holds
// a reference, and so does every queued hand-over.
struct Channel::Shared {
  // atomic
  std::atomic<bool> alive{true};
  // set once before the reader starts, then read-only
  Channel* owner = nullptr;
  // reader thread only (wake() from any thread)
  zorvane::platform::StdinReader input;
  // guarded by mutex
  std::mutex mutex;
  std::condition_variable ended;
  bool finished = false;        // the reader thread is done
  std::deque<Incoming> queued;  // read, not yet taken by the GUI thread
  bool inputEnded = false;      // the end of input was read, after everything queued
  bool drainPosted = false;     // a drain waits in the GUI thread's queue

  // Queues `fn` to run on the GUI thread while the channel is alive; dropped
  // when no application object exists.
  static void toGui(const std::shared_ptr<Shared>& self, std::function<void(Channel*)> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [self, fn = std::move(fn)] {
          if (self->alive.load()) fn(self->owner);
        },
        Qt::QueuedConnection);
  }

  // Queues one drain on the GUI thread unless one is queued already (any thread).
  static void requestDrain(const std::shared_ptr<Shared>& self) {
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      if (self->drainPosted) return;
      self->drainPosted = true;
    }
    toGui(self, [](Channel* owner) { owner->drain(); });
  }

  // Reader thread: hands a line (of one too long to be a message, with
  // `tooLong`, its beginning) to the GUI thread.
  static void post(const std::shared_ptr<Shared>& self, const QByteArray& line, bool tooLong = false) {
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      self->queued.emplace_back();
      self->queued.back().line = line;
      self->queued.back().tooLong = tooLong;
    }
    requestDrain(self);
  }

  // Reader thread: hands the end of input to the GUI thread, after the lines.
  static void postEnd(const std::shared_ptr<Shared>& self) {
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      self->inputEnded = true;
    }
    requestDrain(self);
  }

  static void run(std::shared_ptr<Shared> self) {
    runCaught(
        "channel reader", [&] { readAll(self); },
        [&](const QString&) {
          // A fault ends the reading as a failed read does: with the end of input.
          if (self->alive.load()) postEnd(self);
        });
    std::lock_guard<std::mutex> lock(self->mutex);
    self->finished = true;
    self->ended.notify_all();
  }

  // Reads and hands over lines until the input ends or the channel goes,
  // then hands over the end of input.
  static void readAll(const std::shared_ptr<Shared>& self) {
    QByteArray buffer;      // the unfinished line
    bool dropping = false;  // the rest of a line longer than kMaxLineBytes is being skipped
    char chunk[4096];
    for (;;) {
      const qint64 n = self->input.read(chunk, sizeof chunk);
      if (n <= 0) break;
      qint64 from = 0;
      if (dropping) {
        const void* end = std::memchr(chunk, '\n', size_t(n));
        if (!end) continue;
        from = static_cast<const char*>(end) - chunk + 1;
        dropping = false;
      }
      // Only the new bytes can hold a line end: a long line costs one pass.
      qsizetype scan = buffer.size();
      buffer.append(chunk + from, int(n - from));
      qsizetype start = 0, nl;
      while ((nl = buffer.indexOf('\n', scan)) >= 0) {
        QByteArray line = buffer.mid(start, nl - start);
        start = scan = nl + 1;
        if (line.endsWith('\r')) line.chop(1);
        if (!line.trimmed().isEmpty() && self->alive.load()) post(self, line);
      }
      if (start > 0) buffer.remove(0, start);
      if (buffer.size() > kMaxLineBytes) {
        // Too long to be a message: reported by its beginning, the rest skipped.
        post(self, buffer.left(kShownBytes), true);
        buffer = QByteArray();
        dropping = true;
      }
      if (!self->alive.load()) break;
    }
    if (self->alive.load()) {
      if (!buffer.trimmed().isEmpty()) post(self, buffer);
      postEnd(self);
    }
  }
};

namespace {

// Writes `line` and a "\n" (unless it ends with one): through the queue
// while a channel's writer runs, else directly.
void writeLine(const QByteArray& line, StdoutQueue::Kind kind) {
  const QByteArray whole = line.endsWith('\n') ? line : line + '\n';
  if (!StdoutQueue::queue(whole, kind)) zorvane::platform::writeStdout(whole.constData(), whole.size());
}

}  // namespace

void writeStdoutLine(const QByteArray& line) { writeLine(line, StdoutQueue::Kind::Answer); }

namespace {

// An "id" as an int; anything but a whole number within int's range counts as 0.
int idOf(const QJsonObject& message) {
  const QJsonValue v = message.value(QLatin1String("id"));
  if (!v.isDouble()) return 0;
  const double d = v.toDouble();
  if (d != std::floor(d) || d < double(INT_MIN) || d > double(INT_MAX)) return 0;
  return int(d);
}

// The JSON object a line from the host holds; none when the line is not
// UTF-8 (text that is not would reach the program changed: a path naming
// another file) or not a JSON object.
std::optional<QJsonObject> messageOf(const QByteArray& line) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8(line);
  if (utf8.hasError()) return std::nullopt;
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
  if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  return doc.object();
}

const QLatin1String kStartType("start");

QJsonObject hostClosedAnswer(const char* type, int id) {
  return QJsonObject{{QStringLiteral("type"), QLatin1String(type)},
                     {QStringLiteral("id"), id},
                     {QStringLiteral("ok"), false},
                     {QStringLiteral("text"), QLatin1String(kHostClosedText)}};
}

}  // namespace

Channel::Channel(const QString& tool, const QString& version) : output(std::make_unique<StdoutQueue>()) {
  send(QJsonObject{{QStringLiteral("type"), QStringLiteral("hello")},
                   {QStringLiteral("tool"), tool},
                   {QStringLiteral("version"), version},
                   {QStringLiteral("qt"), QLatin1String(kBuildQtVersion)},
                   {QStringLiteral("qtRuntime"), QLatin1String(qVersion())}});
  auto s = std::make_shared<Shared>();
  if (!s->input.usable()) return;
  s->owner = this;
  try {
    std::thread(&Shared::run, s).detach();
  } catch (const std::system_error&) {
    return;
  }
  shared = std::move(s);
  connected = true;
}

Channel::~Channel() {
  if (connected && !byeSent && !closed) bye();
  if (!shared) return;
  shared->alive.store(false);
  std::unique_lock<std::mutex> lock(shared->mutex);
  for (int i = 0; i < 50 && !shared->finished; ++i) {
    shared->input.wake();
    shared->ended.wait_for(lock, std::chrono::milliseconds(10), [&] { return shared->finished; });
  }
  lock.unlock();
  output.reset();  // the lines still queued go out while the host takes them
}

void Channel::send(const QJsonObject& message) {
  writeStdoutLine(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

int Channel::apply(QJsonObject payload, Callback onApplied) {
  const int id = nextId++;
  payload.insert(QStringLiteral("type"), QStringLiteral("apply"));
  payload.insert(QStringLiteral("id"), id);
  send(payload);
  if (closed && shared) {
    // The host is gone: answer at once (queued, like every answer), never leave it pending.
    Shared::toGui(shared, [id, onApplied = std::move(onApplied)](Channel*) {
      if (onApplied) onApplied(hostClosedAnswer("applied", id));
    });
    return id;
  }
  applies.insert(id, std::move(onApplied));
  return id;
}

int Channel::request(const QString& what, QJsonObject payload, Callback onReply, Callback onProgress) {
  const int id = nextId++;
  payload.insert(QStringLiteral("type"), QStringLiteral("request"));
  payload.insert(QStringLiteral("id"), id);
  payload.insert(QStringLiteral("what"), what);
  requests.insert(id, Pending{std::move(onReply), std::move(onProgress)});
  send(payload);
  return id;
}

void Channel::log(const QString& level, const QString& text) {
  const QJsonObject message{{QStringLiteral("type"), QStringLiteral("log")},
                            {QStringLiteral("level"), level},
                            {QStringLiteral("text"), text}};
  writeLine(QJsonDocument(message).toJson(QJsonDocument::Compact), StdoutQueue::Kind::Log);
}

void Channel::bye() {
  if (byeSent) return;
  byeSent = true;
  send(QJsonObject{{QStringLiteral("type"), QStringLiteral("bye")}});
}

void Channel::unreadable(const QByteArray& line) {
  log(QStringLiteral("warn"),
      QStringLiteral("unreadable line from Zorvane: %1").arg(QString::fromUtf8(line.left(kShownBytes))));
}

bool Channel::Incoming::isStart() const {
  return message && message->value(QLatin1String("type")).toString() == kStartType;
}

void Channel::drain() {
  std::deque<Incoming> fresh;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    fresh.swap(shared->queued);
    inputEnded = inputEnded || shared->inputEnded;
    shared->drainPosted = false;
  }
  for (Incoming& in : fresh) {
    if (!in.tooLong) in.message = messageOf(in.line);
    if (in.isStart()) ++backlogStarts;
    backlog.push_back(std::move(in));
  }
  // A start that a later one waiting here replaces is not delivered.
  while (!backlog.empty() && backlogStarts > 1 && backlog.front().isStart()) {
    backlog.pop_front();
    --backlogStarts;
  }
  if (handling && (backlog.empty() || backlog.front().isStart())) {
    // A callback runs a modal loop (a question, a message box): a start waits
    // until it returns, so that no load begins inside another one's
    // question; the host's leaving is acted on now.
    if (inputEnded) handleEof();
    return;
  }
  const bool outermost = !handling;
  handling = true;
  if (backlog.empty()) {
    if (inputEnded) handleEof();
  } else {
    const Incoming next = std::move(backlog.front());
    backlog.pop_front();
    if (next.isStart()) --backlogStarts;
    // Asked before the callback runs, so that its modal loop, if any, goes on.
    if (!backlog.empty() || inputEnded) Shared::requestDrain(shared);
    if (next.message)
      handleMessage(*next.message);
    else
      unreadable(next.line);
  }
  if (outermost) handling = false;
  // What follows waits for the next turn of the event loop.
  if (!backlog.empty() || (inputEnded && !closed)) Shared::requestDrain(shared);
}

void Channel::handleLine(const QByteArray& line) {
  const std::optional<QJsonObject> message = messageOf(line);
  if (message)
    handleMessage(*message);
  else
    unreadable(line);
}

void Channel::handleMessage(const QJsonObject& msg) {
  const QString type = msg.value(QLatin1String("type")).toString();
  if (type == kStartType) {
    started = true;
    startMessage = msg;
    if (onStart) onStart(msg);
  } else if (type == QLatin1String("refuse")) {
    if (onRefuse) onRefuse(msg.value(QLatin1String("text")).toString());
  } else if (type == QLatin1String("reply")) {
    const auto it = requests.find(idOf(msg));
    if (it == requests.end()) return;
    const Callback onReply = it->onReply;
    requests.erase(it);
    if (onReply) onReply(msg);
  } else if (type == QLatin1String("progress")) {
    const auto it = requests.constFind(idOf(msg));
    if (it != requests.constEnd() && it->onProgress) {
      const Callback onProgress = it->onProgress;
      onProgress(msg);
    }
  } else if (type == QLatin1String("applied")) {
    const int id = idOf(msg);
    const auto it = id < 1 ? applies.begin() : applies.find(id);
    if (it == applies.end()) return;
    const Callback onApplied = it.value();
    applies.erase(it);
    if (onApplied) onApplied(msg);
  } else if (onMessage) {
    onMessage(msg);
  }
}

void Channel::handleEof() {
  if (closed) return;
  closed = true;
  const QMap<int, Pending> waitingRequests = std::exchange(requests, {});
  for (auto it = waitingRequests.begin(); it != waitingRequests.end(); ++it)
    if (it->onReply) it->onReply(hostClosedAnswer("reply", it.key()));
  const QMap<int, Callback> waitingApplies = std::exchange(applies, {});
  for (auto it = waitingApplies.begin(); it != waitingApplies.end(); ++it)
    if (it.value()) it.value()(hostClosedAnswer("applied", it.key()));
  if (onClosed) onClosed();
}

}  // namespace ztool
