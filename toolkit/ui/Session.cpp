#include "toolkit/ui/Session.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace ztool {

namespace {

// The live guard's state (one guard at a time, on the thread that starts Qt).
QtMessageHandler g_handlerBefore = nullptr;
std::function<void()> g_onFailure;
int g_exitCode = 0;

void guardStart(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    if (g_onFailure) g_onFailure();
    std::fflush(nullptr);
    std::_Exit(g_exitCode);
  }
  if (g_handlerBefore) {
    g_handlerBefore(type, context, text);
    return;
  }
  std::fputs(qPrintable(qFormatLogMessage(type, context, text) + QLatin1Char('\n')), stderr);
}

}  // namespace

SessionChoice chooseSession(const QByteArray& platform, const QByteArray& display,
                            const QByteArray& wayland) {
  SessionChoice choice;
  if (!platform.isEmpty()) {
    const QByteArray name = platform.split(':').constFirst().trimmed();
    if (name == "xcb") choice.graphical = !display.isEmpty();
    if (name == "wayland") choice.graphical = !wayland.isEmpty();
    return choice;
  }
  if (!display.isEmpty()) {
    choice.platform = "xcb";
  } else if (!wayland.isEmpty()) {
    choice.platform = "wayland";
    choice.waylandOnly = true;
  } else {
    choice.graphical = false;
  }
  return choice;
}

PlatformStartGuard::PlatformStartGuard(std::function<void()> onFailure, int exitCode) {
  g_onFailure = std::move(onFailure);
  g_exitCode = exitCode;
  g_handlerBefore = qInstallMessageHandler(guardStart);
}

PlatformStartGuard::~PlatformStartGuard() {
  qInstallMessageHandler(g_handlerBefore);
  g_handlerBefore = nullptr;
  g_onFailure = nullptr;
}

}  // namespace ztool
