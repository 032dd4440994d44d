// The registry over its JSON file store, in a private configuration folder.

#include "tests/support/FakeHost.h"
#include "tests/support/Tools.h"
#include "toolkit/base/RegistryHelper.h"

#include <QFile>
#include <QFileInfo>
#include <QtTest>

using namespace zorvane;

namespace {
// Exercises the registry functions both through their own calls and through the JSON file behind
// them, which tests plant beforehand or inspect afterwards. In that file a key is an outer member
// and its value names are the inner ones. init() gives each test function, and each data row, a
// new environment, so no stored value passes from one to the next. Within a function the order of
// calls counts, since later checks build on what earlier writes left.
const QString kKey = QStringLiteral("Software\\ZTest");
QString userStore(const ztest::PrivateEnv& env) {
  return env.configHome() + QStringLiteral("/Zorvane/registry/CurrentUser.json");
}
}  // namespace

class TestRegistry : public QObject {
  Q_OBJECT

  std::unique_ptr<ztest::PrivateEnv> env_;

 private Q_SLOTS:
  void init() { env_ = std::make_unique<ztest::PrivateEnv>(); }
  // Without this reset, init() would construct the new environment while the old one still lives,
  // since the right side of its assignment is evaluated first.
  void cleanup() { env_.reset(); }

  // With no store file, reads give an empty optional and a removal reports false, as there was
  // nothing to remove.
  void missingStoreReadsNothing() {
    QVERIFY(!registry::getString(kKey, QStringLiteral("a")));
    QVERIFY(!registry::getDword(kKey, QStringLiteral("a")));
    QVERIFY(!registry::removeValue(kKey, QStringLiteral("a")));
  }

  void writeReadDelete() {
    QVERIFY(registry::setString(kKey, QStringLiteral("Path"), QStringLiteral("C:\\Tools\\%1")));
    QVERIFY(registry::setDword(kKey, QStringLiteral("Count"), -7));
    // The empty name stands for the key's default value; appPathLookup stores its paths under it.
    QVERIFY(registry::setString(kKey, QString(), QStringLiteral("default")));
    // Key and value names in other letter case and with other separators.
    QCOMPARE(*registry::getString(QStringLiteral("SOFTWARE/ztest\\"), QStringLiteral("path")),
             QStringLiteral("C:\\Tools\\%1"));
    QCOMPARE(*registry::getDword(QStringLiteral("software\\ZTEST"), QStringLiteral("COUNT")), -7);
    QCOMPARE(*registry::getString(kKey, QString()), QStringLiteral("default"));
    // Types do not mix.
    QVERIFY(!registry::getString(kKey, QStringLiteral("Count")));
    QVERIFY(!registry::getDword(kKey, QStringLiteral("Path")));
    // A write in other case replaces the value, keeping one entry.
    QVERIFY(registry::setString(QStringLiteral("software\\ztest"), QStringLiteral("PATH"),
                                QStringLiteral("new")));
    QCOMPARE(*registry::getString(kKey, QStringLiteral("Path")), QStringLiteral("new"));
    QVERIFY(registry::removeValue(kKey, QStringLiteral("pAtH")));
    // Had the write to "PATH" added a second entry beside "Path", one removal could leave the
    // other to be found here.
    QVERIFY(!registry::getString(kKey, QStringLiteral("Path")));
    QVERIFY(!registry::removeValue(kKey, QStringLiteral("Path")));
    QCOMPARE(*registry::getDword(kKey, QStringLiteral("Count")), -7);
    // 0x0077 covers the read, write and execute bits of group and others in QFileDevice's flags,
    // so the store may grant rights to its owner only.
    QCOMPARE(QFileInfo(userStore(*env_)).permissions() & 0x0077, QFileDevice::Permissions());
  }

  // Something else at the store's path: a link to a file is read and written
  // through; a FIFO or a folder is neither read (no hang) nor replaced.
  void storeTarget_data() { ztest::addPlantedRows(); }

  void storeTarget() {
    QFETCH(QString, kind);
    const QString store = userStore(*env_);
    QVERIFY(ztest::plant(kind, store));
    // Set up before the first registry call, because opening a FIFO can block until its other end
    // is opened.
    const ztest::FifoWatchdog watchdog(store, 10000);
    const bool link = kind == QLatin1String("link");
    if (link) ztest::touch(store + QStringLiteral(".real"), "{}");  // a store that can be read
    // Only the link row expects the write to succeed. In the others it must report false, and the
    // read that follows must find nothing.
    QCOMPARE(registry::setString(kKey, QStringLiteral("Path"), QStringLiteral("v")), link);
    QCOMPARE(registry::getString(kKey, QStringLiteral("Path")).value_or(QString()),
             link ? QStringLiteral("v") : QString());
    // A store saved by renaming a new file over the path would turn the link into a plain file, so
    // the link must still be there and the value must be in the file it leads to.
    QVERIFY(ztest::stillPlanted(kind, store));
    if (link) QVERIFY(ztest::bytesOf(store + QStringLiteral(".real")).contains("\"Path\""));
    QVERIFY(!watchdog.fired());
  }

  // A store larger than the JSON bound is not read (no memory for a file of
  // any size) and, since what it holds is unknown, not replaced either.
  void oversizedStoreIsNeitherReadNorReplaced() {
    const QString store = userStore(*env_);
    const QByteArray head = R"({"Software\\ZTest":{"Path":"v"}})";
    ztest::touch(store, head);
    QFile f(store);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.resize(qint64(512) * 1024 * 1024));  // sparse: no disk space taken
    f.close();
    QCOMPARE(registry::getString(kKey, QStringLiteral("Path")), std::optional<QString>());
    QVERIFY(!registry::setString(kKey, QStringLiteral("Other"), QStringLiteral("w")));
    QVERIFY(!registry::removeValue(kKey, QStringLiteral("Path")));
    // Both size and first bytes are compared: the refused calls must leave all 536,870,912 bytes
    // in place and the old entry at the front.
    QCOMPARE(QFileInfo(store).size(), qint64(512) * 1024 * 1024);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.read(head.size()), head);
  }

  // A store that is there but cannot be read holds values that are unknown:
  // no write or clean-up replaces it (as for the oversized store above). One
  // that holds nothing is an empty store.
  void unreadableStoreIsNotReplaced_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("writable");
    QTest::newRow("stray comma") << QByteArray("{\"Software\\\\ZTest\": {\"Path\": \"v\",}}") << false;
    QTest::newRow("cut off") << QByteArray("{\"Software\\\\ZTest\": {\"Path\": \"v\"}, \"Other") << false;
    // Well-formed JSON that even contains the key, but the outermost value is an array, so it does
    // not count as a store.
    QTest::newRow("not an object") << QByteArray("[{\"Software\\\\ZTest\": {\"Path\": \"v\"}}]") << false;
    // The byte 0xff occurs nowhere in valid UTF-8; apart from it the text is well formed.
    QTest::newRow("not UTF-8") << QByteArray("{\"Software\\\\ZTest\": {\"Path\": \"\xff\"}}") << false;
    QTest::newRow("empty file") << QByteArray() << true;
    QTest::newRow("white space") << QByteArray(" \n\t\n") << true;
  }

  void unreadableStoreIsNotReplaced() {
    QFETCH(QByteArray, stored);
    QFETCH(bool, writable);
    const QString store = userStore(*env_);
    ztest::touch(store, stored);
    const QString tray = QStringLiteral("Control Panel\\NotifyIconSettings\\1");
    QCOMPARE(registry::setString(kKey, QStringLiteral("Other"), QStringLiteral("w")), writable);
    QCOMPARE(registry::setDword(tray, QStringLiteral("n"), 1), writable);
    // This path names a file that does not exist, which gives the pruning below one entry to
    // remove when the store accepts writes.
    QCOMPARE(registry::setString(tray, QStringLiteral("ExecutablePath"), QStringLiteral("/gone/x.exe")),
             writable);
    // The name x.exe matches /gone/x.exe and that file is missing, so a writable store loses 1
    // entry. With an unreadable store the count is 0.
    QCOMPARE(registry::pruneStaleTrayIconEntries({QStringLiteral("x.exe")}), writable ? 1 : 0);
    QCOMPARE(registry::removeValue(kKey, QStringLiteral("Other")), writable);
    // Compared after all five calls, so neither the setters, the pruning nor the removal may have
    // touched the bytes.
    if (!writable) QCOMPARE(ztest::bytesOf(store), stored);
  }

  void storedForms_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QVariant>("asString");  // invalid: no string
    QTest::newRow("plain") << QByteArray(R"("abc")") << QVariant(QStringLiteral("abc"));
    // A QVariant that holds an empty string is valid, unlike the QVariant() of the last two rows:
    // this row expects a string without characters, not a missing one.
    QTest::newRow("empty") << QByteArray(R"("")") << QVariant(QString(""));
    QTest::newRow("trailing NULs dropped")
        << QByteArray(R"("abc\u0000\u0000")") << QVariant(QStringLiteral("abc"));
    QTest::newRow("expandable, unexpanded")
        << QByteArray(R"({"expand": "%HOME%/x"})") << QVariant(QStringLiteral("%HOME%/x"));
    QTest::newRow("dword") << QByteArray("5") << QVariant();
    QTest::newRow("other object") << QByteArray(R"({"x": 1})") << QVariant();
  }

  void storedForms() {
    QFETCH(QByteArray, value);
    QFETCH(QVariant, asString);
    // The row's value is spliced in as raw JSON: "5" gives {"Software\\ZTest": {"v": 5}}, a number
    // that getString must refuse.
    ztest::touch(userStore(*env_), "{\"Software\\\\ZTest\": {\"v\": " + value + "}}");
    const auto s = registry::getString(kKey, QStringLiteral("v"));
    QCOMPARE(s.has_value(), asString.isValid());
    if (s) QCOMPARE(*s, asString.toString());
  }

  void hivesAreSeparate() {
    env_->writeLocalMachine(R"({"Software\\ZTest": {"v": "machine"}})");
    QVERIFY(registry::setString(kKey, QStringLiteral("v"), QStringLiteral("user")));
    QCOMPARE(*registry::getString(registry::Hive::LocalMachine, kKey, QStringLiteral("v")),
             QStringLiteral("machine"));
    QCOMPARE(*registry::getString(registry::Hive::CurrentUser, kKey, QStringLiteral("v")),
             QStringLiteral("user"));
    // A hive number other than the two above is answered from the user's store.
    QCOMPARE(*registry::getString(registry::Hive(9), kKey, QStringLiteral("v")), QStringLiteral("user"));
  }

  void appPathLookup() {
    const QString key = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Tool.exe");
    const QString machineExe = ztest::touch(env_->path() + QStringLiteral("/machine/Tool"));
    const QString userExe = ztest::touch(env_->path() + QStringLiteral("/user/Tool"));
    // The path is stored in quotes with a blank after it; appPath must strip both before it looks
    // for the file.
    QVERIFY(registry::setString(key, QString(), QStringLiteral("\"%1\" ").arg(userExe)));
    QCOMPARE(registry::appPath(QStringLiteral("  ")), QString());
    QCOMPARE(registry::appPath(QStringLiteral(" Tool.exe ")), userExe);  // quotes and blank removed

    // The machine-wide entry wins; one whose file is gone is passed over.
    env_->writeLocalMachine(
        QStringLiteral(R"({"%1": {"": "%2"}})")
            .arg(QString(key).replace(QStringLiteral("\\"), QStringLiteral("\\\\")), machineExe)
            .toUtf8());
    QCOMPARE(registry::appPath(QStringLiteral("tool.exe")), machineExe);
    QFile::remove(machineExe);
    QCOMPARE(registry::appPath(QStringLiteral("tool.exe")), userExe);

    // Environment references are expanded here (but not by getString).
    QVERIFY(registry::setString(key, QString(), QStringLiteral("%ZTEST_DIR%/Tool")));
    // Set only after the value was stored, so the reference has to be expanded at lookup. The
    // machine-wide entry still stands, but its file was removed above, which lets the user's value
    // answer.
    qputenv("ZTEST_DIR", QFile::encodeName(env_->path() + QStringLiteral("/user")));
    QCOMPARE(registry::appPath(QStringLiteral("Tool.exe")), userExe);
    QFile::remove(userExe);
    // Both entries still exist, but neither leads to a file any more, so the result is empty.
    QCOMPARE(registry::appPath(QStringLiteral("Tool.exe")), QString());
  }

  void trayCleanup() {
    const QString live = ztest::touch(env_->path() + QStringLiteral("/live/x.exe"));
    const QString base = QStringLiteral("Control Panel\\NotifyIconSettings\\");
    QVERIFY(registry::setString(base + QStringLiteral("1"), QStringLiteral("ExecutablePath"),
                                QStringLiteral("C:/Old/X.EXE")));
    QVERIFY(
        registry::setString(base + QStringLiteral("1\\Sub"), QStringLiteral("v"), QStringLiteral("below")));
    QVERIFY(registry::setString(base + QStringLiteral("2"), QStringLiteral("ExecutablePath"), live));
    QVERIFY(registry::setString(base + QStringLiteral("3"), QStringLiteral("ExecutablePath"),
                                QStringLiteral("C:/Old/other.exe")));

    // An empty list of names matches nothing, although entries with missing programs are there.
    QCOMPARE(registry::pruneStaleTrayIconEntries({}), 0);
    // The stored X.EXE matches x.exe, as letter case is ignored. Its subkey 1\Sub goes with it but
    // is not counted, and entry 3 stays because its name was not asked for.
    QCOMPARE(registry::pruneStaleTrayIconEntries({QStringLiteral("x.exe")}), 1);  // 1 gone, 2 still exists
    QVERIFY(!registry::getString(base + QStringLiteral("1"), QStringLiteral("ExecutablePath")));
    QVERIFY(!registry::getString(base + QStringLiteral("1\\Sub"), QStringLiteral("v")));
    QVERIFY(registry::getString(base + QStringLiteral("2"), QStringLiteral("ExecutablePath")));

    // An empty folder must match no entry; taken as a prefix, it would match every path.
    QCOMPARE(registry::removeTrayIconEntriesForDir(QString()), 0);
    // Goes by folder, not by whether the program exists: entry 2 is removed although its file is
    // still there.
    QCOMPARE(registry::removeTrayIconEntriesForDir(env_->path() + QStringLiteral("/live/")), 1);
    QVERIFY(!registry::getString(base + QStringLiteral("2"), QStringLiteral("ExecutablePath")));
    QVERIFY(registry::getString(base + QStringLiteral("3"), QStringLiteral("ExecutablePath")));
  }
};

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
