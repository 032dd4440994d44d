// The window program's pieces that need no window: the file names sent to
// the host and the backdrop's cell size.

#include "app/HostFiles.h"
#include "app/WebmView.h"

#include <QtTest>

class TestEntry : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void fileTextForHost_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("text");
    QTest::newRow("below the root") << "/z/Footage/a.webm" << "/z" << "%ZorvaneRoot%/Footage/a.webm";
    QTest::newRow("root with trailing slash") << "/z/Footage/a.webm" << "/z/" << "%ZorvaneRoot%/Footage/a.webm";
    QTest::newRow("other letter case") << "/Z/footage/a.webm" << "/z" << "%ZorvaneRoot%/footage/a.webm";
    QTest::newRow("folder that merely begins with the root's name") << "/zz/a.webm" << "/z" << "/zz/a.webm";
    QTest::newRow("elsewhere") << "/other/a.webm" << "/z" << "/other/a.webm";
    QTest::newRow("no root") << "/z/a.webm" << "" << "/z/a.webm";
  }

  void fileTextForHost() {
    QFETCH(QString, file);
    QFETCH(QString, root);
    QFETCH(QString, text);
    QCOMPARE(hostFileText(file, root), text);
  }

  void cellSize_data() {
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("cell");
    QTest::newRow("full HD") << 1080 << 16.0;
    QTest::newRow("2160") << 2160 << 32.0;
    QTest::newRow("480: at least 8") << 480 << 8.0;
  }

  void cellSize() {
    QFETCH(int, height);
    QFETCH(double, cell);
    QCOMPARE(WebmView::cellFor(height), cell);
  }
};

QTEST_MAIN(TestEntry)
#include "tst_entry.moc"
