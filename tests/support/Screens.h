#pragma once
// Simulated monitors for tests on Qt's offscreen platform.

#include <QFile>
#include <QTemporaryDir>

namespace ztest {

// Two monitors side by side: S1 1920x1080 at 0,0 and S2 2560x1440 at 1920,0.
inline constexpr char kTwoScreens[] =
    R"({"screens":[
 {"name":"S1","x":0,"y":0,"width":1920,"height":1080,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1},
 {"name":"S2","x":1920,"y":0,"width":2560,"height":1440,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})";

// Writes the screen configuration `screens` into `dir` and points the
// offscreen platform at it. Call before the application object exists; `dir`
// must outlive it. False when the configuration cannot be written.
inline bool useScreens(const QTemporaryDir& dir, const char* screens) {
  const QString config = dir.filePath(QStringLiteral("screens.json"));
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly) || file.write(screens) < 0) return false;
  file.close();
  qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
  return true;
}

}  // namespace ztest
