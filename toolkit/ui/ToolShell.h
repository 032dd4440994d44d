#pragma once
// Ties a tool's three windows together: puts the full-screen picture window on
// a monitor with the menu window in its top-right corner, changes the menu
// size level, places the settings panel beside the menu window, moves the menu
// window off the pictures, and wires the windows' callbacks to these actions.
// GUI thread only.

#include <QObject>
#include <QPointer>

#include <functional>

namespace ztool {

class FullView;
class MenuWindow;
class SettingsPanel;

// A plain class that owns none of the windows; they must outlive it, and the
// callbacks installed by wire() must not run after it is destroyed.
class ToolShell {
 public:
  // Stores the three windows (none may be null); callbacks empty, monitor 0.
  // The menu window and the panel are marked as helpers of the view on
  // every show (no taskbar or pager entries, x11::markHelper). While the
  // panel is open it is placed again (placeSettings) after every change of
  // the menu window's size or place or its own, on the next pass of the
  // event loop.
  ToolShell(FullView* view, MenuWindow* menu, SettingsPanel* panel);
  ~ToolShell();
  ToolShell(const ToolShell&) = delete;
  ToolShell& operator=(const ToolShell&) = delete;

  // Shows the view full screen on screen `index` of QGuiApplication::screens()
  // (an index outside the list means 0, stored in `monitor`), rebuilds the menu
  // window for that screen and places it in the screen's top-right corner,
  // 40 units in, and puts the panel on the screen restyled for it (without
  // moving or showing it). The menu window is made transient for the view's
  // window and the panel for the menu window's, so that a window manager
  // keeps them above the full-screen view. A screen of another X screen
  // (not a virtual sibling: another root window) needs new native windows:
  // the three windows are hidden first and shown again there, an open panel
  // beside the menu window (placeSettings). Without any screen nothing
  // happens.
  void placeOnScreen(int index);
  // Sets the menu size level (`level` clamped to 0..2): rebuilds the menu
  // window, selects the level in the panel (without its callback), places or
  // restyles the panel, then calls onRefresh and onSettingsChanged. A level
  // equal to g_level does nothing.
  void setLevel(int level);
  // Restyles the panel for the menu window's screen and moves it beside the
  // menu window, left of it when there is room in the view, else right of it,
  // kept inside the view. Does not show the panel.
  void placeSettings();
  // Moves the menu window, when it covers a picture, to the free place of the
  // view (on a grid of 20 units, at least 8 pixels) nearest to its centre;
  // leaves it where it is when no place is free.
  void dodge();
  // The menu's minimise button: hides the panel and asks the window manager
  // to iconify the view (on X11 the ICCCM request WM_CHANGE_STATE; elsewhere
  // QWidget::showMinimized). The window manager iconifies the view's
  // transient windows with it.
  void minimize();
  // Follows the view's state, as the window manager set it. On X11 the menu
  // window and the panel are left to the window manager: minimised, a
  // helper it left on the screen is iconified too; restored, the menu window
  // is shown when hidden, a helper left iconified is mapped again, and both
  // are raised. Off X11 the panel and the menu window are hidden, and the
  // menu window shown again and raised. The view's onMinimized calls it.
  void followView(bool minimized);
  // Installs the callbacks that join the windows: the menu window's
  // onSeparators, onMinimize, onSettings and onWheel, and the panel's
  // onMonitor and onLevel (replacing what they held).
  void wire();

  // After the monitor or the menu size level changed: draw the pictures again.
  std::function<void()> onRefresh;
  // After onRefresh, when the monitor or level changed through the shell: the
  // settings can be stored.
  std::function<void()> onSettingsChanged;

  int monitor = 0;  // index in QGuiApplication::screens() of the view's monitor
  FullView* view;
  MenuWindow* menu;
  SettingsPanel* panel;

 private:
  QPointer<QObject> watcher_;  // sees the resizes; a child of the menu window, gone with the shell
};

}  // namespace ztool
