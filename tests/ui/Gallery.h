#pragma once
// Renders of the toolkit's windows for review: every icon in every button
// style, a menu window with a transport row, the picture window with two
// pictures over a checkerboard, the settings panel, and the shell's layout of
// the three windows on a 1920x1080 monitor. The gallery program writes them as PNG files;
// tst_gallery checks pixels of the same renders.

#include <QColor>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>

class QComboBox;
class QWidget;

namespace zgallery {

// The icon sheet: one row per button style, one column per icon, each button
// kSide pixels in a kCell cell, after a kLabels-wide column of row names. The
// toggle rows are checked; a last row shows image mode (enabled, hovered,
// disabled).
inline constexpr int kSide = 40;
inline constexpr int kCell = 44;
inline constexpr int kLabels = 110;
inline constexpr int kStyleRows = 7;
// Background of the dark rows, and of the Ring row (whose outline is dark).
inline constexpr QRgb kDarkBg = 0xff303038;
inline constexpr QRgb kLightBg = 0xffececec;
QImage iconSheet();
// Top-left of the button for `icon` in style row `row` (0..6) of the sheet.
QPoint buttonAt(int row, int icon);
// Top-left of image-mode button i (0 enabled, 1 hovered, 2 disabled), 100x40.
QPoint imageButtonAt(int i);
// Top-left of a disabled Flat button with the Folder icon (which keeps its
// own colours), beside the image-mode buttons.
QPoint disabledFolderAt();

// `raw` (a window's render, transparent outside its panel) over a diagonal
// gradient backdrop, as a screen would show it.
QImage overBackdrop(const QImage& raw);

// The drop-down arrow's area of `box`, in the coordinates of `window` (an
// ancestor of the box).
QRect arrowArea(const QComboBox* box, const QWidget* window);
// Per row of `area` in `image` that holds `ink`, top to bottom: the number of
// inked pixels in it. A down-pointing triangle gives falling numbers.
QList<int> inkRows(const QImage& image, const QRect& area, const std::function<bool(const QColor&)>& ink);

// The menu window: `raw` is the window's own render (transparent outside the
// panel), `shown` the same over a backdrop picture. Points for checks are in
// window coordinates.
struct MenuShot {
  QImage raw;
  QImage shown;
  QRect close;        // the close button
  QRect play;         // the play button
  QPoint knob;        // centre of the seek bar's knob
  QPoint emptyPanel;  // a point of the panel with no content
};
MenuShot menuWindow();

// The picture window (kViewW x kViewH) with two pictures (kPictureW x
// kPictureH, transparent but for a disc) over checkerboards, separator lines on.
inline constexpr int kViewW = 320;
inline constexpr int kViewH = 180;
inline constexpr int kPictureW = 96;
inline constexpr int kPictureH = 72;
inline constexpr int kChecker = 12;                // checkerboard square side
inline constexpr QRgb kCheckerLight = 0xff9a9a9a;  // the top-left square
inline constexpr QRgb kCheckerDark = 0xff646464;
inline constexpr QRgb kDisc[2] = {0xfff59e0b, 0xff14b8a6};
QImage pictureWindow();

// The settings panel restyled for the first monitor (1920x1080): `raw` is the
// panel's own render (transparent outside the painted panel), `shown` the same
// over a backdrop. Points for checks are in panel coordinates.
struct PanelShot {
  QImage raw;
  QImage shown;
  QRect close;         // the close button
  QRect monitorBox;    // the monitor combo box
  QRect monitorArrow;  // its drop-down arrow's area
  QPoint emptyPanel;   // a point of the panel with no content
};
PanelShot settingsPanel();

// The shell's layout on the first monitor (1920x1080 at 0,0) as the screen
// shows it: the picture window full screen with one 16:9 picture (kShellBlue
// with a kDisc[1] disc in the middle), the menu window in the top-right corner
// and the settings panel opened beside it. Rectangles are in screen pixels.
inline constexpr QRgb kShellBlue = 0xff3b82f6;
struct ShellShot {
  QImage screen;
  QRect view;
  QRect menu;
  QRect panel;
  QPoint menuEmpty;   // a point of the menu's panel with no content
  QPoint panelEmpty;  // a point of the settings panel with no content
};
ShellShot shellLayout();

// Writes the renders as icons.png, menu.png, view.png, settings.png and
// shell.png into `folder`; false (with the reason in `error`) when one cannot
// be written.
bool writeAll(const QString& folder, QString* error);

}  // namespace zgallery
