#pragma once
// The abstract floating menu window of a tool: a frameless, translucent tool
// window that stays on top, paints a dark rounded panel with a title and
// carries the chrome buttons on the panel's edges (close and minimise top
// right, drag grip top centre, settings bottom right, separator toggle bottom
// left, optional back button top left). It is dragged by the grip and anchored
// to the screen corner nearest to it, so that the anchored corner stays put
// when the content changes size. GUI thread only.

#include "toolkit/ui/IconButton.h"

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace ztool {

class MenuWindow : public QWidget {
 public:
  // A top-level Tool window without parent: frameless, on top, translucent.
  MenuWindow();
  ~MenuWindow() override;

  // Asked before the window or its close button quits the application; true
  // (the default) lets it quit.
  virtual bool confirmClose();
  // Creates the content. Contract: u = U(screen()); buildChrome(u); add the
  // content to the returned layout; finishBuild().
  virtual void build() = 0;
  // The title painted at the panel's top left.
  virtual QString title() const = 0;

  // Creates the chrome buttons and the window's layout (owned by the window)
  // and returns the layout for the content. The buttons are children of the
  // window, not members of the layout.
  QVBoxLayout* buildChrome(double u);
  // Fixes the window's size to its size hint, places the chrome and raises it
  // above the content. Call after buildChrome.
  void finishBuild();
  // Deletes the content (the direct child widgets that are not windows, and
  // the layout) and builds it again; keeps the visibility, and anchors the new
  // size to the quadrant of the old rectangle. Child windows (open dialogs)
  // and non-widget children survive. A visible window stays mapped throughout
  // (it is not hidden and shown again), so a window manager keeps its place
  // in the stacking order.
  void rebuild();
  // Moves the top-left to `p` and anchors the window to the quadrant of the
  // screen that holds its centre.
  void placeAt(const QPoint& p);
  // Moves the window so that its anchored corner lies on the anchor point,
  // kept on the screen.
  void applyAnchor();
  // Moves the chrome buttons to their places on the panel's edges.
  void placeChrome();
  // A new "sep" QFrame child of the given height in pixels (at least 1); the
  // caller adds it to a layout.
  QWidget* sep(double thickness);
  // Creates the back button (top left); a click calls `callback` when it is
  // not empty. Hides the separator toggle, which must exist. Not called by this program.
  void addBack(double u, std::function<void()> callback);
  // The grip's geometry, or a null rectangle without a grip. Not called by this program.
  QRect gripRect() const;
  // The panel rectangle (3u, 15u, W - 6u, H - 30u).
  QRectF frameRect() const;
  // The window's painted outline: the rounded panel with its outer frame
  // line and the chrome buttons on its edges (round ones as circles).
  QRegion outline() const;
  // On X11 without a compositing manager, where translucent pixels are drawn
  // black, the window is shaped to outline(); with one (and off X11) it
  // keeps no mask and its translucent margins. Done on every show and resize.
  void updateShape();

  // The content's pictures must be refreshed; never called by this class.
  std::function<void()> onRefresh;
  // The settings button was clicked.
  std::function<void()> onSettings;
  // One wheel notch over the window: +1 forward, -1 backward.
  std::function<void(int)> onWheel;
  // The separator toggle changed to the given state.
  std::function<void(bool)> onSeparators;
  // The minimise button was clicked.
  std::function<void()> onMinimize;

  // The chrome; null until created and after rebuild deleted them.
  QPointer<IconButton> closeButton;
  QPointer<IconButton> minimizeButton;
  QPointer<IconButton> grip;
  QPointer<IconButton> settingsButton;
  QPointer<IconButton> separatorButton;
  QPointer<IconButton> backButton;

  // English source text of the separator toggle's tooltip; translated when the
  // chrome is built.
  QString separatorTip = QStringLiteral("Separator lines between the pictures");
  bool separators = false;  // the separator toggle's state
  bool dragging = false;    // a drag by the grip is in progress
  int wheelAcc = 0;         // wheel angle toward the next notch
  QPoint dragOffset;        // global mouse position minus window position at the press
  // The anchor: while `anchored`, anchorX is the right edge (left + width) when
  // anchorRight, else the left edge; anchorY likewise the bottom edge (top +
  // height) or the top edge.
  bool anchored = false;
  bool anchorRight = true;
  bool anchorBottom = false;
  int anchorX = 0;
  int anchorY = 0;

 protected:
  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Sets the anchor from the quadrant of `r` on the screen holding its centre.
  void anchorTo(const QRect& r);
  // Lifts the size limits and fixes the size to the size hint.
  void fitToHint();

  // Set by finishBuild: the window keeps itself at its size hint, also when
  // its content's hints change later (fonts polished, texts changed). Not
  // read from the size limits: a layout raises the minimum above the fixed
  // maximum when its content's minimum grows.
  bool fitsHint_ = false;
};

}  // namespace ztool
