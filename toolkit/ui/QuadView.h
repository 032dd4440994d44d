#pragma once
// The picture window for marking four-cornered areas (quads) on one picture.
// The user drags the corners of the current quad; a corner dropped on the
// picture is pinned to the centre of the pixel under it and then follows zoom
// and pan; a drag inside the quad moves its unpinned corners; while a corner is
// dragged a round lens magnifies the pixels around it. GUI thread only.
// Kept for the family's other tools: this program shows no quad view.

#include "toolkit/ui/FullView.h"

#include <QList>
#include <QPointF>

#include <array>
#include <functional>

namespace ztool {

class QuadView : public FullView {
 public:
  // One quad. Corner 0 is the top left, 1 the top right, 2 the bottom right,
  // 3 the bottom left of a new quad. All fields of a new quad are zero/false.
  struct Quad {
    bool set = false;              // the quad has its initial corners
    std::array<QPointF, 4> win{};  // window coordinates of unpinned corners
    std::array<QPointF, 4> img{};  // picture pixel coordinates of pinned corners
    std::array<bool, 4> bound{};   // corner i is pinned (at img[i]), else at win[i]
  };

  // A picture window with mouse tracking and `count` new quads (none for a
  // count below 1).
  QuadView(int count, bool showAll, bool fillQuads);
  ~QuadView() override;

  // Makes quad `index` new again and repaints; an index outside `quads` does
  // nothing.
  void resetQuad(int index);
  // Clears `set` and the pinned flags of every quad and repaints.
  void resetSelection();
  // The four `img` points of quad `index` (pinned or not); empty for an index
  // outside `quads`.
  QList<QPointF> boundQuad(int index) const;
  // The number of pinned corners of quad `index`; 0 outside `quads`.
  int boundCount(int index) const;
  // Outline width in pixels: max(2u, 1) with u the size unit of the screen.
  double lineW() const;
  // Corner handle side in pixels: max(12u, 7).
  double handleSide() const;
  // The window position of corner `corner` (0..3) of `quad`.
  QPointF cornerPos(const Quad& quad, int corner) const;
  // The corner of the current quad nearest to `p` (window coordinates) within
  // 3 handle sides, a later corner winning a tie; -1 when none or without a
  // current quad.
  int hitCorner(QPointF p) const;
  // `p` lies inside the current quad's corner polygon (odd-even rule); false
  // without a current quad.
  bool insideQuad(QPointF p) const;
  // Gives a quad that is not `set` its initial corners: an unpinned square a
  // third of the fitted picture's height wide, centred in the window.
  void initQuad(Quad& quad);
  // Cursor and hoverCorner for the mouse at `p`; repaints when hoverCorner
  // changes.
  void updateHover(QPointF p);
  // The magnifying lens around lensPos; `width` is the outline width.
  void paintLens(QPainter& painter, double width);
  // Paints the quads (the current one always, the others with showAll when
  // they have a pinned corner) and, during a corner drag, the lens.
  void paintSelection(QPainter& painter);

  // After a corner press ends: (current quad, number of its pinned corners).
  std::function<void(int, int)> onQuadChanged;
  QList<Quad> quads;
  bool showAll;                  // quads other than the current one are drawn too
  bool fillQuads;                // fully pinned quads are filled with the accent
  bool editing = false;          // drawing and mouse editing are on; set by the owner
  int current = -1;              // the quad being edited; outside `quads` means none
  bool draggingQuad = false;     // a whole-quad drag runs
  bool moved = false;            // the pressed corner moved more than 3 pixels
  bool pressedWasBound = false;  // the pressed corner was pinned at the press
  bool cornerDragging = false;   // a corner is dragged: the lens is shown
  int pressedCorner = -1;        // the corner pressed, -1 for none
  QPointF pressPos;              // press position (window)
  QPointF lensPos;               // the dragged corner's window position
  QPointF cornerOffset;          // pressed corner's position minus press position
  int hoverCorner = -1;          // the corner under the mouse

 protected:
  // Paints under a fully pinned quad; `width` is the selection width. Empty.
  virtual void paintQuadUnder(QPainter& painter, int index, const Quad& quad, bool isCurrent, double width);

  void pressHook(QMouseEvent* event) override;
  void moveHook(QMouseEvent* event) override;
  void releaseHook(QMouseEvent* event) override;
  void paintOverlay(QPainter& painter) override;
  // Gives the current quad its initial corners before the picture is painted.
  void paintEvent(QPaintEvent* event) override;

 private:
  // Exactly one non-null picture.
  bool onePicture() const;
  // onePicture, editing, and a valid current quad.
  bool canEdit() const;
  bool validCurrent() const;
  // The selection width: max(2 * H / 1080, 1.5) with H the window height.
  double selectionW() const;
};

}  // namespace ztool
