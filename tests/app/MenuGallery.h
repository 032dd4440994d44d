#pragma once
// Renders of the converter's menu window for review: a loaded video with its
// controls enabled, and the same during a conversion, when the load button,
// the combo boxes and the checked "Keep audio" box are disabled. The gallery
// program writes them as PNG files; tst_menugallery checks their pixels.

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

namespace zgallery {

// The converter's menu window: `raw` is the window's own render (transparent
// outside the panel), `shown` the same over a backdrop picture. Places for
// checks are in window coordinates.
struct ConverterShot {
  QImage raw;
  QImage shown;
  QPoint folder;       // a point of the load button's yellow folder flap
  QPoint keepBox;      // the middle of the "Keep audio" box's indicator
  QRect qualityArrow;  // the quality box's drop-down arrow area
};
// `converting`: as during a conversion (the controls disabled).
ConverterShot converterMenu(bool converting);

// Writes the renders as converter-loaded.png and converter-converting.png,
// and the loaded menu at the small size in German and French as
// converter-de-small.png and converter-fr-small.png, into `folder`; false (with the reason in `error`) when
// one cannot be written.
bool writeConverterShots(const QString& folder, QString* error);

}  // namespace zgallery
