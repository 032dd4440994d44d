#pragma once
// Which Qt platform the window program starts on, from its environment.
// The menu window places itself beside the full-screen view and stays above
// it, which needs X11's rules (a Wayland compositor lets no window place
// itself): in a Wayland session that also offers an X server (XWayland) the
// program runs on the xcb platform. A platform the user chose is kept.
// Pure: reads no environment itself.

#include <QByteArray>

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

}  // namespace ztool
