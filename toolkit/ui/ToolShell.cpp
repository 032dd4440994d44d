#include "toolkit/ui/ToolShell.h"

#include "toolkit/ui/FullView.h"
#include "toolkit/ui/MenuWindow.h"
#include "toolkit/ui/SettingsPanel.h"
#include "toolkit/ui/Style.h"

#include <QGuiApplication>
#include <QLineF>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <limits>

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

}  // namespace

ToolShell::ToolShell(FullView* view_, MenuWindow* menu_, SettingsPanel* panel_)
    : view(view_), menu(menu_), panel(panel_) {}

void ToolShell::placeOnScreen(int index) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (screens.isEmpty()) return;
  if (index < 0 || index >= screens.size()) index = 0;
  monitor = index;
  QScreen* screen = screens.at(index);
  const QRect G = screen->geometry();

  view->setScreen(screen);
  view->setGeometry(G);
  // Before the view is shown: showing it may show the menu window at once
  // (through the view's minimise notice).
  keepAboveView(menu, view);
  keepAboveView(panel, view);
  view->showFullScreen();

  menu->setScreen(screen);
  menu->rebuild();

  const double u = U(screen);
  const int x = G.right() - menu->width() - px(40 * u);
  const int y = G.top() + px(40 * u);
  menu->placeAt(QPoint(x, y));
  menu->show();
  menu->raise();

  panel->restyle(u);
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
  menu->onMinimize = [this] {
    panel->hide();
    view->showMinimized();
  };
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
