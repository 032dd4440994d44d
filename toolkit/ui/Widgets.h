#pragma once
// Small widgets of the toolkit's windows: the grid cell, the yes/no question
// with the light message-box style sheet, the light dialog frame and the check
// badge. GUI thread only.

#include <QColor>
#include <QComboBox>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

class QMessageBox;
class QScreen;
class QVBoxLayout;

namespace ztool {

// The one style sheet of every message box and question (not scaled).
inline constexpr char kLightBoxStyle[] =
    "QWidget{color:#111;background:#f5f5f5;font-family:'Segoe UI';}"
    "QPushButton{background:#fff;border:1px solid #9a9a9a;border-radius:5px;padding:4px 14px;}"
    "QPushButton:hover{border:1px solid rgb(168,85,247);}";

// The style sheet a message box gets: the light one, with the text in the
// application's font size. A box is a child of the window it belongs to and
// would otherwise take the font size of that window's style sheet (the menu
// window's, which follows the menu's own size), out of proportion with its
// buttons and icon at a scale factor.
QString lightBoxStyle();

// Gives `box` the light style sheet (lightBoxStyle) and plain-text format, so
// that outside text (file names, host messages) is never read as rich text or
// a link. Its standard icon is drawn when it is shown, at the screen's pixel
// density: the style's icon comes from small pictures, enlarged (and
// jagged) at a scale factor.
void prepareLightBox(QMessageBox* box);

// A tooltip that shows `text` (a file name, a path, a label from a file) as
// it is: text that Qt would take for rich text is turned into escaped HTML.
QString plainTip(const QString& text);

// A modal question with Yes and No (translated), No the default: true only
// when the user chose Yes; Escape, closing the box, or the parent going away
// while it is open count as No. `text` is shown as plain text.
bool askYesNo(QWidget* parent, const QString& title, const QString& text);

// Places the top-level `window` (not yet shown) wholly on `screen`, centred
// in its available area: its combo boxes are no wider than 24 letters (and
// their icon), whatever their entries; its size (its present size, or its size hint when
// it has none yet) is cut to that area, and when it is next shown it is
// moved to the area's centre by the size it then has (a window larger than
// the area keeps its top-left corner in it). Nothing without a screen.
void centreOnScreen(QWidget* window, QScreen* screen);

// The combo box of the toolkit's windows. The wheel over it is left to its
// window (over a menu window the wheel changes the menu size), so a turn
// never changes a choice. It takes the keyboard focus only from a click or
// Tab (or a pick from its list), never from the window's activation, and a
// press elsewhere in its window hands the focus back: Space and the arrow
// keys stay the transport's. Its drop-down arrow is a filled triangle,
// `arrowHalf` pixels (at least 3 device pixels) to either side of the middle
// and one pixel more high, drawn in `arrowColour` in the middle of the
// drop-down area. Qt's least text height of a combo box (14 pixels) is kept
// in device pixels, so that at a scale factor the box does not grow out of
// proportion with its font.
// It is sized for its widest item whenever an item text changes. Its list
// highlights the current row in the style sheet's selection colours.
class ComboBox : public QComboBox {
 public:
  explicit ComboBox(QWidget* parent = nullptr);

  QColor arrowColour{255, 255, 255, 230};
  int arrowHalf = 3;

  bool eventFilter(QObject* watched, QEvent* event) override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // `hint` less the part of Qt's least text height that a scale factor adds.
  QSize withDeviceFloor(QSize hint) const;

  bool watching_ = false;  // the application's presses are watched
};

// A cell of a menu's grid: draws thin separator lines on its right and bottom
// edges (unless suppressed) and keeps two optional children 4 pixels from its
// top-right and bottom-right corners (they keep their own sizes).
class Cell : public QWidget {
 public:
  explicit Cell(QWidget* parent = nullptr);

  QPointer<QWidget> topRight;
  QPointer<QWidget> bottomRight;
  bool noRightLine = false;   // the last column
  bool noBottomLine = false;  // the last row

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};

// A light, frameless, draggable dialog frame with a title and a round close
// button. Built by its owner with frameLayout, the content, addClose and
// finish; clearAll before building again. Not used by this program.
class LightWindow : public QWidget {
 public:
  // A top-level Tool window without parent: frameless, on top, translucent.
  LightWindow();

  // A vertical layout on the window (owned by it) whose first item is a
  // plain-text "title" label.
  QVBoxLayout* frameLayout(const QString& title);
  // Creates the close button; a click calls closeClicked().
  void addClose(double u);
  // Fixes the size to the size hint, places and raises the close button.
  void finish();
  // Deletes the content (direct child widgets that are not windows, and the
  // layout) and nulls closeButton. Child windows and other objects stay.
  void clearAll();
  // Places the close button on the panel's top edge; nothing without one.
  void placeClose();
  // Called when the close button is clicked; hides the window.
  virtual void closeClicked();

  double unit = 1.0;  // the size unit of this window
  QPointer<QWidget> closeButton;
  bool dragging = false;
  QPoint dragOffset;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};

// A small round check mark: green with a white check when checked, a faint
// ring otherwise. The owner sets `checked` and calls update(). Not used by this program.
class CheckBadge : public QWidget {
 public:
  explicit CheckBadge(QWidget* parent = nullptr);

  bool checked = false;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace ztool
