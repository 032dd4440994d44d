/*
 * Builds the menu window off screen from made-up state, grabs it as an image and saves such
 * renders as PNG files. Each render comes from a fresh menu that lives only for one call, so the
 * places checks need are worked out from its widgets before it goes. The saving part also switches
 * the global language and size level for a while.
 */
#include "tests/app/MenuGallery.h"

#include "app/Menu.h"
#include "tests/support/VideoFacts.h"
#include "tests/ui/Gallery.h"
#include "toolkit/core/Localize.h"
#include "toolkit/ui/IconButton.h"
#include "toolkit/ui/Style.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QStyleOptionButton>

#include <utility>

namespace zgallery {

ConverterShot converterMenu(bool converting) {
  zwebm::app::Menu menu;
  // A loaded 30 fps video with stereo audio; no file is read.
  menu.info = ztest::videoFacts(30, 9.5e6);
  menu.converting = converting;
  menu.framesDone = 120;
  menu.framesTotal = 375;
  // Runs after the fields are set, so that the controls are built from them; 120 of 375 frames is
  // 32 %.
  menu.rebuild();

  ConverterShot shot;
  shot.raw = menu.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  // Icon buttons have no meta-object of their own: findChildren cannot tell
  // them from the swatches.
  for (const QAbstractButton* button : menu.findChildren<QAbstractButton*>()) {
    const auto* b = dynamic_cast<const ztool::IconButton*>(button);
    if (b && b->icon == ztool::Folder)
      shot.folder = b->mapTo(&menu, QPoint(b->width() / 2, int(b->height() * 0.675)));
  }
  const QCheckBox* keep = menu.findChild<QCheckBox*>();
  QStyleOptionButton option;
  // Gives the style the box's own rectangle and state, from which it works out where the indicator
  // lies.
  option.initFrom(keep);
  const QRect indicator = keep->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, keep);
  shot.keepBox = keep->mapTo(&menu, indicator.center());
  shot.qualityArrow = arrowArea(menu.qualityBox, &menu);

  shot.shown = overBackdrop(shot.raw);
  return shot;
}

bool writeConverterShots(const QString& folder, QString* error) {
  if (!QDir().mkpath(folder)) {
    *error = QStringLiteral("cannot create %1").arg(folder);
    return false;
  }
  const QDir dir(folder);
  const auto save = [&dir, error](const QImage& image, const QString& name) {
    if (image.save(dir.filePath(name))) return true;
    *error = QStringLiteral("cannot write %1").arg(dir.filePath(name));
    return false;
  };
  for (const bool converting : {false, true}) {
    const QString name =
        converting ? QStringLiteral("converter-converting.png") : QStringLiteral("converter-loaded.png");
    // Returning early is fine here, as the globals have not been changed yet.
    if (!save(converterMenu(converting).shown, name)) return false;
  }
  // The small menu in the two languages with the longest texts.
  const int lang = ztool::g_lang;
  const int level = ztool::g_level;
  ztool::g_level = 0;
  bool written = true;
  for (const auto& [code, name] :
       {std::pair{0, "converter-de-small.png"}, std::pair{2, "converter-fr-small.png"}}) {
    ztool::g_lang = code;
    // After a failed save the next menu is not even rendered, but the loop runs out so that the
    // language and level below are restored.
    written = written && save(converterMenu(false).shown, QString::fromLatin1(name));
  }
  ztool::g_lang = lang;
  ztool::g_level = level;
  return written;
}

}  // namespace zgallery
