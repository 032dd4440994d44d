/*
 * Carries files between the host and the menu through free functions that keep no state of their
 * own. On the way in, a start message or "--file" marks the menu integrated and loads a file; on
 * the way out, a saved result goes through the channel, and the reply decides whether the menu
 * marks it taken. The host's field links the two: takeStartContext stores it with the caller, who
 * passes it back to applyToHost.
 */
#include "app/Wiring.h"

#include "app/HostFiles.h"
#include "app/Menu.h"
#include "toolkit/core/Host.h"
#include "toolkit/core/Localize.h"
#include "toolkit/core/ToolInfo.h"
#include "toolkit/runtime/Channel.h"
#include "toolkit/runtime/ToolRuntime.h"
#include "toolkit/ui/Widgets.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace zwebm::app {

QString hostRootFrom(const QString& startRoot, const QString& registered, bool insideHost,
                     const QString& toolRoot) {
  if (!startRoot.isEmpty()) return ztool::clean(startRoot);
  if (!registered.isEmpty()) return registered;
  // An empty result is a valid answer: footageFolderOf then falls back to the tool root.
  return insideHost ? toolRoot : QString();
}

QString hostRoot(const ztool::ToolRuntime& runtime) {
  const QString startRoot =
      runtime.channel ? runtime.channel->startMessage.value(QLatin1String("root")).toString() : QString();
  // The registry and the folders are looked at only when the start message names no root.
  if (!startRoot.isEmpty()) return hostRootFrom(startRoot, {}, false, {});
  return hostRootFrom({}, ztool::zorvaneRoot(), ztool::insideZorvane(), ztool::toolRoot());
}

QString footageFolderOf(const QString& root) {
  return ztool::host::footageDir(root.isEmpty() ? ztool::toolRoot() : root);
}

ApplyAnswer readApplyAnswer(const QJsonObject& reply) {
  if (reply.value(QLatin1String("ok")).toBool(false)) return ApplyAnswer::Taken;
  return reply.value(QLatin1String("text")).toString() == QLatin1String(ztool::kHostClosedText)
             ? ApplyAnswer::Silent
             : ApplyAnswer::Warn;
}

void takeFileArgument(Menu& menu, const QStringList& args, bool hostChannel) {
  // Only the first "--file" counts, and the argument after it is taken as the path even if it
  // looks like a switch.
  const qsizetype at = args.indexOf(QStringLiteral("--file"));
  if (at < 0) {
    menu.integrated = hostChannel;
    return;
  }
  menu.integrated = true;
  if (at + 1 < args.size()) menu.load(args[at + 1]);
}

void applyToHost(ztool::ToolRuntime& runtime, Menu& menu, const QString& hostField, const QString& file) {
  if (!runtime.channel) {
    menu.setTaken();
    return;
  }
  const QJsonObject payload{{QStringLiteral("field"), hostField},
                            {QStringLiteral("file"), hostFileText(file, hostRoot(runtime))}};
  Menu* const target = &menu;  // lives for the whole run
  // Sending alone marks nothing here: the result counts as taken once this callback has read an
  // "ok" reply, and the other two answers leave it untaken.
  runtime.channel->apply(payload, [target](const QJsonObject& reply) {
    switch (readApplyAnswer(reply)) {
      case ApplyAnswer::Taken:
        target->setTaken();
        break;
      case ApplyAnswer::Silent:
        break;
      case ApplyAnswer::Warn: {
        QMessageBox box(QMessageBox::Warning, ztool::L("Apply"),
                        reply.value(QLatin1String("text")).toString(), QMessageBox::Ok, target);
        ztool::prepareLightBox(&box);
        box.exec();
        break;
      }
    }
  });
}

void takeStartContext(Menu& menu, const QJsonObject& context, const QString& root, QString& hostField) {
  menu.integrated = true;
  // A missing field overwrites the stored one too, so a later apply does not go out under the
  // field of an earlier start.
  hostField = context.value(QLatin1String("field")).toString();
  const QString file = context.value(QLatin1String("file")).toString();
  if (!file.isEmpty())
    menu.load(ztool::expandRoot(file, root));
  else
    menu.rebuild();
}

void connectQuit(QCoreApplication& app, Menu& menu) {
  // The menu is also the connection's context object, so the captured reference is not used after
  // the menu is destroyed. The clean-up runs inside the signal's emission, which the lost-display
  // handler in main relies on before it ends the process.
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &menu, [&menu] { menu.stopWork(); });
}

}  // namespace zwebm::app
