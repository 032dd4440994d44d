#pragma once
// How a failure reaches the user: the caller's own translated text, and
// after it the reason the file-writing module or the system gave
// (FileWrite.h, SystemError.h: English texts that are keys of the toolkit's
// translation table, translated here). A message box shows the reason on a
// line of its own; a line of the command-line modes carries it after ": ",
// the whole flattened to one line. Thread-safe.

#include <QString>

#include <exception>
#include <utility>

namespace ztool {

// For a message box: `text`, then the translated `reason` on a new line;
// `text` alone when the reason is empty.
QString withReason(const QString& text, const QString& reason);

// `text` as one line: every line break (CR, LF, CR LF, the Unicode line and
// paragraph separators) and every other control character becomes one blank.
QString oneLine(const QString& text);

// For one output line: oneLine(`text`), then ": " and the translated
// `reason` as one line; `text` alone (as one line) when the reason is empty.
QString lineWithReason(const QString& text, const QString& reason);

// ---- What a thread's body throws ----
// No exception may leave a thread's body: it would end the whole process
// through std::terminate. Every thread body (the converter's conversion and
// save workers, the preview decoder, the read-ahead and job threads, the row
// workers of pixel conversion, the host channel's reader and writer) runs its
// work through catchThrown or runCaught, and what it threw becomes the
// failure of that run, with exceptionReason as the reason, reported once.

// What was thrown, as the reason of a failure (a key of the toolkit's
// translation table or the exception's own text; see withReason): "Not
// enough memory." for std::bad_alloc, the text of any other std::exception,
// "An unexpected internal error occurred." for anything else (and for an
// exception without text). Empty for a null pointer.
QString exceptionReason(const std::exception_ptr& thrown);

// The tests' seam: while set, `probe` runs in catchThrown right before each
// body, with the body's name, and may throw to stand for a fault of that
// body. Null (the default) removes it. Any thread may run it.
using ThrowProbe = void (*)(const char* body);
void setThrowProbe(ThrowProbe probe);

namespace detail {
void runThrowProbe(const char* body);
}  // namespace detail

// Runs `body` (named `name` for the probe). Returns what it threw; null when
// it returned normally. Never throws.
template <typename Body>
std::exception_ptr catchThrown(const char* name, Body&& body) noexcept {
  try {
    detail::runThrowProbe(name);
    std::forward<Body>(body)();
    return nullptr;
  } catch (...) {
    return std::current_exception();
  }
}

// Runs `body` (named `name` for the probe); when it throws, calls
// `onFailure` once with exceptionReason of what it threw. True when the body
// returned normally.
template <typename Body, typename OnFailure>
bool runCaught(const char* name, Body&& body, OnFailure&& onFailure) {
  const std::exception_ptr thrown = catchThrown(name, std::forward<Body>(body));
  if (!thrown) return true;
  std::forward<OnFailure>(onFailure)(exceptionReason(thrown));
  return false;
}

}  // namespace ztool
