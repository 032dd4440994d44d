#pragma once
// The backdrop painted behind the pictures and in the menu's backdrop
// swatches: a grey checkerboard, black or white. GUI thread only (painting).

#include <QRectF>

class QPainter;

namespace zwebm::app {

// The picture backdrop. Values outside the three paint the checkerboard.
enum class Bg { Checkerboard = 0, Black = 1, White = 2 };

// Paints `bg` into `rect`. Black and White fill the rectangle. The
// checkerboard fills it with rgb(153,153,153) and draws dark rgb(102,102,102)
// squares of side `cell` (cut to a whole number of pixels, at least 2; NaN
// and huge values are clamped) starting dark at the rectangle's top-left
// corner; the painter is clipped to `rect` meanwhile and restored afterwards.
void paintBg(QPainter& painter, const QRectF& rect, Bg bg, double cell);

}  // namespace zwebm::app
