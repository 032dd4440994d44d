// The platform the window program starts on, from its environment.

#include "toolkit/ui/Session.h"

#include <QtTest>

// Feeds chooseSession three environment values as plain byte strings and checks the platform it
// picks and its two flags. QtTest runs choice() once for each row that choice_data() adds, so the
// process's own environment plays no part in the inputs.
class TestSession : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void choice_data() {
    QTest::addColumn<QByteArray>("platform");  // QT_QPA_PLATFORM
    QTest::addColumn<QByteArray>("display");   // DISPLAY
    QTest::addColumn<QByteArray>("wayland");   // WAYLAND_DISPLAY
    QTest::addColumn<QByteArray>("chosen");    // set before the start; empty: left as it is
    // True in just one row, where Wayland is the sole display and the platform was not preset; a
    // preset "wayland" leaves it false.
    QTest::addColumn<bool>("waylandOnly");
    QTest::addColumn<bool>("graphical");
    QTest::newRow("X11 session") << QByteArray() << QByteArray(":0") << QByteArray() << QByteArray("xcb")
                                 << false << true;
    // With both displays present X11 wins: ":1" and "wayland-0" give "xcb".
    QTest::newRow("Wayland with XWayland")
        << QByteArray() << QByteArray(":1") << QByteArray("wayland-0") << QByteArray("xcb") << false << true;
    QTest::newRow("Wayland alone") << QByteArray() << QByteArray() << QByteArray("wayland-0")
                                   << QByteArray("wayland") << true << true;
    QTest::newRow("no display") << QByteArray() << QByteArray() << QByteArray() << QByteArray() << false
                                << false;
    QTest::newRow("user's wayland kept") << QByteArray("wayland") << QByteArray(":1")
                                         << QByteArray("wayland-0") << QByteArray() << false << true;
    QTest::newRow("user's xcb kept") << QByteArray("xcb") << QByteArray(":0") << QByteArray() << QByteArray()
                                     << false << true;
    // A preset platform is not swapped for one that would work: "xcb" without DISPLAY stays and
    // graphical is false, although "wayland-0" is there.
    QTest::newRow("user's xcb without an X server")
        << QByteArray("xcb") << QByteArray() << QByteArray("wayland-0") << QByteArray() << false << false;
    QTest::newRow("user's wayland without a compositor")
        << QByteArray("wayland") << QByteArray(":0") << QByteArray() << QByteArray() << false << false;
    // The options after the colon must not hide the "xcb" before it; taken as some other platform,
    // like "offscreen" below, it would count as graphical without a display.
    QTest::newRow("user's xcb with options")
        << QByteArray("xcb:nomitshm") << QByteArray() << QByteArray() << QByteArray() << false << false;
    QTest::newRow("offscreen needs no display")
        << QByteArray("offscreen") << QByteArray() << QByteArray() << QByteArray() << false << true;
  }

  // QFETCH looks columns up by name and type, so both must match choice_data().
  void choice() {
    QFETCH(QByteArray, platform);
    QFETCH(QByteArray, display);
    QFETCH(QByteArray, wayland);
    QFETCH(QByteArray, chosen);
    QFETCH(bool, waylandOnly);
    QFETCH(bool, graphical);
    const ztool::SessionChoice c = ztool::chooseSession(platform, display, wayland);
    QCOMPARE(c.platform, chosen);
    QCOMPARE(c.waylandOnly, waylandOnly);
    QCOMPARE(c.graphical, graphical);
  }
};

// Starts a QCoreApplication, so the test itself runs without a display.
QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
