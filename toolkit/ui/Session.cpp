#include "toolkit/ui/Session.h"

#include "toolkit/core/Failure.h"
#include "toolkit/core/Localize.h"
#include "toolkit/ui/X11Desktop.h"

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QThread>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace ztool {

namespace {

// Hands a message on to `handler`, the one installed before; without one,
// as Qt's default handler writes it.
void passOn(QtMessageHandler handler, QtMsgType type, const QMessageLogContext& context,
            const QString& text) {
  if (handler) {
    handler(type, context, text);
    return;
  }
  std::fputs(qPrintable(qFormatLogMessage(type, context, text) + QLatin1Char('\n')), stderr);
}

// Installs `handler` as Qt's message handler, keeping the one before in
// `before`; untap gives that one its place back.
void tap(QtMessageHandler handler, QtMessageHandler& before) { before = qInstallMessageHandler(handler); }
void untap(QtMessageHandler& before) {
  qInstallMessageHandler(before);
  before = nullptr;
}

// The live guard's state (one guard at a time, on the thread that starts Qt).
QtMessageHandler g_handlerBefore = nullptr;
std::function<void(const QStringList&)> g_onFailure;
int g_exitCode = 0;
QStringList g_reasons;  // Qt's warnings and critical messages while the guard lives

void guardStart(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  // The platform plug-ins' warnings (their categories are "qt.qpa.…") and
  // critical messages say why; other warnings of the start (a runtime
  // folder's mode) do not.
  const bool platformWord =
      (type == QtWarningMsg && context.category && std::strncmp(context.category, "qt.qpa", 6) == 0) ||
      type == QtCriticalMsg;
  if (platformWord && !g_reasons.contains(text)) g_reasons.append(text);
  if (type == QtFatalMsg) {
    if (g_onFailure) g_onFailure(g_reasons);
    std::fflush(nullptr);
    std::_Exit(g_exitCode);
  }
  passOn(g_handlerBefore, type, context, text);
}

// The live display-loss notice's state (one at a time).
QtMessageHandler g_beforeNotice = nullptr;
std::function<void()> g_onLost;
bool g_lostTaken = false;  // onLost has begun: later messages only pass on

void watchDisplay(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if ((type == QtWarningMsg || type == QtCriticalMsg) && !g_lostTaken && g_onLost && qApp &&
      QThread::currentThread() == qApp->thread() && x11::connectionLost()) {
    g_lostTaken = true;
    passOn(g_beforeNotice, type, context, text);  // Qt's word on it, for the library log
    g_onLost();
    return;
  }
  passOn(g_beforeNotice, type, context, text);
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

QString unusableDisplayLine(const QByteArray& platform, const QByteArray& display, const QByteArray& wayland,
                            const QStringList& reasons) {
  QByteArray name = platform.split(':').constFirst().trimmed();
  if (name.isEmpty()) name = display.isEmpty() ? QByteArrayLiteral("wayland") : QByteArrayLiteral("xcb");
  const auto quoted = [](const QByteArray& text) -> QString {
    return QLatin1Char('"') + QString::fromLocal8Bit(text) + QLatin1Char('"');
  };
  QString line;
  if (name == "xcb")
    line = L("The X11 display %1 could not be opened").arg(quoted(display));
  else if (name.startsWith("wayland"))
    line = L("The Wayland display %1 could not be opened").arg(quoted(wayland));
  else
    line = L("The Qt platform %1 could not be started").arg(quoted(name));
  QStringList said;
  for (const QString& reason : reasons) said.append(oneLine(reason).trimmed());
  said.removeAll(QString());
  if (!said.isEmpty()) line += QStringLiteral(": ") + said.join(QStringLiteral("; "));
  return line;
}

PlatformStartGuard::PlatformStartGuard(std::function<void(const QStringList& reasons)> onFailure,
                                       int exitCode) {
  g_reasons.clear();
  g_onFailure = std::move(onFailure);
  g_exitCode = exitCode;
  tap(guardStart, g_handlerBefore);
}

PlatformStartGuard::~PlatformStartGuard() {
  untap(g_handlerBefore);
  g_onFailure = nullptr;
  g_reasons.clear();
}

DisplayLossNotice::DisplayLossNotice(std::function<void()> onLost) {
  g_onLost = std::move(onLost);
  g_lostTaken = false;
  tap(watchDisplay, g_beforeNotice);
}

DisplayLossNotice::~DisplayLossNotice() {
  untap(g_beforeNotice);
  g_onLost = nullptr;
}

}  // namespace ztool
