#pragma once
// The refresh of the picture window: the pictures it shows for the menu's
// state at the menu's position, and the move of the menu window off the
// pictures whenever the set of shown pictures changes. GUI thread only.

#include <QString>

#include <functional>

namespace ztool {
class FullView;
}

namespace zwebm::app {

class Menu;

class PictureRefresh {
 public:
  // `onShownChanged` (may be empty) is called after the view got a changed
  // set of pictures (the program moves the menu window off them there).
  PictureRefresh(ztool::FullView& view, Menu& menu, std::function<void()> onShownChanged);

  // Asks the menu's preview players for the pictures at its position, hands
  // the ones at hand to the view (also none), and reports a changed set. The
  // players call the refresh again when a picture arrives.
  void refresh();

  // The letters of the pictures shown at the last refresh: "o" the source,
  // "r" the result.
  QString shownKey;

 private:
  ztool::FullView& view_;
  Menu& menu_;
  std::function<void()> onShownChanged_;
};

}  // namespace zwebm::app
