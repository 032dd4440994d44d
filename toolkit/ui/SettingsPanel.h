#pragma once
// The small light settings window of a tool: monitor, menu size level,
// interface language and, when the runtime asks for it, whether the tool
// offers to move into an installed Zorvane. It only reports the user's picks
// through its callbacks; its owners decide what a pick does, place the window
// and feed it the current values through setters that raise no callback.
// GUI thread only.

#include "toolkit/ui/IconButton.h"
#include "toolkit/ui/Widgets.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QFormLayout;
class QLabel;
class QVBoxLayout;

namespace ztool {

// A frameless, translucent tool window without parent that stays on top and
// paints a light rounded panel. Not shown and not styled by the constructor:
// the owner calls restyle before showing it.
class SettingsPanel : public QWidget {
 public:
  // Builds the window: a title, then a form with the monitor, menu size and
  // language boxes and the offer-to-move check box (its row hidden), and a
  // close button that hides the window. The monitor items are listed once,
  // here, one per screen; the size box starts at g_level, the language box at
  // German.
  SettingsPanel();
  ~SettingsPanel() override;

  // Select an item without calling any callback (the box's signals are
  // blocked, their previous blocking state restored). setMonitor and setLevel
  // take the index as it is: out of range leaves the box without a current
  // item. setLanguage clamps to 0..2 first.
  void setMonitor(int index);
  void setLevel(int level);
  void setLanguage(int language);
  // Enables or disables the language box.
  void setLanguageEnabled(bool enabled);
  // Sets the check box to `checked` without calling onMoveOption and shows or
  // hides its row; restyles with `unit` when the window is visible or
  // `visible` is true, so that the fixed size follows the row count.
  void setMoveOption(bool visible, bool checked);
  // Sets every translated text again for g_lang (title, size items, the
  // labels, the close button's tool tip, the check box), then restyles with
  // `unit`. Monitor items and language names are not translated.
  void relocalize();
  // Stores `u` (the size unit) in `unit`, sets the unit-scaled style sheet,
  // margins and spacings, fixes the window to its size hint and places the
  // close button.
  void restyle(double u);
  // Places the close button on the top edge of the painted panel, near its
  // right corner.
  void placeClose();

  // The user picked a monitor item (0-based index into the screen list).
  std::function<void(int)> onMonitor;
  // The user picked a menu size: 0 Small, 1 Medium, 2 Large.
  std::function<void(int)> onLevel;
  // The user picked a language: 0 German, 1 English, 2 French.
  std::function<void(int)> onLanguage;
  // The user toggled the offer-to-move check box (true: offer).
  std::function<void(bool)> onMoveOption;

  double unit = 1.0;    // the size unit last given to restyle
  int closeOffset = 1;  // added to the close button's y position

  // Children of the window, created by the constructor, living as long as it.
  QLabel* title = nullptr;  // object name "title"
  ComboBox* monitorBox = nullptr;
  ComboBox* sizeBox = nullptr;
  ComboBox* languageBox = nullptr;
  QCheckBox* moveBox = nullptr;
  IconButton* closeButton = nullptr;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The window's layouts (owned by the window).
  QVBoxLayout* box = nullptr;
  QFormLayout* form = nullptr;
};

}  // namespace ztool
