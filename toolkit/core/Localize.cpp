/*
 * Looks up interface texts in a map from the English source text to its three translations. The
 * map is filled from the JSON resources on the first lookup and then only read, so the language
 * number is the only state that changes. relocalize goes the other way, recovering the inserted
 * part of a finished text.
 */
#include "toolkit/core/Localize.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace ztool {

std::atomic<int> g_lang{0};

namespace {

// Keeps the number a valid index into Entry and kCodes: 7 becomes 2, -1 becomes 0.
int clampLang(int lang) { return qBound(0, lang, 2); }

// Built once, on the first lookup from any thread; read-only afterwards.
const detail::Table& table() {
  // The order matters: insert replaces an existing key, so the last path wins.
  static const detail::Table t =
      detail::loadTables({QStringLiteral(":/ztool/Localize.json"), QStringLiteral(":/loc/Localize.json")});
  return t;
}

}  // namespace

namespace detail {

Table loadTables(const QStringList& paths) {
  Table map;
  for (const QString& path : paths) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QJsonObject obj = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = obj.begin(); it != obj.end(); ++it) {
      const QJsonObject e = it.value().toObject();
      map.insert(it.key(),
                 Entry{e.value(QLatin1String("D")).toString(), e.value(QLatin1String("E")).toString(),
                       e.value(QLatin1String("F")).toString()});
    }
  }
  return map;
}

QString lookup(const Table& table, const QString& text, int lang) {
  const auto it = table.constFind(text);
  if (it == table.constEnd()) return text;
  const Entry& e = *it;
  if (!e[clampLang(lang)].isEmpty()) return e[clampLang(lang)];
  if (!e[1].isEmpty()) return e[1];
  return text;
}

}  // namespace detail

QString L(const QString& text) {
  // Relaxed order is enough, as no other data is published through g_lang.
  return detail::lookup(table(), text, g_lang.load(std::memory_order_relaxed));
}

QString L(const char* text) {
  if (!text || !*text) return {};
  return L(QString::fromUtf8(text));
}

QString relocalize(const QString& made, const QString& source) {
  for (int lang = 0; lang < 3; ++lang) {
    const QString pattern = detail::lookup(table(), source, lang);
    const qsizetype at = pattern.indexOf(QLatin1String("%1"));
    if (at < 0) continue;
    const QString before = pattern.left(at);
    const QString after = pattern.mid(at + 2);
    // The size test keeps the two ends from overlapping: for "ab%1ba", the text "aba" matches both
    // ends but has 3 characters, not the 4 needed.
    if (made.size() < before.size() + after.size() || !made.startsWith(before) || !made.endsWith(after))
      continue;
    // For "Vorbis (nicht gelesen)", 22 characters less 0 before and 16 after leave the 6 of
    // "Vorbis".
    return L(source).arg(made.mid(before.size(), made.size() - before.size() - after.size()));
  }
  return made;
}

QString langCode(int lang) {
  static const char* const kCodes[] = {"de", "en", "fr"};
  return QLatin1String(kCodes[clampLang(lang)]);
}

int langFromCode(const QString& code) {
  const QString c = code.trimmed().toLower();
  // Words count by their beginning ("de-CH", "Deutsch"), but a single letter must be the whole
  // code.
  if (c.startsWith(QLatin1String("de")) || c == QLatin1String("d")) return 0;
  if (c.startsWith(QLatin1String("en")) || c == QLatin1String("e")) return 1;
  if (c.startsWith(QLatin1String("fr")) || c == QLatin1String("f")) return 2;
  return -1;
}

}  // namespace ztool
