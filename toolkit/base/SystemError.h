#pragma once
// The one place where the system's error numbers (errno) become text. The
// common causes of a failed write or read get a plain English sentence of
// their own, which is a key of the toolkit's translation table, so the
// callers' ztool::L shows it in the interface language; any other number
// gets the C library's own text (strerror_r: safe on any thread), shown as
// it comes.

#include <QString>

namespace zorvane::platform {

// The text for error number `code`; empty for 0.
QString errorText(int code);

}  // namespace zorvane::platform
