#include "app/PictureRefresh.h"

#include "app/Menu.h"
#include "media/Preview.h"
#include "toolkit/ui/FullView.h"

namespace zwebm::app {

PictureRefresh::PictureRefresh(ztool::FullView& view, Menu& menu, std::function<void()> onShownChanged)
    : view_(view), menu_(menu), onShownChanged_(std::move(onShownChanged)) {}

void PictureRefresh::refresh() {
  // The key names only the pictures at hand: a player still decoding its
  // first picture adds nothing yet, and its picture's arrival (the player
  // calls the refresh again) changes the key, so the menu window is moved off
  // the pictures the view really shows.
  QList<ztool::Tile> tiles;
  QString key;
  if (menu_.loaded()) {
    if (menu_.showOriginal && menu_.sourcePlayer) {
      menu_.sourcePlayer->request(menu_.position);
      const QImage image = menu_.sourcePlayer->image();
      if (!image.isNull()) {
        tiles.append(ztool::Tile{image, 0});
        key += QLatin1Char('o');
      }
    }
    if (menu_.showResult && menu_.hasResult && menu_.resultPlayer) {
      menu_.resultPlayer->request(menu_.position);
      const QImage image = menu_.resultPlayer->image();
      if (!image.isNull()) {
        tiles.append(ztool::Tile{image, 1});
        key += QLatin1Char('r');
      }
    }
  }
  view_.setTiles(tiles);
  if (key != shownKey) {
    shownKey = key;
    if (onShownChanged_) onShownChanged_();
  }
}

}  // namespace zwebm::app
