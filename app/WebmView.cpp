/*
 * Paints the chosen backdrop behind a picture, with cells sized by the view's height.
 */
#include "app/WebmView.h"

#include <algorithm>

namespace zwebm::app {

WebmView::WebmView() { clipToFit = true; }

// The floor of 8 takes over below a height of 540.
double WebmView::cellFor(int height) { return std::max(height / 1080.0 * 16.0, 8.0); }

void WebmView::paintTileBackground(QPainter& painter, const QRectF& rect) {
  paintBg(painter, rect, bg, cellFor(height()));
}

}  // namespace zwebm::app
