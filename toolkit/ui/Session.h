#pragma once
// Which Qt platform the window program starts on, from its environment.
// The menu window places itself beside the full-screen view and stays above
// it, which needs X11's rules (a Wayland compositor lets no window place
// itself): in a Wayland session that also offers an X server (XWayland) the
// program runs on the xcb platform. A platform the user chose is kept.
// chooseSession is pure: it reads no environment itself.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace ztool {

struct SessionChoice {
  QByteArray platform;       // to set as QT_QPA_PLATFORM before the application starts; empty: leave it
  bool waylandOnly = false;  // a native Wayland window (no X server to be had): warn in the log
  bool graphical = true;     // false: no display at all, the window cannot open
};

// The choice for the values of QT_QPA_PLATFORM (`platform`), DISPLAY
// (`display`) and WAYLAND_DISPLAY (`wayland`), each empty when unset:
// - a platform set by the user is kept; only "xcb" without DISPLAY and
//   "wayland" without WAYLAND_DISPLAY count as no display (the options after
//   a colon do not matter);
// - otherwise DISPLAY set: "xcb", with or without Wayland;
// - otherwise WAYLAND_DISPLAY set: "wayland", with the warning;
// - otherwise no display.
SessionChoice chooseSession(const QByteArray& platform, const QByteArray& display, const QByteArray& wayland);

// The line that says which display the window could not open, for the
// values of QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY that Qt started with
// (as chooseSession takes them; `platform` empty counts as "xcb" when
// `display` is set, else as "wayland"): the X11 display for xcb, the Wayland
// display for wayland, else the Qt platform itself; then ": " and Qt's
// `reasons` on one line, separated by "; " (nothing when there are none).
// Translated.
QString unusableDisplayLine(const QByteArray& platform, const QByteArray& display, const QByteArray& wayland,
                            const QStringList& reasons);

// Guards the start of Qt's platform, from right before the application object
// is made until right after: a display that is named but cannot be used (no
// X server behind DISPLAY, no compositor behind WAYLAND_DISPLAY, no Qt
// plugin for the platform) ends Qt's start with a fatal message and an
// abort with a core dump. While the guard lives, a fatal message instead
// calls `onFailure` with the platform plug-in's warnings (categories
// "qt.qpa.…") and Qt's critical messages of the start (the reason, such as
// "could not connect to display :5"), and ends the
// process with `exitCode` (no clean-up runs: nothing else has started yet).
// Qt's messages still reach the handler installed before too; its fatal
// text itself ("reinstalling the application may fix this problem") does
// not. One guard at a time.
class PlatformStartGuard {
 public:
  PlatformStartGuard(std::function<void(const QStringList& reasons)> onFailure, int exitCode);
  ~PlatformStartGuard();
  PlatformStartGuard(const PlatformStartGuard&) = delete;
  PlatformStartGuard& operator=(const PlatformStartGuard&) = delete;
};

// Ends the window program cleanly when its X display goes away. Qt's xcb
// platform ends the process with exit code 1 and no clean-up right after its
// warning that the X connection broke (from its event loop or from Xlib's
// I/O error handler), so that neither the event loop's end nor the
// application's quit signal comes. While the notice lives, every warning or
// critical message of Qt on the GUI thread first looks at the application's
// X connection (x11::connectionLost); when it has broken, `onLost` runs, once
// and on that thread, before Qt's exit: it does the run's clean-up and ends
// the process itself. Messages go on to the handler installed before. Does
// nothing off X11. One notice at a time, made after the application object.
class DisplayLossNotice {
 public:
  explicit DisplayLossNotice(std::function<void()> onLost);
  ~DisplayLossNotice();
  DisplayLossNotice(const DisplayLossNotice&) = delete;
  DisplayLossNotice& operator=(const DisplayLossNotice&) = delete;
};

}  // namespace ztool
