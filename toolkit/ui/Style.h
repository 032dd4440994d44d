#pragma once
// The size unit of the toolkit's floating windows and the colours they share.
// GUI thread only.

#include <QColor>
#include <QRegion>
#include <QSizeF>
#include <Qt>

#include <array>

class QScreen;

class QPainter;
class QRectF;
class QWidget;

namespace ztool {

// The menu size level of the whole process: 0 Small, 1 Medium, 2 Large; 1 at
// start. Writers keep it within 0..2; readers clamp it anyway (levelIndex).
extern int g_level;

// Size factor of each menu size level.
inline constexpr std::array<double, 3> kLevels{0.6, 0.75, 1.0};

// g_level clamped to 0..2, the index into kLevels.
int levelIndex();

// The size unit of the toolkit's windows: the height of `screen`'s geometry in
// pixels divided by 1080, times kLevels[g_level]; without a screen (null) the
// level factor alone. Lengths are int(k * U), truncated toward zero.
double U(const QScreen* screen);

// int(v), truncated toward zero, for lengths in pixels: NaN gives 0 and the
// result is clamped to +-16777215 (QWIDGETSIZE_MAX).
int px(double v);

// One logical pixel's share of a device pixel on `painter`'s device (1 / its
// device pixel ratio; 1 without a device). Least widths and margins of
// painted shapes are whole device pixels, so that at a scale factor they keep
// their share of the shape instead of growing with the factor.
double devicePixel(const QPainter& painter);

// Accent: checked buttons, hovered rings, the seek bar's knob.
inline constexpr QColor kLilac{168, 85, 247};
// The round close button.
inline constexpr QColor kRed{220, 38, 38};
// Grid-cell separator lines.
inline constexpr QColor kLine{255, 255, 255, 90};
// Menu window outline and title.
inline constexpr QColor kWhite{255, 255, 255, 230};
// Menu window panel fill.
inline constexpr QColor kMenuBg{0, 0, 0, 150};

// Deletes the content of a window that rebuilds itself: its direct child
// widgets that are not windows (an open message box or file dialog stays),
// and its layout. Other child objects (timers) stay too.
void deleteContent(QWidget* owner);

// Paints the light rounded panel of the small toolkit windows (settings
// panel, light dialog frame) into a window of `size`, scaled by `unit`.
void paintLightPanel(QPainter& painter, const QSizeF& size, double unit);

// The window flags of the floating helper windows (menu window, settings
// panel, light dialog frame): a frameless tool window. Not "stay on top":
// a window manager such as mutter keeps such a window above every other
// program's. Each helper is made transient for the picture view instead,
// which keeps it above its view and takes it behind another program with it.
inline constexpr Qt::WindowFlags kHelperWindowFlags = Qt::Tool | Qt::FramelessWindowHint;

// Every pixel that the rounded rectangle `rect` (corner radius `radius`)
// touches, in whole pixels of the window's coordinates: the mask of a shaped
// window, so that the antialiased outline along its corners is not cut off
// (the fill polygon's pixel centres leave gaps there).
QRegion roundedRegion(const QRectF& rect, double radius);

}  // namespace ztool
