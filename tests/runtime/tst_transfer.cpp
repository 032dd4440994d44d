// Carrying the tool's data: which folders go along, moving and copying files
// without overwriting anything, the free " (n)" names and the JSON merge.

#include "tests/support/FakeHost.h"
#include "tests/support/Tools.h"
#include "toolkit/base/FileWrite.h"
#include "toolkit/core/ToolInfo.h"
#include "toolkit/runtime/Install.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <sys/stat.h>

#include <memory>

using namespace ztool;

namespace {

// An unreadable or missing file yields the text "<missing>" rather than empty bytes, so comparing
// against an empty file still notices that the file is not there.
QByteArray bytesOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every entry below `dir` (files, links, folders), relative, sorted.
QStringList treeOf(const QString& dir) {
  QStringList list;
  // Hidden and System make dot files, FIFOs and dangling links show up, so a stray temporary
  // cannot escape a comparison. Links to folders are listed but not entered, as FollowSymlinks is
  // not set.
  QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) list.append(QDir(dir).relativeFilePath(it.next()));
  // The iterator promises no order. The sort goes by character code, so expected lists put
  // "B.WebM" before "a.webm" and "clip (2).webm" before "clip.webm" (a space sorts before a dot).
  list.sort();
  return list;
}

QJsonObject item(const QString& name, int v) {
  return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("v"), v}};
}

// Builds a file for the merge tests: `extra` holds the members beside "items". An "items" member
// in `extra` would be replaced by the insert.
QByteArray listFile(const QJsonArray& items, const QJsonObject& extra = {}) {
  QJsonObject o = extra;
  o.insert(QStringLiteral("items"), items);
  return QJsonDocument(o).toJson();
}

// Bytes that do not parse, a root that is no object and a missing member all end as an empty
// array, so an empty result alone does not prove that the list was empty.
QJsonArray itemsOf(const QString& path) {
  return QJsonDocument::fromJson(bytesOf(path)).object().value(QStringLiteral("items")).toArray();
}

// Where a file arrives while a transfer carries one to that name.
QString g_arrival;

// Puts a file at g_arrival just before the carried file goes in, once.
int arriveMeanwhile(zorvane::platform::WriteStep step, const QByteArray&) {
  // Clearing the name makes this fire a single time, so the carried file's next attempt under
  // another name goes undisturbed. The empty name also tells the test that the arrival took place.
  if (step == zorvane::platform::WriteStep::Placing && !g_arrival.isEmpty()) {
    ztest::touch(g_arrival, "arrived");
    g_arrival.clear();
  }
  return 0;
}

}  // namespace

// Runs transferTree() and dataTransfers() on real folders. Each test, and each row of its _data
// table, starts with init() and a fresh temporary folder, so rows share nothing on disk. The tests
// then compare two things: the counters in TreeStats and the actual bytes on both sides, since
// either could be right while the other is wrong.
class TestTransfer : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> tmp_;
  // Set by init(), which creates only from_. Tests that need to_ beforehand make it themselves;
  // the others also check that a transfer creates its target.
  QString from_, to_;

 private Q_SLOTS:
  void init() {
    // The tool info outlives a test, so it is set again here; otherwise the mergeSpecs or dataDirs
    // a previous test put in would reach the next one.
    setToolInfo(ztest::zwebmInfo());
    tmp_ = std::make_unique<QTemporaryDir>();
    from_ = tmp_->path() + QStringLiteral("/from");
    to_ = tmp_->path() + QStringLiteral("/to");
    QDir().mkpath(from_);
  }
  // Also runs after a failed check. Destroying the QTemporaryDir removes the whole folder tree.
  void cleanup() { tmp_.reset(); }

  // One arriving file against what the target already holds.
  void clash_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("atTarget");  // names already there, each holding "old"
    QTest::addColumn<QByteArray>("content");    // of the arriving file
    QTest::addColumn<bool>("move");
    QTest::addColumn<QString>("arrivesAs");  // empty: left out as identical
    QTest::addColumn<int>("renamed");
    QTest::addColumn<int>("identical");

    const QByteArray old("old");
    QTest::newRow("missing target, move")
        << "clip.webm" << QStringList{} << old << true << "clip.webm" << 0 << 0;
    QTest::newRow("missing target, copy")
        << "clip.webm" << QStringList{} << old << false << "clip.webm" << 0 << 0;
    // An identical file counts neither as carried nor as renamed, yet a move still takes the
    // source away, because its bytes are already at the target.
    QTest::newRow("identical, move deletes the source")
        << "clip.webm" << QStringList{"clip.webm"} << old << true << "" << 0 << 1;
    QTest::newRow("identical, copy keeps the source")
        << "clip.webm" << QStringList{"clip.webm"} << old << false << "" << 0 << 1;
    // "new" and "old" are both three bytes long, so the size cannot tell them apart and the
    // contents have to be read. The file then arrives as "clip (2).webm" with renamed = 1.
    QTest::newRow("same size, other bytes")
        << "clip.webm" << QStringList{"clip.webm"} << QByteArray("new") << true << "clip (2).webm" << 1 << 0;
    QTest::newRow("other size") << "clip.webm" << QStringList{"clip.webm"} << QByteArray("longer") << false
                                << "clip (2).webm" << 1 << 0;
    QTest::newRow("(2) taken too") << "clip.webm" << QStringList{"clip.webm", "clip (2).webm"}
                                   << QByteArray("new") << true << "clip (3).webm" << 1 << 0;
    // With no suffix to keep at the end, the number goes after the whole name.
    QTest::newRow("name without a dot")
        << "notes" << QStringList{"notes"} << QByteArray("new") << true << "notes (2)" << 1 << 0;
    // "%1" and "%2" are place markers for QString::arg(), so building the free name by chained
    // arg() calls on the file name would garble it.
    QTest::newRow("percent signs stay") << "a%1b%2.webm" << QStringList{"a%1b%2.webm"} << QByteArray("new")
                                        << true << "a%1b%2 (2).webm" << 1 << 0;
    QTest::newRow("two empty files") << "e.webm" << QStringList{"e.webm"} << QByteArray() << true << "" << 0
                                     << 1;
  }

  void clash() {
    QFETCH(QString, name);
    QFETCH(QStringList, atTarget);
    QFETCH(QByteArray, content);
    QFETCH(bool, move);
    QFETCH(QString, arrivesAs);
    QFETCH(int, renamed);
    QFETCH(int, identical);
    // A percent sign in the folders must survive the free name as well.
    const QString to = to_ + QStringLiteral("/x%1");
    // The row with an empty arriving file needs an empty file at the target too; all other rows
    // put "old" there.
    const QByteArray old = content.isEmpty() ? QByteArray() : QByteArray("old");
    // In the two "missing target" rows this loop does nothing, so the target folder itself does
    // not exist when the transfer starts.
    for (const QString& n : atTarget) ztest::touch(to + QLatin1Char('/') + n, old);
    const QString src = ztest::touch(from_ + QLatin1Char('/') + name, content);

    TreeStats stats;
    // The empty last argument means no name filters: the whole tree is carried, sub-folders
    // included.
    transferTree(from_, to, move, stats, {});
    QVERIFY2(stats.failed.isEmpty(), qPrintable(stats.failed.join(QLatin1Char(';'))));
    QCOMPARE(stats.files, arrivesAs.isEmpty() ? 0 : 1);
    QCOMPARE(stats.renamed, renamed);
    QCOMPARE(stats.identical, identical);
    QCOMPARE(stats.merged, 0);
    // Holds whether the file was carried, renamed or left out as identical: a move ends without
    // the source, a copy with it.
    QCOMPARE(QFileInfo::exists(src), !move);
    if (!arrivesAs.isEmpty()) QCOMPARE(bytesOf(to + QLatin1Char('/') + arrivesAs), content);
    for (const QString& n : atTarget) QCOMPARE(bytesOf(to + QLatin1Char('/') + n), old);  // never overwritten
    // Counting the entries catches what the name checks above cannot: a leftover temporary or a
    // second copy under an unexpected name.
    QCOMPARE(treeOf(to).size(), atTarget.size() + (arrivesAs.isEmpty() ? 0 : 1));
  }

  // A file identical to the arriving one under one of its " (n)" names counts
  // as already there: exporting again adds no copy.
  void sameBytesUnderASuffixedName_data() {
    QTest::addColumn<QStringList>("atTarget");  // "name=content"
    QTest::addColumn<int>("runs");
    QTest::addColumn<QStringList>("after");  // the target folder at the end
    QTest::addColumn<int>("identical");      // in the last run
    // Run 1 finds "theirs" under clip.webm and puts "mine" at clip (2).webm. Runs 2 and 3 find the
    // same bytes there, so the last run reports identical = 1 and files = 0.
    QTest::newRow("the same export three times")
        << QStringList{"clip.webm=theirs"} << 3 << QStringList{"clip (2).webm", "clip.webm"} << 1;
    // The search must not stop at the first numbered name with other bytes: (2) differs, but (3)
    // already holds "mine".
    QTest::newRow("same bytes under (3), other bytes under (2)")
        << QStringList{"clip.webm=theirs", "clip (2).webm=other", "clip (3).webm=mine"} << 1
        << QStringList{"clip (2).webm", "clip (3).webm", "clip.webm"} << 1;
    // Neither "clip (2)x.webm" nor "clip (x).webm" is a numbered form of clip.webm, so their equal
    // bytes do not count and the file is carried to clip (2).webm.
    QTest::newRow("same bytes under a name that only looks alike")
        << QStringList{"clip.webm=theirs", "clip (2)x.webm=mine", "clip (x).webm=mine"} << 1
        << QStringList{"clip (2).webm", "clip (2)x.webm", "clip (x).webm", "clip.webm"} << 0;
  }
  void sameBytesUnderASuffixedName() {
    QFETCH(QStringList, atTarget);
    QFETCH(int, runs);
    QFETCH(QStringList, after);
    QFETCH(int, identical);
    for (const QString& entry : atTarget) {
      // Splits at each "=", so neither a name nor a content in the table may contain one.
      const QStringList parts = entry.split(QLatin1Char('='));
      ztest::touch(to_ + QLatin1Char('/') + parts[0], parts[1].toUtf8());
    }
    ztest::touch(from_ + QStringLiteral("/clip.webm"), "mine");
    TreeStats stats;
    for (int run = 0; run < runs; ++run) {
      // Reset for each run, so the checks below see the last run and not a sum over all of them.
      stats = {};
      transferTree(from_, to_, false, stats, {});
    }
    QCOMPARE(treeOf(to_), after);
    QCOMPARE(stats.identical, identical);
    // There is one source file, and it is either carried or found identical, so the two counters
    // add up to 1.
    QCOMPARE(stats.files, 1 - identical);
    QVERIFY(stats.failed.isEmpty());
  }

  // A file that arrives at the target name after the transfer found it free
  // stays; the carried file takes the next free name.
  void arrivalMeanwhileStays_data() {
    QTest::addColumn<bool>("move");
    QTest::newRow("move") << true;
    QTest::newRow("copy") << false;
  }
  void arrivalMeanwhileStays() {
    QFETCH(bool, move);
    const QString src = ztest::touch(from_ + QStringLiteral("/clip.webm"), "mine");
    QDir().mkpath(to_);
    g_arrival = to_ + QStringLiteral("/clip.webm");
    zorvane::platform::setWriteProbe(arriveMeanwhile);
    TreeStats stats;
    transferTree(from_, to_, move, stats, {});
    // Taken out before the first check, because a failing QCOMPARE returns from the function at
    // once and would leave the probe in place for the following tests.
    zorvane::platform::setWriteProbe(nullptr);
    QVERIFY(g_arrival.isEmpty());  // it did arrive
    QCOMPARE(bytesOf(to_ + QStringLiteral("/clip.webm")), QByteArray("arrived"));
    QCOMPARE(bytesOf(to_ + QStringLiteral("/clip (2).webm")), QByteArray("mine"));
    QCOMPARE(stats.files, 1);
    // Counts as renamed although clip.webm was free when the transfer began: what matters is the
    // name the file finally got.
    QCOMPARE(stats.renamed, 1);
    QVERIFY(stats.failed.isEmpty());
    QCOMPARE(QFileInfo::exists(src), !move);
  }

  // A move that could copy a file but not remove its source (a folder the
  // user may read but not change) reports the source that stayed.
  void unremovableSourceIsReported() {
    ZTEST_NEEDS_ROOT("move as another user (chown, setresuid)");
    const QString src = ztest::touch(from_ + QStringLiteral("/clip.webm"), "mine");
    QDir().mkpath(to_);
    // QTemporaryDir creates its folder for the owner alone, so the other user could not even reach
    // from_ and to_ without this.
    QCOMPARE(::chmod(QFile::encodeName(tmp_->path()).constData(), 0755), 0);
    // Only the target is handed over. The source folder keeps its owner, so user 4242 can read
    // clip.webm but not delete it, which is the situation under test.
    QVERIFY(ztest::chownTree(to_, 4242));
    TreeStats stats;
    {
      // The inner block limits the change of user to the transfer; the checks after it run as the
      // original user again.
      const ztest::AsUser user(4242);
      QVERIFY(user.active());
      transferTree(from_, to_, true, stats, {});
    }
    QCOMPARE(bytesOf(to_ + QStringLiteral("/clip.webm")), QByteArray("mine"));
    QCOMPARE(bytesOf(src), QByteArray("mine"));
    // The copy arrived, so the file counts as carried and not as failed; the source left behind is
    // reported in sourcesLeft alone.
    QCOMPARE(stats.files, 1);
    QVERIFY(stats.failed.isEmpty());
    QCOMPARE(stats.sourcesLeft, QStringList{QDir::toNativeSeparators(src)});
  }

  // A transfer whose target is its own source, reached in several ways:
  // nothing is carried, counted or deleted.
  void ontoItself_data() {
    QTest::addColumn<QString>("route");
    QTest::addColumn<bool>("move");
    QTest::addColumn<bool>("filtered");
    QTest::newRow("the same folder, move") << "same" << true << true;
    QTest::newRow("the same folder, copy") << "same" << false << true;
    QTest::newRow("the same folder, whole tree") << "same" << true << false;
    QTest::newRow("a link to the folder") << "link" << true << true;
    QTest::newRow("a second path to the folder (bind mount)") << "bind" << true << true;
    QTest::newRow("a second path, whole tree (bind mount)") << "bind" << true << false;
    QTest::newRow("target files link to the source files") << "file links" << true << true;
  }

  void ontoItself() {
    QFETCH(QString, route);
    QFETCH(bool, move);
    QFETCH(bool, filtered);
    ToolInfo info = ztest::zwebmInfo();
    // Makes list.json a candidate for merging, so that path too has to notice that source and
    // target are one file.
    info.mergeSpecs = {QStringLiteral("list.json:items")};
    setToolInfo(info);
    const QStringList names{QStringLiteral("a.webm"), QStringLiteral("b.webm"), QStringLiteral("list.json")};
    for (const QString& n : names) ztest::touch(from_ + QLatin1Char('/') + n, n.toUtf8());
    ztest::touch(from_ + QStringLiteral("/sub/c.webm"), "c");
    // Declared at function level because the mount has to last until the final checks, beyond the
    // branch that creates it.
    std::unique_ptr<ztest::TempMount> mount;
    QString to = from_;
    if (route == QLatin1String("link")) {
      to = tmp_->path() + QStringLiteral("/link");
      QVERIFY(QFile::link(from_, to));
    } else if (route == QLatin1String("bind")) {
      to = tmp_->path() + QStringLiteral("/bind");
      QVERIFY(QDir().mkpath(to));
      mount = std::make_unique<ztest::TempMount>(ztest::TempMount::bind(from_, to));
      if (!mount->mounted()) {
        // Without the right to mount, a link is the second path.
        qInfo("%s; a link stands in", qPrintable(mount->why()));
        // QFile::link() does not replace an existing entry, so the empty mount point has to go
        // before a link can take its name.
        QVERIFY(QDir().rmdir(to));
        QVERIFY(QFile::link(from_, to));
      }
    } else if (route == QLatin1String("file links")) {
      // Here the two folders really are different and only the files coincide, so comparing folder
      // paths is not enough. The filters keep the transfer at the top level, away from sub/c.webm,
      // which has no link.
      to = to_;
      QVERIFY(QDir().mkpath(to));
      for (const QString& n : names)
        QVERIFY(QFile::link(from_ + QLatin1Char('/') + n, to + QLatin1Char('/') + n));
    }
    const QStringList filters =
        filtered ? QStringList{QStringLiteral("*.webm"), QStringLiteral("*.json")} : QStringList{};
    TreeStats stats;
    transferTree(from_, to, move, stats, filters);
    QVERIFY2(stats.failed.isEmpty(), qPrintable(stats.failed.join(QLatin1Char(';'))));
    QCOMPARE(stats.files, 0);
    QCOMPARE(stats.renamed, 0);
    QCOMPARE(stats.merged, 0);
    // Zero matters most here: a file compared with itself has equal bytes, and a move that took it
    // for an identical copy would delete the only one there is.
    QCOMPARE(stats.identical, 0);
    for (const QString& n : names) {
      QCOMPARE(bytesOf(from_ + QLatin1Char('/') + n), n.toUtf8());
      QCOMPARE(bytesOf(to + QLatin1Char('/') + n), n.toUtf8());
    }
    QCOMPARE(bytesOf(from_ + QStringLiteral("/sub/c.webm")), QByteArray("c"));
  }

  // A target on another, full file system: the file does not fit. Nothing
  // is left under the real name (nor a temporary), the source stays, and a
  // retry once there is room brings the file under its own name.
  void fullTargetOnAnotherFileSystem_data() {
    QTest::addColumn<bool>("move");
    QTest::newRow("move") << true;
    QTest::newRow("copy") << false;
  }

  void fullTargetOnAnotherFileSystem() {
    QFETCH(bool, move);
    QVERIFY(QDir().mkpath(to_));
    // The numbers: of 2 MiB the filler takes 1 MiB, so the 1.5 MiB file does not fit. Once the
    // filler is gone it does.
    const ztest::TempMount small = ztest::TempMount::tmpfs(to_, 2 * 1024 * 1024);
    if (!small.mounted()) QSKIP(qPrintable(small.why()));
    const QString filler = ztest::touch(to_ + QStringLiteral("/filler.bin"), QByteArray(1024 * 1024, 'f'));
    QCOMPARE(QFileInfo(filler).size(), 1024 * 1024);
    QByteArray big(1536 * 1024, 0);
    // The i / 4096 part shifts the pattern from one 4096-byte block to the next: block 0 starts
    // with 0, block 1 with 1. Neighbouring blocks that were swapped, or a stretch left as zeros,
    // would show in the comparison.
    for (int i = 0; i < big.size(); ++i) big[i] = char(i * 7 + i / 4096);
    const QString src = ztest::touch(from_ + QStringLiteral("/big1.webm"), big);
    const auto entries = [this] {
      return QDir(to_).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };

    TreeStats stats;
    transferTree(from_, to_, move, stats, {QStringLiteral("*.webm")});
    QCOMPARE(stats.failed, QStringList{QDir::toNativeSeparators(src)});
    QCOMPARE(stats.files, 0);
    // The listing includes hidden entries, so a partly written file is found under any name.
    QCOMPARE(entries(), QStringList{QStringLiteral("filler.bin")});
    QCOMPARE(bytesOf(src), big);

    QVERIFY(QFile::remove(filler));
    TreeStats retry;
    transferTree(from_, to_, move, retry, {QStringLiteral("*.webm")});
    QVERIFY2(retry.failed.isEmpty(), qPrintable(retry.failed.join(QLatin1Char(';'))));
    QCOMPARE(retry.files, 1);
    // A remnant of the first attempt under the real name would have pushed the retry to "big1
    // (2).webm".
    QCOMPARE(retry.renamed, 0);
    QCOMPARE(entries(), QStringList{QStringLiteral("big1.webm")});
    QCOMPARE(bytesOf(to_ + QStringLiteral("/big1.webm")), big);
    QCOMPARE(QFileInfo::exists(src), !move);
  }

  void largeFilesComparedInPasses() {
    // Equal up to the last byte of the second pass: the comparison must read on.
    QByteArray a(3 * 1024 * 1024 + 17, 'x');
    QByteArray b = a;
    // Both files are 3145745 bytes long and differ only at offset 2097157, so neither the size nor
    // a look at the beginning can tell them apart.
    b[2 * 1024 * 1024 + 5] = 'y';
    ztest::touch(from_ + QStringLiteral("/same.webm"), a);
    ztest::touch(to_ + QStringLiteral("/same.webm"), a);
    ztest::touch(from_ + QStringLiteral("/differs.webm"), b);
    ztest::touch(to_ + QStringLiteral("/differs.webm"), a);
    TreeStats stats;
    transferTree(from_, to_, true, stats, {});
    QCOMPARE(stats.identical, 1);
    QCOMPARE(stats.renamed, 1);
    QCOMPARE(bytesOf(to_ + QStringLiteral("/differs (2).webm")), b);
  }

  void whichDataGoesAlong_data() {
    QTest::addColumn<QStringList>("files");    // below the old root, "" content
    QTest::addColumn<QStringList>("folders");  // empty folders below the old root
    QTest::addColumn<QString>("dataSubdir");
    QTest::addColumn<QStringList>("dataDirs");
    QTest::addColumn<QStringList>("expected");  // "from -> to [filters]", relative

    QTest::newRow("nothing") << QStringList{} << QStringList{} << "" << QStringList{} << QStringList{};
    QTest::newRow("own files") << QStringList{"a.webm", "b.txt"} << QStringList{} << "" << QStringList{}
                               << QStringList{"old -> new/ZWebm [*.webm]"};
    // The filter "*.webm" also takes CLIP.WEBM, on a file system that tells letter case apart as
    // well.
    QTest::newRow("any letter case") << QStringList{"CLIP.WEBM"} << QStringList{} << "" << QStringList{}
                                     << QStringList{"old -> new/ZWebm [*.webm]"};
    QTest::newRow("not from a sub-folder")
        << QStringList{"sub/a.webm", "a.txt"} << QStringList{} << "" << QStringList{} << QStringList{};
    // Folders alone are no data: data/x/y holds no file and "presets" does not exist, so neither
    // gives a transfer.
    QTest::newRow("data folder with only empty sub-folders")
        << QStringList{} << QStringList{"data/x/y"} << "data" << QStringList{"presets"} << QStringList{};
    QTest::newRow("data folder with a hidden file")
        << QStringList{"data/x/.hidden"} << QStringList{} << "data" << QStringList{}
        << QStringList{"old/data -> new/data []"};
    // Fixes the order: the data folder first, then the tool's own files, then dataDirs in their
    // given order, with "missing" passed over. The data folder goes to new/data, the rest below
    // new/ZWebm. Empty brackets stand for a transfer without filters.
    QTest::newRow("all three, in order")
        << QStringList{"data/a", "a.webm", "presets/p.json", "looks/l"} << QStringList{} << "data"
        << QStringList{"presets", "missing", "looks"}
        << QStringList{"old/data -> new/data []", "old -> new/ZWebm [*.webm]",
                       "old/presets -> new/ZWebm/presets []", "old/looks -> new/ZWebm/looks []"};
  }

  void whichDataGoesAlong() {
    QFETCH(QStringList, files);
    QFETCH(QStringList, folders);
    QFETCH(QString, dataSubdir);
    QFETCH(QStringList, dataDirs);
    QFETCH(QStringList, expected);
    ToolInfo info = ztest::zwebmInfo();
    info.dataSubdir = dataSubdir;
    info.dataDirs = dataDirs;
    setToolInfo(info);
    const QString base = tmp_->path() + QLatin1Char('/');
    const QString old = base + QStringLiteral("old");
    QDir().mkpath(old);
    for (const QString& f : files) ztest::touch(old + QLatin1Char('/') + f);
    for (const QString& d : folders) QDir().mkpath(old + QLatin1Char('/') + d);
    QStringList got;
    // The old root is passed for both source folders, while the two target folders differ, so the
    // rows tell apart where things go but not which source argument was used.
    for (const Transfer& t :
         dataTransfers(old, old, base + QStringLiteral("new"), base + QStringLiteral("new/ZWebm")))
      got.append(QStringLiteral("%1 -> %2 [%3]")
                     .arg(QDir(base).relativeFilePath(t.from), QDir(base).relativeFilePath(t.to),
                          t.nameFilters.join(QLatin1Char(','))));
    QCOMPARE(got, expected);
  }

  void filteredTransferTakesOnlyMatchingFiles() {
    ztest::touch(from_ + QStringLiteral("/a.webm"), "a");
    ztest::touch(from_ + QStringLiteral("/B.WebM"), "b");
    ztest::touch(from_ + QStringLiteral("/c.txt"), "c");
    ztest::touch(from_ + QStringLiteral("/sub/d.webm"), "d");
    TreeStats stats;
    // A filter also keeps the transfer at the top level: sub/d.webm matches the pattern and still
    // stays where it is.
    transferTree(from_, to_, true, stats, {QStringLiteral("*.webm")});
    QCOMPARE(stats.files, 2);
    QCOMPARE(treeOf(to_), (QStringList{"B.WebM", "a.webm"}));
    QCOMPARE(treeOf(from_), (QStringList{"c.txt", "sub", "sub/d.webm"}));  // no folder removed
  }

  // A file that cannot be moved is listed; the others move; emptied folders
  // go, deepest first; folders still holding a file and the source stay.
  void failedMoveAndEmptiedFolders() {
    ztest::touch(from_ + QStringLiteral("/top.webm"), "t");
    ztest::touch(from_ + QStringLiteral("/x/y/z/deep.webm"), "d");
    ztest::touch(from_ + QStringLiteral("/.hidden/h"), "h");
    ztest::touch(from_ + QStringLiteral("/blocked/b.webm"), "b");
    // Folders that were empty from the start are removed from the source by a whole-tree move,
    // just like those it empties itself.
    QDir().mkpath(from_ + QStringLiteral("/empty/inner"));
    // A plain file holds the name that the folder "blocked" would need, so b.webm has nowhere to
    // go and must end up in `failed`.
    ztest::touch(to_ + QStringLiteral("/blocked"), "a file where the folder should be");
    TreeStats stats;
    transferTree(from_, to_, true, stats, {});
    QCOMPARE(stats.failed, QStringList{QDir::toNativeSeparators(from_ + QStringLiteral("/blocked/b.webm"))});
    // top.webm, deep.webm and the hidden h: one failure does not stop the files around it.
    QCOMPARE(stats.files, 3);
    QCOMPARE(treeOf(from_), (QStringList{"blocked", "blocked/b.webm"}));
    QCOMPARE(bytesOf(to_ + QStringLiteral("/x/y/z/deep.webm")), QByteArray("d"));
    QCOMPARE(bytesOf(to_ + QStringLiteral("/.hidden/h")), QByteArray("h"));
    QVERIFY(QFileInfo(from_).isDir());
  }

  // Only regular files are carried: a FIFO would block a copy for ever.
  void fifoAmongTheData_data() {
    QTest::addColumn<bool>("move");
    QTest::newRow("copy") << false;
    QTest::newRow("move") << true;
  }

  void fifoAmongTheData() {
    QFETCH(bool, move);
    ztest::touch(from_ + QStringLiteral("/a.webm"), "a");
    // The name matches the filter on purpose, so it is the file type and not the name that keeps
    // the FIFO out.
    const QString fifo = from_ + QStringLiteral("/pipe.webm");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    TreeStats stats;
    transferTree(from_, to_, move, stats, {QStringLiteral("*.webm")});
    QCOMPARE(stats.files, 1);
    QVERIFY(stats.failed.isEmpty());
    QCOMPARE(treeOf(to_), QStringList{"a.webm"});
    // A move leaves the FIFO in the source and, as checked above, does not report it as failed.
    QVERIFY(QFileInfo(fifo).exists());
    // A folder holding nothing but a FIFO is no data.
    QFile::remove(from_ + QStringLiteral("/a.webm"));
    QVERIFY(dataTransfers(from_, from_, to_, to_).isEmpty());
  }

  // A link is carried as the bytes of its file; a move removes the link only.
  void symbolicLinks_data() {
    QTest::addColumn<bool>("move");
    QTest::newRow("copy") << false;
    QTest::newRow("move") << true;
  }

  void symbolicLinks() {
    QFETCH(bool, move);
    const QString outside = ztest::touch(tmp_->path() + QStringLiteral("/outside/real.webm"), "real");
    const QString link = from_ + QStringLiteral("/link.webm");
    QVERIFY(QFile::link(outside, link));
    QVERIFY(QFile::link(tmp_->path() + QStringLiteral("/outside"), from_ + QStringLiteral("/dirlink")));
    // A link to nothing has no bytes to carry; it is passed over without counting as a failure, as
    // the checks below show.
    QVERIFY(QFile::link(tmp_->path() + QStringLiteral("/nowhere"), from_ + QStringLiteral("/dangling.webm")));
    TreeStats stats;
    transferTree(from_, to_, move, stats, {});
    // Of the three links only link.webm leads to a regular file. The link to a folder is neither
    // followed nor carried.
    QCOMPARE(stats.files, 1);
    QVERIFY(stats.failed.isEmpty());
    QCOMPARE(treeOf(to_), QStringList{"link.webm"});
    QVERIFY(!QFileInfo(to_ + QStringLiteral("/link.webm")).isSymLink());
    QCOMPARE(bytesOf(to_ + QStringLiteral("/link.webm")), QByteArray("real"));
    QCOMPARE(QFileInfo(link).isSymLink(), !move);
    QCOMPARE(bytesOf(outside), QByteArray("real"));  // the linked file itself never moves
    QVERIFY(QFileInfo(from_ + QStringLiteral("/dirlink")).isSymLink());
  }

  void jsonMerge_data() {
    QTest::addColumn<bool>("move");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<bool>("merged");
    QTest::addColumn<QJsonArray>("items");   // of the target afterwards
    QTest::addColumn<QString>("arrivesAs");  // when not merged

    const QByteArray target = listFile({item("A", 1)}, {{"kept", true}});
    const QByteArray source = listFile({item("A", 1), item("A", 2), QJsonObject{{"name", "C"}}});
    // Item by item: A with v 1 is already there and is dropped, A with v 2 clashes and becomes "A
    // (2)", and C is new and is added unchanged.
    const QJsonArray merged{item("A", 1), item("A (2)", 2), QJsonObject{{"name", "C"}}};
    QTest::newRow("copy: duplicate, clash, new") << false << target << source << true << merged << "";
    QTest::newRow("move: duplicate, clash, new") << true << target << source << true << merged << "";
    // The source's A with v 2 is recognised under its numbered name "A (2)", so repeating an
    // export does not grow the list.
    QTest::newRow("again: nothing added, still merged")
        << false << listFile(merged, {{"kept", true}}) << source << true << merged << "";
    // "A (2)" exists but holds 5 instead of 2, so it is no duplicate and the item takes the next
    // free name, "A (3)".
    QTest::newRow("numbered duplicate with other content is added")
        << false << listFile({item("A", 1), item("A (2)", 5)}) << listFile({item("A", 2)}) << true
        << QJsonArray{item("A", 1), item("A (2)", 5), item("A (3)", 2)} << "";
    QTest::newRow("target not valid JSON")
        << true << QByteArray("{nope") << source << false << QJsonArray{} << "list (2).json";
    QTest::newRow("target not an object")
        << false << QByteArray("[1]") << source << false << QJsonArray{} << "list (2).json";
    // A move deletes the source, and "theme" exists nowhere else, so the file is carried whole to
    // "list (2).json" instead of being merged.
    QTest::newRow("move: the source's other members would be lost")
        << true << target << listFile({item("B", 1)}, {{"theme", "dark"}}) << false
        << QJsonArray{item("A", 1)} << "list (2).json";
    QTest::newRow("move: the source's other members equal the target's")
        << true << target << listFile({item("B", 1)}, {{"kept", true}}) << true
        << QJsonArray{item("A", 1), item("B", 1)} << "";
    // The source stays after a copy, so "theme" is not lost and the merge may go ahead without it.
    QTest::newRow("copy: the source's other members are dropped")
        << false << target << listFile({item("B", 1)}, {{"theme", "dark"}}) << true
        << QJsonArray{item("A", 1), item("B", 1)} << "";
  }

  void jsonMerge() {
    QFETCH(bool, move);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, source);
    QFETCH(bool, merged);
    QFETCH(QJsonArray, items);
    QFETCH(QString, arrivesAs);
    ToolInfo info = ztest::zwebmInfo();
    info.mergeSpecs = {QStringLiteral("other.json:items"), QStringLiteral(":items"),
                       QStringLiteral("SUB/LIST.JSON:x"),
                       QStringLiteral("sub/list.json:items")};  // the last matching rule wins
    setToolInfo(info);
    const QString dst = ztest::touch(to_ + QStringLiteral("/sub/list.json"), target);
    const QString src = ztest::touch(from_ + QStringLiteral("/sub/list.json"), source);
    TreeStats stats;
    transferTree(from_, to_, move, stats, {});
    QCOMPARE(stats.merged, merged ? 1 : 0);
    // True for merged and unmerged rows alike: a move removes the source after a merge, and
    // otherwise carries it off under the numbered name.
    QCOMPARE(QFileInfo::exists(src), !move);
    if (merged) {
      QCOMPARE(itemsOf(dst), items);
      const QJsonObject kept = QJsonDocument::fromJson(bytesOf(dst)).object();
      QCOMPARE(kept.contains(QStringLiteral("theme")), false);
      // Searches the raw bytes of the original target: a "kept" member it had must survive the
      // merge, and where it had none the missing value reads as false.
      QCOMPARE(kept.value(QStringLiteral("kept")).toBool(), target.contains("kept"));
    } else {
      QCOMPARE(bytesOf(dst), target);  // a failed merge never changes the target
      QCOMPARE(bytesOf(to_ + QStringLiteral("/sub/") + arrivesAs), source);
      QCOMPARE(stats.renamed, 1);
    }
  }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include that follows
// is required because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestTransfer)
#include "tst_transfer.moc"
