// The one same-file / same-path rule: every answer of sameFile, samePath and
// insideOrSame for links, letter case, "..", trailing separators, relative
// paths, paths that do not exist yet, hard links and bind mounts.

#include "tests/support/Tools.h"
#include "toolkit/core/SamePath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <unistd.h>

using namespace ztool;

// Compares the answers of the path functions with a table of rows, over one folder laid out by
// initTestCase and shared by them. In it, link and o/lb lead to Data, clip-link leads to
// Data/Clip.webm, hard is a second name of that file, and bind shows Data again if the mount
// succeeded. Rows write "$" for the folder, which expand() replaces with its real path.
class TestSamePath : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> tmp_;
  std::unique_ptr<ztest::TempMount> bind_;
  QString root_;

  // "$" stands for the test folder; a path without it stays relative.
  QString expand(const QString& path) const { return QString(path).replace(QLatin1Char('$'), root_); }

 private Q_SLOTS:
  void initTestCase() {
    tmp_ = std::make_unique<QTemporaryDir>();
    // The temporary path may itself run through a link. Without its canonical form, the results of
    // resolvedPath would not match the expected "$/..." paths.
    root_ = QFileInfo(tmp_->path()).canonicalFilePath();
    QDir dir(root_);
    // DataMore is there because its name begins with "Data": a plain prefix comparison would take
    // it for something inside Data.
    for (const char* d : {"Data", "DataMore", "o", "bind"}) QVERIFY(dir.mkpath(QLatin1String(d)));
    QFile clip(root_ + QStringLiteral("/Data/Clip.webm"));
    QVERIFY(clip.open(QIODevice::WriteOnly));
    clip.close();
    QVERIFY(QFile::link(root_ + QStringLiteral("/Data"), root_ + QStringLiteral("/link")));
    QVERIFY(QFile::link(root_ + QStringLiteral("/Data/Clip.webm"), root_ + QStringLiteral("/clip-link")));
    QVERIFY(QFile::link(root_ + QStringLiteral("/Data"), root_ + QStringLiteral("/o/lb")));
    // QFile::link makes symbolic links; a hard link needs the system call.
    QCOMPARE(::link(QFile::encodeName(root_ + QStringLiteral("/Data/Clip.webm")).constData(),
                    QFile::encodeName(root_ + QStringLiteral("/hard")).constData()),
             0);
    // Not checked here, since mounting can be refused; answers() then skips the rows that need it.
    bind_ = std::make_unique<ztest::TempMount>(
        ztest::TempMount::bind(root_ + QStringLiteral("/Data"), root_ + QStringLiteral("/bind")));
  }
  void cleanupTestCase() {
    // The mount goes first, as a folder cannot be removed while something is mounted on it.
    bind_.reset();
    tmp_.reset();
  }

  void answers_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("sameFile");
    QTest::addColumn<bool>("samePath");
    QTest::addColumn<bool>("inside");  // insideOrSame(a, b)

    QTest::newRow("one file, one spelling") << "$/Data/Clip.webm"
                                            << "$/Data/Clip.webm" << true << true << true;
    // On a file system that tells letter case apart, $/data does not exist and sameFile says no,
    // while samePath ignores case.
    QTest::newRow("letter case") << "$/Data/Clip.webm"
                                 << "$/data/CLIP.webm" << false << true << true;
    // To the system a backslash is an ordinary character in a name, so no such file is found;
    // samePath reads it as a separator.
    QTest::newRow("backslashes and dot") << "$\\Data\\Clip.webm"
                                         << "$/Data/./Clip.webm" << false << true << true;
    QTest::newRow("folder with trailing separators") << "$/Data//"
                                                     << "$/Data" << true << true << true;
    // The system does not open a regular file by a path that ends in a separator, hence false for
    // sameFile only.
    QTest::newRow("file with a trailing separator") << "$/Data/Clip.webm/"
                                                    << "$/Data/Clip.webm" << false << true << true;
    QTest::newRow("relative against the current folder") << "Data/Clip.webm"
                                                         << "$/Data/Clip.webm" << true << true << true;
    QTest::newRow("link to the folder") << "$/link"
                                        << "$/Data" << true << true << true;
    QTest::newRow("link to the file") << "$/clip-link"
                                      << "$/Data/Clip.webm" << true << true << true;
    // No link can be resolved here, so samePath must also recognize the file by its identity.
    QTest::newRow("hard link") << "$/hard"
                               << "$/Data/Clip.webm" << true << true << true;
    QTest::newRow("file below a link to the folder") << "$/link/Clip.webm"
                                                     << "$/Data" << false << false << true;
    // Neither file exists yet. The link in the existing part is followed to Data, and the
    // remaining names are compared without regard to case.
    QTest::newRow("new file below a link") << "$/link/new.webm"
                                           << "$/Data/NEW.webm" << false << true << true;
    QTest::newRow("new folders below a link") << "$/link/new/deeper"
                                              << "$/Data" << false << false << true;
    // The system follows lb to Data before it takes "..", which leads to $, so the whole path
    // reaches $/Data.
    QTest::newRow(".. after a link, resolved") << "$/o/lb/../Data"
                                               << "$/Data" << true << true << true;
    // Followed, this path is $; as written, with "lb/.." cancelled out, it is $/o. samePath
    // accepts the written reading too, sameFile only the one the system follows.
    QTest::newRow(".. after a link, written") << "$/o/lb/.."
                                              << "$/o" << false << true << true;
    QTest::newRow(".. in a missing part") << "$/gone/x/../y"
                                          << "$/gone/y" << false << true << true;
    QTest::newRow("missing, case and separators") << "$/gone/A"
                                                  << "$\\gone\\a\\" << false << true << true;
    QTest::newRow("sibling with a longer name") << "$/DataMore"
                                                << "$/Data" << false << false << false;
    // The order of the arguments matters to insideOrSame: the file is in the folder, but the
    // folder is not in the file.
    QTest::newRow("folder against its file") << "$/Data"
                                             << "$/Data/Clip.webm" << false << false << false;
    QTest::newRow("file in its folder") << "$/Data/Clip.webm"
                                        << "$/Data" << false << false << true;
    QTest::newRow("missing beside the folder") << "$/missing"
                                               << "$/Data" << false << false << false;
    QTest::newRow("empty path") << ""
                                << "$/Data" << false << false << false;
    // An empty path equals nothing, not even another empty one.
    QTest::newRow("both empty") << ""
                                << "" << false << false << false;
    QTest::newRow("blanks") << "  "
                            << "$/Data" << false << false << false;
    // A bind mount is no link, so resolving links alone would leave $/bind and $/Data different.
    QTest::newRow("bind mount of the folder") << "$/bind"
                                              << "$/Data" << true << true << true;
    QTest::newRow("file below a bind mount") << "$/bind/Clip.webm"
                                             << "$/Data" << false << false << true;
    QTest::newRow("file through a bind mount") << "$/bind/Clip.webm"
                                               << "$/Data/Clip.webm" << true << true << true;
    QTest::newRow("new file through a bind mount") << "$/bind/new.webm"
                                                   << "$/Data/new.webm" << false << true << true;
  }

  void answers() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, sameFile);
    QFETCH(bool, samePath);
    QFETCH(bool, inside);
    // The skip goes by the row's name, so each row that needs the mount must have "bind mount" in
    // it.
    if (QString(QTest::currentDataTag()).contains(QLatin1String("bind mount")) && !bind_->mounted())
      QSKIP(qPrintable(bind_->why()));
    // The row with a relative path means a file below root_ and depends on this.
    QVERIFY(QDir::setCurrent(root_));
    a = expand(a);
    b = expand(b);
    QCOMPARE(ztool::sameFile(a, b), sameFile);
    // sameFile and samePath must answer alike in either order; insideOrSame is asked one way only,
    // since it is not symmetric.
    QCOMPARE(ztool::sameFile(b, a), sameFile);
    QCOMPARE(ztool::samePath(a, b), samePath);
    QCOMPARE(ztool::samePath(b, a), samePath);
    QCOMPARE(ztool::insideOrSame(a, b), inside);
  }

  void resolved_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("resolved");
    // link becomes Data, the missing "new" and ".." cancel out, and the separator at the end is
    // dropped, which leaves $/Data/x.
    QTest::newRow("link and a missing tail") << "$/link/new/../x/"
                                             << "$/Data/x";
    // Only the followed reading counts here: lb leads to Data, whose parent is $, not the $/o that
    // samePath also accepts.
    QTest::newRow(".. after a link") << "$/o/lb/.."
                                     << "$";
    QTest::newRow("relative") << "o"
                              << "$/o";
    QTest::newRow("root") << "/"
                          << "/";
    QTest::newRow("empty") << ""
                           << "";
  }

  void resolved() {
    QFETCH(QString, path);
    QFETCH(QString, resolved);
    QVERIFY(QDir::setCurrent(root_));
    QCOMPARE(resolvedPath(expand(path)), expand(resolved));
  }
};

QTEST_GUILESS_MAIN(TestSamePath)
#include "tst_samepath.moc"
