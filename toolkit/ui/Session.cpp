#include "toolkit/ui/Session.h"

#include "toolkit/core/Failure.h"
#include "toolkit/core/Localize.h"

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
std::function<void(const QStringList&)> g_onFailure;
int g_exitCode = 0;
QStringList g_reasons;  // Qt's warnings and critical messages while the guard lives

void guardStart(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if ((type == QtWarningMsg || type == QtCriticalMsg) && !g_reasons.contains(text)) g_reasons.append(text);
  if (type == QtFatalMsg) {
    if (g_onFailure) g_onFailure(g_reasons);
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
  g_handlerBefore = qInstallMessageHandler(guardStart);
}

PlatformStartGuard::~PlatformStartGuard() {
  qInstallMessageHandler(g_handlerBefore);
  g_handlerBefore = nullptr;
  g_onFailure = nullptr;
  g_reasons.clear();
}

}  // namespace ztool
