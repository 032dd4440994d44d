// Writes the toolkit's gallery (icons.png, menu.png, view.png, ...) and the
// converter menu's renders (converter-loaded.png, converter-converting.png,
// converter-de-small.png, converter-fr-small.png) into the
// folder given as the first argument (default "gallery"), for review. Runs on
// the offscreen platform on a simulated 1920x1080 monitor.

#include "tests/app/MenuGallery.h"
#include "tests/ui/Gallery.h"
#include "tests/ui/UiTest.h"
#include "toolkit/core/Localize.h"
#include "toolkit/ui/Style.h"

#include <cstdio>

int main(int argc, char** argv) {
  QTemporaryDir screensDir;
  const QString config = screensDir.filePath(QStringLiteral("screens.json"));
  {
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) || file.write(ztest::kScreens) < 0) return 1;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
  QApplication app(argc, argv);
  ztool::g_level = 2;  // unit 1.0 on the 1080-pixel monitor
  ztool::g_lang = 1;   // English texts
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("gallery");
  QString error;
  if (!zgallery::writeAll(folder, &error) || !zgallery::writeConverterShots(folder, &error)) {
    std::fprintf(stderr, "%s\n", qPrintable(error));
    return 1;
  }
  std::printf("%s\n", qPrintable(QDir(folder).absolutePath()));
  return 0;
}
