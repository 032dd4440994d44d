// The converter's entry: the tool's identity, the early command line, the
// window-less modes, and the assembly of the window program.

#include "app/Identity.h"
#include "app/Menu.h"
#include "app/Modes.h"
#include "app/PictureRefresh.h"
#include "app/WebmView.h"
#include "app/Wiring.h"
#include "toolkit/base/Platform.h"
#include "toolkit/core/LibraryLog.h"
#include "toolkit/core/Localize.h"
#include "toolkit/core/ToolInfo.h"
#include "toolkit/media/Media.h"
#include "toolkit/runtime/EarlyCommandLine.h"
#include "toolkit/runtime/StdoutQueue.h"
#include "toolkit/runtime/ToolRuntime.h"
#include "toolkit/ui/Session.h"
#include "toolkit/ui/SettingsPanel.h"
#include "toolkit/ui/ToolShell.h"
#include "toolkit/ui/Transport.h"
#include "toolkit/ui/Widgets.h"

#include <QApplication>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QJsonObject>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace zwebm::app {
namespace {

// Says on standard error that the window needs a graphical session and how
// the command-line modes are called.
void sayNoDisplay(const ztool::ToolInfo& info) {
  QStringList lines{ztool::L("The %1 window needs a graphical session (X11 or Wayland); without one, use a "
                             "command-line mode:")
                        .arg(info.name)};
  for (const QString& usage : modeUsages()) lines.append(QStringLiteral("  ") + usage);
  std::fputs(lines.join(QLatin1Char('\n')).append(QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
}

QStringList argumentList(int argc, char** argv) {
  QStringList list;
  list.reserve(argc);
  for (int i = 0; i < argc; ++i) list.append(QFile::decodeName(argv[i]));
  return list;
}

// The window program's parts, made in this order and destroyed in reverse
// after the event loop. The menu and the panel live for the whole process;
// the quit handler does the menu's clean-up.
struct WindowParts {
  WebmView view;
  Menu* menu = new Menu;
  ztool::SettingsPanel* panel = new ztool::SettingsPanel;
  ztool::ToolShell shell{&view, menu, panel};
  QString hostField;  // the host's field the loaded file is for
  PictureRefresh pictures{view, *menu, [this] { shell.dodge(); }};
  ztool::TransportKeys keys;
};

// Without Wayland's place for the menu: says so on standard error.
void warnWaylandOnly() {
  std::fputs((ztool::L("No X server (DISPLAY) in this Wayland session: the menu window cannot place itself "
                       "and may open under the picture.") +
              QLatin1Char('\n'))
                 .toLocal8Bit()
                 .constData(),
             stderr);
}

// Whether the media layer's libraries are usable; says why not in a box.
bool mediaLayerUsable(const ztool::ToolInfo& info) {
  if (ztool::mfAvailable()) return true;
  QMessageBox box(QMessageBox::Warning, info.name, ztool::mfMissingText(), QMessageBox::Ok);
  ztool::prepareLightBox(&box);
  box.exec();
  return false;
}

// Joins the picture view, the menu, the panel and the shell: refreshes, the
// backdrop, the transport keys, minimise and the language.
void wireWindows(QApplication& app, WindowParts& w) {
  Menu* menu = w.menu;
  const auto refresh = [&w] { w.pictures.refresh(); };
  w.shell.onRefresh = refresh;
  menu->onRefresh = refresh;
  menu->onBackground = [&w](Bg bg) {
    w.view.bg = bg;
    w.view.update();
  };
  w.view.onCloseRequest = [menu] { return menu->confirmClose(); };
  menu->startPlayClock(refresh);

  w.keys.view = &w.view;
  w.keys.menu = menu;
  app.installEventFilter(&w.keys);

  w.shell.wire();

  w.view.onMinimized = [&w, menu](bool minimized) {
    if (minimized) {
      menu->playing = false;
      menu->updateTransport();
    }
    w.shell.followView(minimized);
  };
  w.panel->onLanguage = [menu, refresh](int lang) {
    ztool::g_lang.store(lang, std::memory_order_relaxed);
    menu->rebuild();
    refresh();
  };
}

// Joins the menu to the runtime and the host: the output folders, "--file",
// the settings panel, the host's start and apply, the end of the host and
// the quit clean-up.
void wireRuntime(QApplication& app, ztool::ToolRuntime& runtime, WindowParts& w) {
  Menu* menu = w.menu;
  const auto footage = [&runtime] { return footageFolderOf(hostRoot(runtime)); };
  menu->footageFolder = footage;
  menu->outputFolder = [menu, footage] { return menu->integrated ? footage() : ztool::ownDir(); };

  // Taken as the event loop's first task: a failed load's message box then
  // runs inside that loop, so a host that goes away meanwhile still ends the
  // program (a quit asked for before the loop runs would be lost).
  QTimer::singleShot(0, menu, [menu, &runtime] {
    takeFileArgument(*menu, QCoreApplication::arguments(), runtime.channel != nullptr);
  });

  runtime.wire(w.shell, w.panel);

  runtime.onHostClosed = [menu] { return menu->confirmClose(); };
  runtime.onStart = [&runtime, &w](const QJsonObject& context) {
    takeStartContext(*w.menu, context, hostRoot(runtime), w.hostField);
  };
  menu->applyToHost = [&runtime, &w](const QString& file) {
    applyToHost(runtime, *w.menu, w.hostField, file);
  };

  connectQuit(app, *menu);  // after the runtime's own handling (the "bye" to the host)
}

int runWindow(int argc, char** argv, const ztool::ToolInfo& info) {
  // Qt ends the process with a core dump when its platform finds no display:
  // no display at all is told apart before the application starts, one that
  // is named but cannot be used while it starts.
  const ztool::SessionChoice session =
      ztool::chooseSession(qgetenv("QT_QPA_PLATFORM"), qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY"));
  if (!session.graphical) {
    sayNoDisplay(info);
    return 2;
  }
  if (!session.platform.isEmpty()) qputenv("QT_QPA_PLATFORM", session.platform);
  std::optional<ztool::PlatformStartGuard> platformStart;
  platformStart.emplace(
      [&info](const QStringList& reasons) {
        sayNoDisplay(info);
        const QString tried = ztool::unusableDisplayLine(qgetenv("QT_QPA_PLATFORM"), qgetenv("DISPLAY"),
                                                         qgetenv("WAYLAND_DISPLAY"), reasons);
        std::fputs((tried + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
      },
      2);
  QApplication app(argc, argv);
  platformStart.reset();
  if (session.waylandOnly) warnWaylandOnly();
  // SIGTERM, SIGINT and SIGHUP end the program as a close does once its
  // questions are answered: the event loops end (an open question box counts
  // as declined) and the quit handler cancels, joins the workers and deletes
  // an unsaved result. The posted exit covers a signal taken while the main
  // loop has not started yet.
  const zorvane::platform::TerminationNotice termination([&app](int) {
    QCoreApplication::exit(0);
    QMetaObject::invokeMethod(
        &app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  });
  // A lost X display ends the run the same way, at once: Qt's xcb platform
  // would end the process without the quit handlers (the "bye" to the host,
  // the conversion cancelled and its part removed, an unsaved result
  // deleted), so they run here, then the process ends without returning to
  // Qt.
  const ztool::DisplayLossNotice displayLoss([&app] {
    QMetaObject::invokeMethod(&app, "aboutToQuit", Qt::DirectConnection);
    ztool::StdoutQueue::finishNow();  // the host's "bye" among the queued lines
    std::fflush(nullptr);
    std::_Exit(0);
  });
  const QIcon icon = QFileIconProvider().icon(QFileInfo(QCoreApplication::applicationFilePath()));
  if (!icon.isNull()) QApplication::setWindowIcon(icon);

  ztool::ToolRuntime runtime(info);
  if (!runtime.claimSingleInstance()) return 0;
  if (!mediaLayerUsable(info)) return 1;

  WindowParts parts;
  wireWindows(app, parts);
  wireRuntime(app, runtime, parts);
  runtime.show(parts.shell, parts.menu);
  return app.exec();
}

}  // namespace
}  // namespace zwebm::app

int main(int argc, char** argv) {
  const QStringList args = zwebm::app::argumentList(argc, argv);
  // A conversion takes its termination signals before anything else runs, so
  // that one at any moment ends it cleanly; not when a toolkit switch on the
  // same line ends the process first (a signal must still stop that).
  if (args.contains(QStringLiteral("--convert")) && !ztool::endsEarly(args)) zwebm::app::takeConvertSignals();
  ztool::quietLibraryMessages();
  const ztool::ToolInfo info = zwebm::app::converterInfo();
  const int early = ztool::earlyCommandLine(info);
  if (early >= 0) return early;

  const bool mode = args.contains(QStringLiteral("--convert")) ||
                    args.contains(QStringLiteral("--inspect")) ||
                    args.contains(QStringLiteral("--preview-test"));
  if (mode && zwebm::app::refuseInexactArguments(argc, argv) > 0) return 1;
  if (args.contains(QStringLiteral("--convert"))) return zwebm::app::runConvert(args);
  if (args.contains(QStringLiteral("--inspect"))) return zwebm::app::runInspect(args);
  if (args.contains(QStringLiteral("--preview-test"))) return zwebm::app::runPreviewTest(argc, argv, args);
  return zwebm::app::runWindow(argc, argv, info);
}
