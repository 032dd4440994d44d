#pragma once
// The requests a tool's windows make of an X11 window manager, and what they
// read back from the X server, the ICCCM and EWMH way. Every function does
// nothing (or answers "unknown") on any other platform (offscreen, Wayland),
// so callers need no test of their own. GUI thread only.

#include <QRegion>
#include <QWidget>

namespace ztool::x11 {

// The window's ICCCM state (WM_STATE) as the window manager set it.
enum class WmState { Unknown, Withdrawn, Normal, Iconic };

// True when the application runs on the xcb platform with an X connection.
bool available();

// True when the application's X connection has broken (the X server ended
// or closed it); false off X11. Safe to call after the loss.
bool connectionLost();

// WM_STATE of `window`'s native window; Unknown without one, off X11, or
// when no window manager has set it.
WmState wmState(const QWidget* window);

// Asks the window manager to iconify `window` (a WM_CHANGE_STATE client
// message with IconicState to the root window of the window's X screen). The window manager decides
// what it does with the window's transient windows.
void iconify(const QWidget* window);

// Maps `window` again after the window manager iconified it: the ICCCM way
// back from IconicState to NormalState.
void deiconify(const QWidget* window);

// Marks `window` as a helper of another window: no taskbar or pager entry
// of its own (_NET_WM_STATE_SKIP_TASKBAR, _NET_WM_STATE_SKIP_PAGER) and no
// attention flag (_NET_WM_STATE_DEMANDS_ATTENTION removed, the urgency hint
// cleared). Written into the property while the window is unmapped (call it
// before every map: a window manager drops the property when a window is
// withdrawn), sent to the window manager as a request while it is mapped.
void markHelper(const QWidget* window);

// Calls markHelper for `window` before each time it is shown, from now on.
void markHelperOnEveryShow(QWidget* window);

// True when a compositing manager runs for the X screen of `window` (an
// owner of the selection _NET_WM_CM_S<screen>; without a native window, the
// display's default X screen); false off X11.
bool compositing(const QWidget* window = nullptr);

// Shapes the translucent `window` to `outline` where translucent pixels
// would be drawn black (X11 without a compositing manager); with a
// compositing manager it takes the window's mask away. Nothing off X11.
void shapeWithoutCompositing(QWidget* window, const QRegion& outline);

}  // namespace ztool::x11
