/*
 * Puts a filter before Qt's message handler that drops non-fatal messages unless the environment
 * variable asks for them.
 */
#include "toolkit/core/LibraryLog.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>

namespace ztool {

namespace {

QtMessageHandler g_qtHandler = nullptr;  // Qt's own, for the messages let through

void filterQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type != QtFatalMsg && !libraryLog()) return;
  if (g_qtHandler) g_qtHandler(type, context, text);
}

}  // namespace

bool libraryLog() {
  static const bool wanted = [] {
    const QByteArray value = qgetenv(kLibraryLogVariable);
    return !value.isEmpty() && value != "0";
  }();
  return wanted;
}

// A second call would store the filter as its own successor, and the next message let through
// would recurse endlessly.
void quietLibraryMessages() { g_qtHandler = qInstallMessageHandler(filterQtMessage); }

}  // namespace ztool
