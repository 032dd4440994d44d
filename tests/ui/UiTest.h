#pragma once
// Shared helpers of the user-interface tests: a test main on simulated
// monitors, widget renders into transparent images, colour comparison, and a
// probe that tells whether an action quits the application.

#include <QApplication>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include "tests/support/Screens.h"

#include <cstdlib>
#include <functional>

namespace ztest {

// Four monitors side by side, of different heights (the size unit follows the
// height): 1080, 2160, 1440 and 800 pixels.
inline constexpr char kScreens[] =
    R"({"screens":[
 {"name":"A","x":0,"y":0,"width":1920,"height":1080,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1},
 {"name":"B","x":1920,"y":0,"width":3840,"height":2160,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1},
 {"name":"C","x":5760,"y":0,"width":2560,"height":1440,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1},
 {"name":"D","x":8320,"y":0,"width":1280,"height":800,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})";

// The widget painted into a transparent premultiplied image of its size, with
// its children but without a window background.
inline QImage render(QWidget& widget) {
  QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// Colours equal within `tolerance` per channel (antialiasing and premultiplied
// rounding).
inline bool sameColour(const QColor& a, const QColor& b, int tolerance = 2) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

inline QByteArray describe(const QColor& c) {
  return QByteArray(QByteArray("rgba(") + QByteArray::number(c.red()) + ',' + QByteArray::number(c.green()) +
                    ',' + QByteArray::number(c.blue()) + ',' + QByteArray::number(c.alpha()) + ')');
}

// Runs `action` inside the application's event loop and tells whether it
// made the application quit (QCoreApplication::quit, seen as its Quit event).
inline bool quitsApplication(const std::function<void()>& action) {
  struct QuitSeen : QObject {
    bool seen = false;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Quit) seen = true;
      return false;
    }
  } probe;
  qApp->installEventFilter(&probe);
  QTimer::singleShot(0, qApp, [&] {
    action();
    if (!probe.seen) QCoreApplication::exit(5);
  });
  QTimer safety;
  safety.setSingleShot(true);
  QObject::connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(6); });
  safety.start(20000);
  const int rc = QCoreApplication::exec();
  qApp->removeEventFilter(&probe);
  return probe.seen && rc == 0;
}

}  // namespace ztest

#define ZTEST_COLOUR(actual, expected)                                                                    \
  QVERIFY2(                                                                                               \
      ztest::sameColour((actual), (expected)),                                                            \
      QByteArray(QByteArray("got ") + ztest::describe(actual) + " expected " + ztest::describe(expected)) \
          .constData())

// A test main on the simulated monitors `screens` (offscreen platform).
#define ZTEST_UI_MAIN_ON(TestObject, screens)                \
  int main(int argc, char** argv) {                          \
    QTemporaryDir screensDir;                                \
    if (!ztest::useScreens(screensDir, (screens))) return 2; \
    QApplication app(argc, argv);                            \
    TestObject test;                                         \
    return QTest::qExec(&test, argc, argv);                  \
  }

// A test main on the four simulated monitors of kScreens.
#define ZTEST_UI_MAIN_WITH_SCREENS(TestObject) ZTEST_UI_MAIN_ON(TestObject, ztest::kScreens)
