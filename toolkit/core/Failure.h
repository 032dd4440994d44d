#pragma once
// How a failure reaches the user: the caller's own translated text, and
// after it the reason the file-writing module or the system gave
// (FileWrite.h, SystemError.h: English texts that are keys of the toolkit's
// translation table, translated here). A message box shows the reason on a
// line of its own; a line of the command-line modes carries it after ": ",
// the whole flattened to one line. Thread-safe.

#include <QString>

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

}  // namespace ztool
