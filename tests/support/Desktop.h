#pragma once
// What the desktop tests share: an X server (Xvfb) with a real window
// manager on each X screen, and the program's windows as the X server and
// the window manager see them (xprop, xwininfo).

#include "tests/support/Tools.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>

#include <signal.h>

#include <functional>
#include <memory>
#include <vector>

namespace ztest::desktop {

constexpr int kWaitMs = 20000;  // bound of every wait for the program or the window manager

// Polls `done` every 50 ms until it holds or `ms` pass.
inline bool waitUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    if (done()) return true;
    if (clock.elapsed() > ms) return false;
    QThread::msleep(50);
  }
}

// The window manager the test runs under: ZWEBM_TEST_WM (openbox, icewm,
// fluxbox or mutter), else openbox.
inline QString windowManager() {
  const QString wm = qEnvironmentVariable("ZWEBM_TEST_WM");
  return wm.isEmpty() ? QStringLiteral("openbox") : wm;
}

// Runs `tool` with `args` on the X display `display`; true when it exited
// with code 0. `output` (may be null) receives its standard output.
inline bool runOn(const QString& display, const QString& tool, const QStringList& args, QByteArray* output) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display);
  p.setProcessEnvironment(env);
  p.start(tool, args);
  const bool ok = p.waitForStarted(kWaitMs) && p.waitForFinished(kWaitMs) &&
                  p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  if (p.state() != QProcess::NotRunning) {
    p.kill();
    p.waitForFinished();
  }
  if (output) *output = p.readAllStandardOutput();
  return ok;
}

// Xvfb (a private display number) with the window manager on each of its X
// screens: by default one X screen of 1920x1080x24; `screens` gives the size
// of each X screen, and `monitors` RandR monitors that divide the first one
// (made with xrandr before the window manager starts, the first on Xvfb's
// output, as a desktop with two outputs has them). The test's own X server
// is started before the test's application object and becomes its DISPLAY,
// so that the test process itself is a client of the same X server (with the
// program's fonts and screen); another one (`own` false) leaves DISPLAY
// alone. Ended with the object.
class XServer {
 public:
  explicit XServer(const QStringList& screens = {QStringLiteral("1920x1080x24")},
                   const QList<QRect>& monitors = {}, bool own = true) {
    const QString wm = windowManager();
    QStringList tools{QStringLiteral("Xvfb"),    wm,
                      QStringLiteral("xprop"),   QStringLiteral("xwininfo"),
                      QStringLiteral("xdotool"), QStringLiteral("wmctrl")};
    if (!monitors.isEmpty()) tools << QStringLiteral("xrandr");
    if (wm == QLatin1String("mutter")) tools << QStringLiteral("dbus-run-session");
    for (const QString& tool : tools)
      if (QStandardPaths::findExecutable(tool).isEmpty()) {
        error = QStringLiteral("%1 is not installed (scripts/setup installs it)").arg(tool);
        return;
      }
    // Xvfb takes the first free display number and reports it: a display of
    // this test alone, even while other X servers come and go. Without a
    // reset when its last client leaves, so that the monitors stay.
    QStringList args{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset")};
    for (int i = 0; i < screens.size(); ++i)
      args << QStringLiteral("-screen") << QString::number(i) << screens[i];
    args << QStringLiteral("-nolisten") << QStringLiteral("tcp");
    xvfb_.start(QStringLiteral("Xvfb"), args);
    const bool reported = xvfb_.waitForStarted(kWaitMs) &&
                          waitUntil(
                              [&] {
                                return xvfb_.canReadLine() ||
                                       (!xvfb_.waitForReadyRead(50) && xvfb_.state() != QProcess::Running);
                              },
                              kWaitMs) &&
                          xvfb_.canReadLine();
    if (!reported) {
      error =
          QStringLiteral("Xvfb cannot start: %1").arg(QString::fromLocal8Bit(xvfb_.readAllStandardError()));
      return;
    }
    display = QStringLiteral(":") + QString::fromLatin1(xvfb_.readLine().trimmed());
    if (own) qputenv("DISPLAY", display.toLatin1());
    for (int i = 0; i < monitors.size(); ++i) {
      const QRect& m = monitors[i];
      // Sizes in millimetres at 96 dots per inch.
      const QString geometry = QStringLiteral("%1/%2x%3/%4+%5+%6")
                                   .arg(m.width())
                                   .arg(m.width() * 254 / 960)
                                   .arg(m.height())
                                   .arg(m.height() * 254 / 960)
                                   .arg(m.x())
                                   .arg(m.y());
      if (!runOn(display, QStringLiteral("xrandr"),
                 {QStringLiteral("--setmonitor"), QStringLiteral("monitor%1").arg(i + 1), geometry,
                  i == 0 ? QStringLiteral("screen") : QStringLiteral("none")},
                 nullptr)) {
        failure = QStringLiteral("xrandr could not make monitor %1 on %2").arg(i + 1).arg(display);
        return;
      }
    }
    for (int i = 0; i < screens.size(); ++i) {
      auto process = std::make_unique<QProcess>();
      const QString screen = screens.size() > 1 ? display + QStringLiteral(".%1").arg(i) : display;
      if (!startWindowManager(*process, screen)) {
        failure = QStringLiteral("%1 did not take over %2: %3")
                      .arg(wm, screen, QString::fromLocal8Bit(process->readAll()));
        return;
      }
      wms_.push_back(std::move(process));
    }
  }
  // One X screen of `screen` (e.g. "1366x768x24").
  XServer(const QString& screen, bool own) : XServer(QStringList{screen}, {}, own) {}
  ~XServer() {
    for (auto& wm : wms_) stop(*wm);
    stop(xvfb_);
  }
  bool up() const { return error.isEmpty(); }
  // Kills the X server at once (SIGKILL), as a crash ends it; its clients
  // lose their connection.
  void kill() {
    xvfb_.kill();
    xvfb_.waitForFinished(kWaitMs);
  }

  QString display;
  QString error;    // why there is no X server (the test is skipped)
  QString failure;  // the X server runs, its monitors or a window manager do not (the test fails)

 private:
  // Starts the window manager on the X screen `screen` (":N.S") and waits
  // until it has taken it over. A window manager that ends at once (seen once
  // in twenty runs under load, before it took the display) is started again,
  // at most twice.
  static bool startWindowManager(QProcess& wm, const QString& screen) {
    const QString name = windowManager();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), screen);
    wm.setProcessEnvironment(env);
    wm.setProcessChannelMode(QProcess::MergedChannels);
    bool managed = false;
    for (int attempt = 0; attempt < 3 && !managed && wm.state() == QProcess::NotRunning; ++attempt) {
      if (name == QLatin1String("mutter"))
        // GNOME's window manager as an X11 window and compositing manager,
        // with a session bus of its own.
        wm.start(QStringLiteral("dbus-run-session"),
                 {QStringLiteral("--"), name, QStringLiteral("--x11"), QStringLiteral("--replace"),
                  QStringLiteral("--sm-disable")});
      else
        wm.start(name, name == QLatin1String("openbox") ? QStringList{QStringLiteral("--sm-disable")}
                                                        : QStringList());
      managed = wm.waitForStarted(kWaitMs) &&
                waitUntil(
                    [&] {
                      if (wm.state() != QProcess::Running) return true;
                      QByteArray out;
                      runOn(screen, QStringLiteral("xprop"),
                            {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")}, &out);
                      return out.contains("window id");
                    },
                    kWaitMs) &&
                wm.state() == QProcess::Running;
    }
    return managed && wm.state() == QProcess::Running;
  }
  static void stop(QProcess& p) {
    if (p.state() == QProcess::NotRunning) return;
    // A window manager under dbus-run-session (mutter) is ended itself:
    // dbus-run-session then ends the session bus it started, which it
    // leaves running when it is ended first.
    if (p.program() == QLatin1String("dbus-run-session")) {
      QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(p.processId()));
      if (children.open(QIODevice::ReadOnly))
        for (const QByteArray& child : children.readAll().split(' '))
          if (child.trimmed().toInt() > 0) ::kill(pid_t(child.trimmed().toInt()), SIGTERM);
      if (p.waitForFinished(5000)) return;
    }
    p.terminate();
    if (!p.waitForFinished(5000)) {
      p.kill();
      p.waitForFinished();
    }
  }

  QProcess xvfb_;
  std::vector<std::unique_ptr<QProcess>> wms_;  // one a screen
};

inline QString x11(const QString& tool, const QStringList& args) {
  QByteArray out;
  ztest::run(tool, args, &out, nullptr, 10000);
  return QString::fromLatin1(out);
}

// One top-level window of the program as the X server and the window manager
// see it.
struct Win {
  QString id;
  QString type;   // first _NET_WM_WINDOW_TYPE, e.g. "_NET_WM_WINDOW_TYPE_UTILITY"
  QString state;  // _NET_WM_STATE atoms
  bool mapped = false;
  QRect geometry;
};

inline QString describe(const QList<Win>& wins) {
  QStringList parts;
  for (const Win& w : wins)
    parts << QStringLiteral("%1 %2 [%3] %4 %5,%6 %7x%8")
                 .arg(w.id, w.type, w.state, w.mapped ? QStringLiteral("mapped") : QStringLiteral("unmapped"))
                 .arg(w.geometry.x())
                 .arg(w.geometry.y())
                 .arg(w.geometry.width())
                 .arg(w.geometry.height());
  return QStringLiteral("stacking, bottom to top: ") + parts.join(QStringLiteral("; "));
}

// A window's rectangle on its X screen as `info`, xwininfo's output, gives it.
inline QRect geometryIn(const QString& info) {
  const auto number = [&info](const char* label) {
    return QRegularExpression(QString::fromLatin1(label) + QStringLiteral(":\\s+(-?\\d+)"))
        .match(info)
        .captured(1)
        .toInt();
  };
  return QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
               number("Height"));
}

// The managed windows of process `pid`, bottom to top.
inline QList<Win> windowsOf(qint64 pid) {
  QList<Win> list;
  const QString stacking =
      x11(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
  const int hash = stacking.indexOf(QLatin1Char('#'));
  if (hash < 0) return list;
  static const QRegularExpression kId(QStringLiteral("0x[0-9a-fA-F]+"));
  for (auto it = kId.globalMatch(stacking.mid(hash)); it.hasNext();) {
    Win w;
    w.id = it.next().captured();
    const QString props = x11(QStringLiteral("xprop"),
                              {QStringLiteral("-id"), w.id, QStringLiteral("_NET_WM_PID"),
                               QStringLiteral("_NET_WM_WINDOW_TYPE"), QStringLiteral("_NET_WM_STATE")});
    const QRegularExpressionMatch pidMatch =
        QRegularExpression(QStringLiteral("_NET_WM_PID\\(CARDINAL\\) = (\\d+)")).match(props);
    if (!pidMatch.hasMatch() || pidMatch.captured(1).toLongLong() != pid) continue;
    w.type =
        QRegularExpression(QStringLiteral("_NET_WM_WINDOW_TYPE\\(ATOM\\) = (\\w+)")).match(props).captured(1);
    w.state =
        QRegularExpression(QStringLiteral("_NET_WM_STATE\\(ATOM\\) = ([^\\n]*)")).match(props).captured(1);
    const QString info = x11(QStringLiteral("xwininfo"), {QStringLiteral("-id"), w.id});
    w.mapped = info.contains(QStringLiteral("Map State: IsViewable"));
    w.geometry = geometryIn(info);
    list.append(w);
  }
  return list;
}

inline int indexOf(const QList<Win>& wins, const std::function<bool(const Win&)>& match) {
  for (int i = 0; i < wins.size(); ++i)
    if (match(wins[i])) return i;
  return -1;
}
inline bool isView(const Win& w) { return w.state.contains(QStringLiteral("_NET_WM_STATE_FULLSCREEN")); }
inline bool isMenu(const Win& w) { return w.type == QStringLiteral("_NET_WM_WINDOW_TYPE_UTILITY"); }
inline bool isBox(const Win& w) { return w.type == QStringLiteral("_NET_WM_WINDOW_TYPE_DIALOG"); }

// The view and the menu window are both mapped, the menu above the view.
inline bool menuAboveView(const QList<Win>& wins) {
  const int view = indexOf(wins, isView);
  const int menu = indexOf(wins, isMenu);
  return view >= 0 && menu > view && wins[view].mapped && wins[menu].mapped;
}

// The time stamp of the last user input the program took in window `id`
// (_NET_WM_USER_TIME, on the window that _NET_WM_USER_TIME_WINDOW names when
// it names one); empty when none is set yet. Qt sets it on every press it
// receives, so a change shows that a click has reached the program.
inline QString userTime(const QString& id) {
  const QString own =
      x11(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_USER_TIME_WINDOW")});
  static const QRegularExpression kWindow(QStringLiteral("window id # (0x[0-9a-fA-F]+)"));
  const QRegularExpressionMatch other = kWindow.match(own);
  const QString holder = other.hasMatch() ? other.captured(1) : id;
  const QString time =
      x11(QStringLiteral("xprop"), {QStringLiteral("-id"), holder, QStringLiteral("_NET_WM_USER_TIME")});
  return QRegularExpression(QStringLiteral("= (\\d+)")).match(time).captured(1);
}

// WM_STATE of window `id` as the window manager set it: "Normal", "Iconic",
// "Withdrawn", or empty when it is not set.
inline QString wmState(const QString& id) {
  const QString out = x11(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("WM_STATE")});
  return QRegularExpression(QStringLiteral("window state: (\\w+)")).match(out).captured(1);
}

// A helper window of the view: no taskbar or pager entry, no attention flag.
inline bool helperStates(const Win& w) {
  return w.state.contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")) &&
         w.state.contains(QStringLiteral("_NET_WM_STATE_SKIP_PAGER")) &&
         !w.state.contains(QStringLiteral("_NET_WM_STATE_DEMANDS_ATTENTION"));
}

// The window the window manager made the active one (_NET_ACTIVE_WINDOW), 0
// for none.
inline quint64 activeWindow() {
  const QString out =
      x11(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")});
  return QRegularExpression(QStringLiteral("window id # (0x[0-9a-fA-F]+)"))
      .match(out)
      .captured(1)
      .toULongLong(nullptr, 16);
}

// Sends one message line to the program's host channel.
inline bool send(QProcess& p, const QJsonObject& object) {
  p.write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
  return p.waitForBytesWritten(kWaitMs);
}

// Points the X tools this test runs, and the program it starts, at another
// display while it lives.
class OnDisplay {
 public:
  explicit OnDisplay(const QString& display) : before_(qgetenv("DISPLAY")) {
    qputenv("DISPLAY", display.toLatin1());
  }
  ~OnDisplay() { qputenv("DISPLAY", before_); }
  OnDisplay(const OnDisplay&) = delete;
  OnDisplay& operator=(const OnDisplay&) = delete;

 private:
  QByteArray before_;
};

// Waits until the menu of the program `pid` is mapped above the view, has
// `height` (any when negative) and has kept its place and size for `stillMs`;
// its rectangle then (empty on time-out), with the windows seen last in
// `wins`.
inline QRect stillMenu(qint64 pid, QList<Win>& wins, int height = -1, int stillMs = 500) {
  QRect last;
  QElapsedTimer still;
  const bool ready = waitUntil(
      [&] {
        wins = windowsOf(pid);
        if (!menuAboveView(wins) ||
            (height >= 0 && wins[indexOf(wins, isMenu)].geometry.height() != height)) {
          still.invalidate();
          return false;
        }
        const QRect now = wins[indexOf(wins, isMenu)].geometry;
        if (!still.isValid() || now != last) {
          last = now;
          still.start();
          return false;
        }
        return still.elapsed() >= stillMs;
      },
      kWaitMs);
  return ready ? last : QRect();
}

// Starts a copy of `program` in a tool folder of its own, `folder` (fresh
// settings), on the xcb platform, on `display` (DISPLAY as it is when empty),
// with TMPDIR `tmp` and the variables `extra` ("NAME=value").
inline void startCopy(QProcess& p, const QString& program, const QString& folder, const QString& tmp,
                      const QStringList& args, const QString& display = QString(),
                      const QStringList& extra = {}) {
  const QString copy = ztest::toolFolderCopy(program, folder);
  if (copy.isEmpty()) return;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  if (!display.isEmpty()) env.insert(QStringLiteral("DISPLAY"), display);
  env.insert(QStringLiteral("TMPDIR"), tmp);
  for (const QString& e : extra)
    env.insert(e.section(QLatin1Char('='), 0, 0), e.section(QLatin1Char('='), 1));
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(copy, args);
}

// Ends a program that startCopy started: SIGTERM, SIGKILL when it lingers.
inline void stopProgram(QProcess& p) {
  if (p.state() == QProcess::NotRunning) return;
  p.terminate();
  if (!p.waitForFinished(kWaitMs)) {
    p.kill();
    p.waitForFinished();
  }
}

}  // namespace ztest::desktop
