#pragma once
// The converter's picture window: the toolkit's full-screen view with the
// chosen backdrop behind each picture. GUI thread only.

#include "app/Backdrop.h"
#include "toolkit/ui/FullView.h"

namespace zwebm::app {

class WebmView : public ztool::FullView {
 public:
  // A view that clips a zoomed single picture to its fitted rectangle, so the
  // backdrop shows behind its visible part too.
  WebmView();

  Bg bg = Bg::Checkerboard;

  // The checkerboard's cell size for a view `height` pixels high: 16 pixels
  // at 1080, in proportion, at least 8.
  static double cellFor(int height);

 protected:
  void paintTileBackground(QPainter& painter, const QRectF& rect) override;
};

}  // namespace zwebm::app
