#pragma once
// The toolkit's vector icons and its one button kind. GUI thread only.

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QRectF>

class QPainter;

namespace ztool {

// The 26 icons, in this order. Pause is Play + 1: the transport row picks the
// play button's icon as Play plus the playing flag.
enum Icon : int {
  Folder,
  Save,
  Camera,
  Eye,
  Gear,
  Close,
  Minimize,
  Plus,
  Separators,
  Grip,
  HandOver,
  Back,
  Palette,
  PaletteSettings,
  Reload,
  Dot,
  Stop,
  Play,
  Pause,
  ToStart,
  FrameBack,
  FrameForward,
  Speaker,
  Compare,
  Shrink,
  Stack,
};

// Number of icons; valid values are 0 .. kIconCount - 1.
inline constexpr int kIconCount = 26;

// Paints `icon` into `rect` in `colour` (Folder and Palette bring colours of
// their own; Dot is red, faint when colour's alpha is 119 or less). The
// painter's state is saved and restored. Least pen widths are in device
// pixels of the painter's device (1.2 for the default pen), so that an icon
// keeps its strokes' share at any scale factor. A value outside 0..25, or a rect with
// a coordinate that is not finite, paints nothing.
void drawIcon(QPainter& painter, Icon icon, const QRectF& rect, const QColor& colour);

// A button painted with an icon, or in image mode with a picture and an arrow
// pointing to it. Toggle and LightToggle are checkable. Never takes the
// keyboard focus while s_noFocus is true.
class IconButton : public QAbstractButton {
 public:
  enum Style { Flat, Toggle, Red, LightSquare, LightRound, LightToggle, Ring };

  IconButton(Icon icon, Style style, QWidget* parent = nullptr);
  ~IconButton() override;

  // (side, side).
  QSize sizeHint() const override;

  // The icon painted; callers may change it and call update().
  Icon icon;
  // When not null the button is painted in image mode and `icon` is ignored.
  QImage image;
  // The look, fixed at construction.
  const Style style;
  // The side in pixels that sizeHint reports; callers set unit-scaled sides.
  int side = 24;

  // Read by the constructor: true (the default) gives Qt::NoFocus.
  static bool s_noFocus;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The button less one device pixel on every side.
  QRectF innerRect(const QPainter& painter) const;
  // Paints the style's background; returns the icon colour for it.
  QColor paintBackground(QPainter& painter) const;
  // Icon mode: `icon` in `colour` inside the inner rectangle.
  void paintIcon(QPainter& painter, const QColor& colour) const;
  // Image mode: the light box, `image` on its right and the arrow to it.
  void paintImage(QPainter& painter) const;
};

}  // namespace ztool
