// Translation lookup over the real tables, the fall-back rules, and the tables' data.

#include "toolkit/core/Localize.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

using namespace ztool;

namespace {

// Checks translated texts, language codes and the two embedded tables. L() reads the global g_lang
// (0 German, 1 English, 2 French), so tests that expect a translation from it set that first,
// while the fall-back tests load small tables of their own and pass the language to
// detail::lookup. The tests of the embedded tables bypass the lookup and read the JSON, in which
// each source text maps to an object with the members D, E and F. A table that cannot be read
// arrives there as an empty object, which their count or emptiness check turns into a failure.
QJsonObject readTable(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(f.readAll()).object();
}

// Gives a set, so order and repetition do not count: "%1 / %2" and "%2, %1, %1" both give {%1,
// %2}. A translation may therefore move its placeholders but not drop or add one.
QSet<QString> placeholders(const QString& text) {
  static const QRegularExpression re(QStringLiteral("%\\d+"));
  QSet<QString> set;
  for (auto it = re.globalMatch(text); it.hasNext();) set.insert(it.next().captured());
  return set;
}

// The file is closed, and with that flushed, when f goes out of scope, so the caller can load it
// at once.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& json) {
  const QString path = dir.path() + QLatin1Char('/') + name;
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) f.write(json);
  return path;
}

}  // namespace

class TestLocalize : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Runs first, so that both threads make the first lookup of the process.
  void firstLookupFromTwoThreads() {
    // Written before the threads start and left alone until both are joined, so they only read it.
    g_lang = 0;
    QString a, b;
    std::thread t1([&] { a = L("Cancel"); });
    // The other overload: one thread passes a literal, the other a QString. Each writes a string
    // of its own, which is read only after the joins.
    std::thread t2([&] { b = L(QStringLiteral("Large")); });
    t1.join();
    t2.join();
    QCOMPARE(a, QStringLiteral("Abbrechen"));
    QCOMPARE(b, QStringLiteral("Groß"));
  }

  void lookup_data() {
    QTest::addColumn<int>("lang");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::newRow("de toolkit") << 0 << "Yes"
                                << "Ja";
    QTest::newRow("en toolkit") << 1 << "Yes"
                                << "Yes";
    QTest::newRow("fr toolkit") << 2 << "Yes"
                                << "Oui";
    QTest::newRow("de program") << 0 << "Frame %1 / %2"
                                << "Bild %1 / %2";
    QTest::newRow("fr program") << 2 << "%1 sequence (%2 images)"
                                << "Séquence %1 (%2 images)";
    QTest::newRow("placeholder moves") << 0 << "%1 s left"
                                       << "noch %1 s";
    // The English text can differ from its key, so English needs the table as well; returning the
    // key would show "Memory".
    QTest::newRow("en differs from key") << 1 << "Memory"
                                         << "Out of memory";
    QTest::newRow("en arrow") << 1 << "Only 60 -> 30 fps; please convert other frame rates in DaVinci Resolve"
                              << "Only 60 → 30 fps; please convert other frame rates in DaVinci Resolve";
    QTest::newRow("fr memory") << 2 << "Memory"
                               << "Mémoire insuffisante";
    QTest::newRow("same everywhere") << 2 << "Original"
                                     << "Original";
    // Languages out of range go to the nearest end: 5 reads as French, and -1 below as German.
    QTest::newRow("clamped above") << 5 << "High quality"
                                   << "Élevée";
    QTest::newRow("clamped below") << -1 << "Low quality"
                                   << "Klein";
    QTest::newRow("unknown text, de") << 0 << "no such text"
                                      << "no such text";
    QTest::newRow("unknown text, fr") << 2 << "no such text"
                                      << "no such text";
    QTest::newRow("empty") << 0 << ""
                           << "";
  }

  void lookup() {
    QFETCH(int, lang);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    g_lang = lang;
    QCOMPARE(L(key), expected);
    QCOMPARE(L(key.toUtf8().constData()), expected);
    g_lang = 0;
  }

  // The cast selects the const char* overload, which must turn a null pointer into an empty
  // string.
  void nullLiteral() { QCOMPARE(L(static_cast<const char*>(nullptr)), QString()); }

  void fallbacks_data() {
    QTest::addColumn<int>("lang");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    // The order is the wanted language, then English, then the key itself. "a" has no D member, so
    // German falls back to "A-en".
    QTest::newRow("missing German gives English") << 0 << "a"
                                                  << "A-en";
    // "b" has no F, and its E is the number 3, which does not count as a text. The German "B-de"
    // is not tried, so the key comes back.
    QTest::newRow("missing French and English gives key") << 2 << "b"
                                                          << "b";
    QTest::newRow("French present") << 2 << "a"
                                    << "A-fr";
    // For a key in several tables, the table later in the list replaces the entry of the earlier
    // one.
    QTest::newRow("second table wins") << 0 << "both"
                                       << "zweite";
    QTest::newRow("only in first table") << 0 << "first"
                                         << "erste";
  }

  void fallbacks() {
    QFETCH(int, lang);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString one = writeFile(dir, QStringLiteral("one.json"),
                                  R"({"a": {"E": "A-en", "F": "A-fr"}, "b": {"D": "B-de", "E": 3},)"
                                  R"( "both": {"D": "erste", "E": "both"}, "first": {"D": "erste"}})");
    const QString two =
        writeFile(dir, QStringLiteral("two.json"), R"({"both": {"D": "zweite", "E": "both"}})");
    // The path in the middle does not exist. It must be skipped without losing the tables before
    // and after it.
    const detail::Table t = detail::loadTables({one, QStringLiteral(":/missing.json"), two});
    QCOMPARE(detail::lookup(t, key, lang), expected);
  }

  void missingOrMalformedTables() {
    QTemporaryDir dir;
    const QString bad = writeFile(dir, QStringLiteral("bad.json"), "[1, 2");
    const detail::Table t = detail::loadTables({QStringLiteral(":/nope.json"), bad});
    QVERIFY(t.isEmpty());
    // With an empty table each lookup ends at the last fall-back, the key.
    QCOMPARE(detail::lookup(t, QStringLiteral("Yes"), 0), QStringLiteral("Yes"));
  }

  // A text made once from a source text in one language, made again in
  // another.
  void relocalize_data() {
    QTest::addColumn<QString>("made");
    QTest::addColumn<int>("lang");
    QTest::addColumn<QString>("expected");
    // The made text fits the German form of "%1 (not read)" with "Vorbis" for %1; the French form
    // is then filled with that same label.
    QTest::newRow("German to French") << "Vorbis (nicht gelesen)" << 2 << "Vorbis (non lu)";
    QTest::newRow("English to German") << "A_AAC (not read)" << 0 << "A_AAC (nicht gelesen)";
    QTest::newRow("French to English") << "Vorbis (non lu)" << 1 << "Vorbis (not read)";
    QTest::newRow("same language") << "Vorbis (non lu)" << 2 << "Vorbis (non lu)";
    // Here %1 stands for "X (y)", so the label must run up to the translated ending and not just
    // to the first parenthesis.
    QTest::newRow("parentheses in the label") << "X (y) (nicht gelesen)" << 1 << "X (y) (not read)";
    // Fits the source text in none of the languages, so it comes back unchanged.
    QTest::newRow("not made from it") << "Vorbis" << 0 << "Vorbis";
    QTest::newRow("only the ending") << " (not read)" << 0 << " (nicht gelesen)";
    QTest::newRow("empty") << "" << 0 << "";
  }
  void relocalize() {
    QFETCH(QString, made);
    QFETCH(int, lang);
    QFETCH(QString, expected);
    g_lang = lang;
    // Only the target language is given, through g_lang; the language of the made text has to be
    // recognized from the text itself.
    QCOMPARE(ztool::relocalize(made, QStringLiteral("%1 (not read)")), expected);
    g_lang = 1;
  }

  void langCodes_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("lang");
    QTest::newRow("de") << "de" << 0;
    QTest::newRow("blanks and capitals") << " DE " << 0;
    QTest::newRow("d") << "d" << 0;
    QTest::newRow("Deutsch") << "Deutsch" << 0;
    // A region after "-" or "_" is ignored, so this counts as "de" and en_US as "en".
    QTest::newRow("de-CH") << "de-CH" << 0;
    QTest::newRow("en_US") << "en_US" << 1;
    QTest::newRow("E") << "E" << 1;
    QTest::newRow("fr") << "fr" << 2;
    QTest::newRow("French") << "French" << 2;
    QTest::newRow("f") << "f" << 2;
    QTest::newRow("empty") << "" << -1;
    // Starting with a known letter is not enough: "d" alone is German, "dx" is unknown and gives
    // -1.
    QTest::newRow("dx") << "dx" << -1;
    QTest::newRow("es") << "es" << -1;
  }

  void langCodes() {
    QFETCH(QString, code);
    QFETCH(int, lang);
    QCOMPARE(langFromCode(code), lang);
  }

  // Where langFromCode answers -1 for an unknown code, langCode clamps: 5 gives "fr" and -3 gives
  // "de". The loop checks that the three real languages survive the way there and back.
  void langCodeClamps() {
    QCOMPARE(langCode(0), QStringLiteral("de"));
    QCOMPARE(langCode(1), QStringLiteral("en"));
    QCOMPARE(langCode(2), QStringLiteral("fr"));
    QCOMPARE(langCode(5), QStringLiteral("fr"));
    QCOMPARE(langCode(-3), QStringLiteral("de"));
    for (int i = 0; i < 3; ++i) QCOMPARE(langFromCode(langCode(i)), i);
  }

  // The embedded tables themselves.
  void tables_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("count");
    // The exact number of keys, so adding or removing a text in either table means changing its
    // count here.
    QTest::newRow("toolkit") << ":/ztool/Localize.json" << 95;
    QTest::newRow("program") << ":/loc/Localize.json" << 113;
  }

  void tables() {
    QFETCH(QString, path);
    QFETCH(int, count);
    const QJsonObject table = readTable(path);
    QCOMPARE(table.size(), count);
    const QJsonObject other =
        readTable(path.contains(QLatin1String("ztool")) ? QStringLiteral(":/loc/Localize.json")
                                                        : QStringLiteral(":/ztool/Localize.json"));
    // Counts a text once even if German and French both equal the English. The limit below lets
    // through at most 9 of 95 texts (90 < 95) and 11 of 113 (110 < 113).
    int sameAsEnglish = 0;
    for (auto it = table.begin(); it != table.end(); ++it) {
      const QString key = it.key();
      // With a key in both tables, one entry would hide the other, as the row "second table wins"
      // shows.
      QVERIFY2(!other.contains(key), qPrintable(QStringLiteral("in both tables: ") + key));
      const QJsonObject e = it.value().toObject();
      for (const char* lang : {"D", "E", "F"}) {
        const QString text = e.value(QLatin1String(lang)).toString();
        // A missing member and one that is not a string both read as empty, so this catches
        // either.
        QVERIFY2(!text.isEmpty(),
                 qPrintable(QStringLiteral("%1 missing for: %2").arg(QLatin1String(lang), key)));
        QVERIFY2(
            placeholders(text) == placeholders(key),
            qPrintable(QStringLiteral("placeholders differ (%1) for: %2").arg(QLatin1String(lang), key)));
        QCOMPARE(text.count(QLatin1Char('\n')), key.count(QLatin1Char('\n')));
      }
      if (e.value(QLatin1String("D")) == e.value(QLatin1String("E")) ||
          e.value(QLatin1String("F")) == e.value(QLatin1String("E")))
        ++sameAsEnglish;
    }
    // Real translations: only words such as "OK", "Audio" or "Original" read the same.
    QVERIFY2(sameAsEnglish * 10 < count, qPrintable(QString::number(sameAsEnglish)));
  }

  // The texts shown on this system name no Windows facility in any language
  // (Media Foundation, WIC, the Media Feature Pack, the Microsoft Store, the
  // Recycle Bin); their keys, the texts the code passes, stay as they are.
  void textsNameNoWindowsFacility_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("toolkit") << ":/ztool/Localize.json";
    QTest::newRow("program") << ":/loc/Localize.json";
  }

  void textsNameNoWindowsFacility() {
    QFETCH(QString, path);
    const QJsonObject table = readTable(path);
    // The loop below would find nothing in an empty table and let the test pass.
    QVERIFY(!table.isEmpty());
    // Collects each offending text first, so that one failure lists them all.
    QStringList found;
    for (auto it = table.begin(); it != table.end(); ++it) {
      const QJsonObject e = it.value().toObject();
      for (const char* lang : {"D", "E", "F"}) {
        const QString text = e.value(QLatin1String(lang)).toString();
        for (const char* word : {"Windows", "Microsoft", "WIC", "Recycle Bin"})
          if (text.contains(QLatin1String(word))) found << QLatin1String(lang) + QStringLiteral(": ") + text;
      }
    }
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
  }
};

QTEST_GUILESS_MAIN(TestLocalize)
#include "tst_localize.moc"
