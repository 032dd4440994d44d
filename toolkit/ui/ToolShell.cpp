#include "toolkit/ui/ToolShell.h"

#include "toolkit/ui/FullView.h"
#include "toolkit/ui/MenuWindow.h"
#include "toolkit/ui/SettingsPanel.h"
#include "toolkit/ui/Style.h"
#include "toolkit/ui/X11Desktop.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLineF>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

namespace ztool {

namespace {

// The centre of `r` in whole pixels: the midpoint of its first and last pixel,
// rounded toward zero (64-bit, so that no sum overflows).
QPointF centreOf(const QRect& r) {
  return QPointF(double((qint64(r.left()) + r.right()) / 2), double((qint64(r.top()) + r.bottom()) / 2));
}

// Makes `window` transient for the view's window (creating either native
// window first where needed). A window manager keeps a transient window above
// its parent, also while the parent is full screen (a layer above "stay on
// top" windows) and after a click on it. X11 reads the relation when the
// window is mapped, so it is set before `window` is first shown. Without a
// window manager nothing changes.
void keepAboveView(QWidget* window, QWidget* view) {
  if (!view->windowHandle()) view->winId();
  if (!window->windowHandle()) window->winId();
  QWindow* handle = window->windowHandle();
  if (handle && view->windowHandle() && handle->transientParent() != view->windowHandle())
    handle->setTransientParent(view->windowHandle());
}

// True when `window` is on another X screen than `screen` (screens that are
// no virtual siblings: another root window). Qt can put a window there only
// by making its native window anew, and for a shown widget that new window
// stays unmapped, so such a move needs the window hidden.
bool onOtherDesktop(const QWidget* window, const QScreen* screen) {
  const QScreen* now = window->screen();
  return now && now != screen && !now->virtualSiblings().contains(const_cast<QScreen*>(screen));
}

// Calls `onChange` after each resize or move of the watched windows.
class ResizeWatcher : public QObject {
 public:
  ResizeWatcher(QObject* parent, std::function<void()> onChange)
      : QObject(parent), onChange_(std::move(onChange)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move) onChange_();
    return false;
  }

 private:
  std::function<void()> onChange_;
};

}  // namespace

ToolShell::ToolShell(FullView* view_, MenuWindow* menu_, SettingsPanel* panel_)
    : view(view_), menu(menu_), panel(panel_) {
  // Helpers of the view: no taskbar or pager entries of their own.
  x11::markHelperOnEveryShow(menu);
  x11::markHelperOnEveryShow(panel);
  // The open panel is placed again whenever the menu window or the panel
  // changed its size (new content, a language, a menu size, a rebuild) or
  // its place (the menu window keeps its anchored corner, steps off the
  // pictures, is dragged), so that it never covers the menu window.
  watcher_ = new ResizeWatcher(menu, [this] {
    QTimer::singleShot(0, panel, [this] {
      if (panel->isVisible()) placeSettings();
    });
  });
  menu->installEventFilter(watcher_);
  panel->installEventFilter(watcher_);
}

ToolShell::~ToolShell() { delete watcher_.data(); }

void ToolShell::minimize() {
  panel->hide();
  // On X11 the ICCCM request itself: Qt's showMinimized on a full-screen
  // window asks to leave full screen, to iconify and to be full screen
  // again, and some window managers take the last as a restore.
  if (x11::available())
    x11::iconify(view);
  else
    view->showMinimized();
}

void ToolShell::followView(bool minimized) {
  if (!x11::available()) {
    if (minimized) {
      panel->hide();
      menu->hide();
    } else if (view->isVisible()) {
      menu->show();
      menu->raise();
    }
    return;
  }
  // On X11 the menu window and the panel are left to the window manager,
  // which iconifies transient windows with their parent (unmapping a window
  // it has just iconified leaves some window managers with a window that
  // stays iconic when it is shown again).
  const auto follow = [this](QWidget* window) {
    if (!window->isVisible()) return;
    const x11::WmState state = x11::wmState(window);
    if (view->isMinimized()) {
      // One that the window manager left on the screen gets the same request.
      if (state == x11::WmState::Normal) x11::iconify(window);
    } else if (state == x11::WmState::Iconic) {
      x11::deiconify(window);  // the window manager left it iconified
    }
  };
  if (minimized) {
    // Once the window manager has had its turn with the transient windows.
    QTimer::singleShot(0, menu, [this, follow] {
      follow(menu);
      follow(panel);
    });
    return;
  }
  // Not while the view is only about to appear (its first full-screen
  // state): the menu window, transient for the view, must be mapped after
  // it, or a window manager cannot stack it above the view.
  if (!view->isVisible()) return;
  if (!menu->isVisible()) menu->show();
  follow(menu);
  follow(panel);
  menu->raise();
  if (panel->isVisible()) panel->raise();
}

void ToolShell::placeOnScreen(int index) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (screens.isEmpty()) return;
  if (index < 0 || index >= screens.size()) index = 0;
  monitor = index;
  QScreen* screen = screens.at(index);
  const QRect G = screen->geometry();

  // Onto another X screen: hidden first (the helpers before the view), so
  // that Qt makes each native window anew there; shown again below, the
  // open panel too.
  const bool across =
      onOtherDesktop(view, screen) || onOtherDesktop(menu, screen) || onOtherDesktop(panel, screen);
  const bool reopenPanel = across && panel->isVisible();
  if (across) {
    panel->hide();
    menu->hide();
    view->hide();
  }
  // Before the view is shown: showing it may show the menu window at once
  // (through the view's minimise notice).
  keepAboveView(menu, view);
  // The panel above the menu window, which opens it: a window manager that
  // gives the focus to a new transient window only while its owner is
  // active (IceWM) would otherwise flag the panel as demanding attention.
  keepAboveView(panel, menu);
  // All three on the screen before any is shown, their native windows made
  // (above) first: a window made later takes the screen it lies on.
  view->setScreen(screen);
  menu->setScreen(screen);
  panel->setScreen(screen);
  view->setGeometry(G);
  view->showFullScreen();

  menu->rebuild();

  const double u = U(screen);
  const int x = G.right() - menu->width() - px(40 * u);
  const int y = G.top() + px(40 * u);
  menu->placeAt(QPoint(x, y));
  menu->show();
  menu->raise();

  panel->restyle(u);
  if (reopenPanel) {
    placeSettings();
    panel->show();
    panel->raise();
  }
}

void ToolShell::setLevel(int level) {
  level = std::clamp(level, 0, 2);
  if (level == g_level) return;
  g_level = level;
  menu->rebuild();
  panel->setLevel(level);
  if (panel->isVisible())
    placeSettings();
  else
    panel->restyle(U(menu->screen()));
  if (onRefresh) onRefresh();
  if (onSettingsChanged) onSettingsChanged();
}

void ToolShell::placeSettings() {
  const double u = U(menu->screen());
  panel->restyle(u);
  const int pw = panel->width();
  const int ph = panel->height();
  const int gap = px(10 * u);
  const QRect V = view->geometry();
  const QRect M = menu->frameGeometry();

  int x = M.left() - pw - gap;
  if (x < V.left()) x = M.right() + gap;
  x = std::min(x, V.right() - pw);
  x = std::max(x, V.left());
  int y = std::min(V.bottom(), M.bottom()) - ph;
  y = std::max(y, V.top());
  panel->move(x, y);
}

void ToolShell::dodge() {
  const QList<QRect> pictures = view->imageRects();
  const QRect M = menu->frameGeometry();
  const int mw = M.width();
  const int mh = M.height();
  auto coversPicture = [&pictures](const QRect& r) {
    return std::any_of(pictures.begin(), pictures.end(), [&r](const QRect& p) { return p.intersects(r); });
  };
  if (!coversPicture(M)) return;

  const QRect V = view->geometry();
  const int step = std::max(px(20 * U(view->screen())), 8);
  if (V.bottom() < V.top() + mh) return;

  const QPointF from = centreOf(M);
  bool found = false;
  QPoint best;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (qint64 y = V.top(); y + mh <= V.bottom(); y += step) {
    for (qint64 x = V.left(); x + mw <= V.right(); x += step) {
      const QRect candidate(int(x), int(y), mw, mh);
      if (coversPicture(candidate)) continue;
      const double distance = QLineF(centreOf(candidate), from).length();
      if (distance < bestDistance) {
        bestDistance = distance;
        best = candidate.topLeft();
        found = true;
      }
    }
  }
  if (found) menu->placeAt(best);
}

void ToolShell::wire() {
  menu->onSeparators = [this](bool on) {
    view->separators = on;
    view->update();
  };
  menu->onMinimize = [this] { minimize(); };
  menu->onSettings = [this] {
    if (panel->isVisible()) {
      panel->hide();
      return;
    }
    panel->setMonitor(monitor);
    panel->setLevel(g_level);
    placeSettings();
    panel->show();
    panel->raise();
    // It takes the keyboard at once, as a dialog does.
    panel->activateWindow();
  };
  panel->onMonitor = [this](int index) {
    placeOnScreen(index);
    if (onRefresh) onRefresh();
    panel->setScreen(menu->screen());
    placeSettings();
    panel->raise();
    if (onSettingsChanged) onSettingsChanged();
  };
  panel->onLevel = [this](int level) { setLevel(level); };
  menu->onWheel = [this](int step) {
    QTimer::singleShot(0, menu, [this, step] {
      // In 64 bits: a step of any size only has to reach past 0..2.
      const qint64 next = std::clamp<qint64>(qint64(g_level) + step, -1, 3);
      setLevel(int(next));
    });
  };
}

}  // namespace ztool
