#pragma once
// The full-screen picture window: one picture fitted to the window, which the
// wheel zooms and the right mouse button pans, or two to four pictures side by
// side (two) or in a 2x2 grid (three, four), over black, with optional white
// separator lines. GUI thread only.

#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <functional>

namespace ztool {

// One picture to show.
struct Tile {
  QImage image;   // may be null: nothing is drawn, its slot still gets a backdrop
  qint64 id = 0;  // the caller's identity of the picture; zoom survives a new
                  // frame with the same id
};

// Wheel and right-button panning act only on a single picture and only while
// the window has an area (a fit scale above 0).
class FullView : public QWidget {
 public:
  // Most pictures shown; setTiles keeps the first kMaxTiles of a longer list.
  static constexpr int kMaxTiles = 4;

  // A frameless top-level window without parent that paints every pixel.
  FullView();

  // Replaces the pictures (at most kMaxTiles are kept) and repaints. Zoom and
  // pan survive only when one picture was shown before and one after, with the
  // same id; otherwise the next paint fits the picture again.
  void setTiles(const QList<Tile>& tiles);

  // The largest rectangle of size's aspect ratio centred in `area`; `area`
  // itself for a size with a width or height of 0 or less.
  static QRectF fitRect(const QSize& size, const QRectF& area);

  // The slots of n pictures in window coordinates: n < 2 the whole window,
  // 2 the left and right halves, 3 the first three quadrants, 4 or more all
  // four (top-left, top-right, bottom-left, bottom-right).
  QList<QRectF> slotRects(int n) const;

  // Each picture fitted into its slot (the slot for a null picture), rounded
  // like QRectF::toRect and moved by the window's position: screen coordinates
  // for the top-level window. Zoom and pan are not applied.
  QList<QRect> imageRects() const;

  // Recomputes fitScale and fitted for the window size; only with exactly one
  // non-null picture. Unzoomed, zoom and view position follow the fit.
  void ensureFit();
  // Keeps the zoomed picture over `fitted`; back at the fit it ends the zoom.
  // Only with exactly one non-null picture.
  void clampView();

  // Asked when the window is closed: unset or true quits the application,
  // false keeps the window.
  std::function<bool()> onCloseRequest;
  // Told whether the window is minimised, after every window-state change.
  std::function<void(bool)> onMinimized;

  QList<Tile> tiles;        // the pictures shown; only the first kMaxTiles count
  bool separators = false;  // white lines between several pictures
  bool clipToFit = false;   // clip a zoomed single picture to `fitted`
  double zoom = 1;          // image pixels to window pixels (single picture)
  double fitScale = 1;      // the scale that just fits the single picture
  QRectF fitted;            // the single picture at fitScale, centred
  double viewX = 0;         // window position of the picture's top-left
  double viewY = 0;
  QPointF lastPos;       // mouse position of the last panning step
  bool zoomed = false;   // false: the picture follows the fit
  bool panning = false;  // the right button is held

 protected:
  // Presses that do not start panning, moves while not panning, releases that
  // do not end panning.
  virtual void pressHook(QMouseEvent*) {}
  virtual void moveHook(QMouseEvent*) {}
  virtual void releaseHook(QMouseEvent*) {}
  // Paints behind one picture (`rect` in window coordinates); empty here.
  virtual void paintTileBackground(QPainter&, const QRectF&) {}
  // Paints over the pictures, before the separator lines.
  virtual void paintOverlay(QPainter&) {}

  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // Exactly one picture, and it is not null.
  bool single() const;
  // The number of pictures laid out: tiles.size(), at most kMaxTiles.
  int shown() const;
};

}  // namespace ztool
