/*
 * Turns an errno value into a sentence for the user. Common causes get a fixed English sentence
 * from a switch, and every other number goes on to the C library's own message. The fixed
 * sentences double as lookup keys for the translation, so a sentence reworded here without its
 * table entry comes out untranslated.
 */
#include "toolkit/base/SystemError.h"

#include <cerrno>
#include <cstring>

namespace zorvane::platform {

namespace {

// strerror_r comes in two forms: glibc's own (returns the text, which may
// lie in the buffer or not) and POSIX's (fills the buffer, returns 0).
[[maybe_unused]] const char* errorString(char* result, const char*) { return result; }
[[maybe_unused]] const char* errorString(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}

// The C library's text for `code`, safe on any thread (strerror is not).
QString libraryText(int code) {
  char buffer[256] = {};
  // The return type of strerror_r picks the errorString overload at compile time: a char pointer
  // goes to the first, an int to the second. The one not picked stays unused.
  const char* text = errorString(strerror_r(code, buffer, sizeof buffer), buffer);
  // If the POSIX form fails or the text is empty, the number itself is still shown, as in "Error
  // 9999".
  if (!text || !*text) return QStringLiteral("Error %1").arg(code);
  return QString::fromLocal8Bit(text);
}

}  // namespace

QString errorText(int code) {
  switch (code) {
    // Zero is no error; the empty text makes withReason and lineWithReason leave the reason out.
    case 0:
      return {};
    case ENOSPC:
      return QStringLiteral("The disk is full.");
    case EDQUOT:
      return QStringLiteral("The disk quota is used up.");
    case EFBIG:
      return QStringLiteral("The file is too large for this file system.");
    case EROFS:
      return QStringLiteral("The file system is read-only.");
    case EACCES:
    case EPERM:
      return QStringLiteral("Permission denied.");
    case ENOENT:
      return QStringLiteral("The folder or file does not exist.");
    case ENOTDIR:
      return QStringLiteral("A part of the path is not a folder.");
    case EISDIR:
      return QStringLiteral("It is a folder, not a file.");
    case ENAMETOOLONG:
      return QStringLiteral("The name is too long.");
    case ELOOP:
      return QStringLiteral("The links lead in a circle.");
    case EIO:
      return QStringLiteral("The disk or device reported an input/output error.");
    case EBUSY:
    case ETXTBSY:
      return QStringLiteral("The file is in use.");
    case EMFILE:
    case ENFILE:
      return QStringLiteral("Too many open files.");
    case ENOMEM:
      return QStringLiteral("Not enough memory.");
    case ECANCELED:
      return QStringLiteral("Cancelled.");
    case EEXIST:
      return QStringLiteral("The file already exists.");
    case ENXIO:
    case ENODEV:
      return QStringLiteral("The device is not available.");
    default:
      return libraryText(code);
  }
}

}  // namespace zorvane::platform
