#pragma once
// Translation of the user-visible texts. Every text is written in the code as
// its English source text and passed through L(), which returns it in the
// current interface language. The tables are the resources
// ":/ztool/Localize.json" (toolkit) and ":/loc/Localize.json" (program), read
// once on first use; the program's table wins where both hold a key.

#include <QHash>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>

namespace ztool {

// The interface language of the whole process: 0 German, 1 English, 2 French.
// Written on the GUI thread (or before the application object exists) and read
// from workers too, hence relaxed atomic access. Readers clamp it to 0..2.
extern std::atomic<int> g_lang;

// The translation of `text` for g_lang. Falls back to the English text, then
// to `text` itself; an unknown text comes back unchanged. Thread-safe.
QString L(const QString& text);
// The same for a UTF-8 literal; null or empty gives an empty text.
QString L(const char* text);

// `made`, a text made from the source text `source` with its one "%1" in any
// of the languages ("Vorbis (nicht gelesen)" from "%1 (not read)"), made
// again for g_lang with the same "%1" ("Vorbis (non lu)"); `made` unchanged
// when no language's text of `source` fits it. For texts that were made once
// and kept, shown again after a language change. Thread-safe.
QString relocalize(const QString& made, const QString& source);

// "de", "en" or "fr" for 0, 1, 2 (clamped first).
QString langCode(int lang);
// 0, 1 or 2 for a German, English or French code ("de-CH", "French", " FR "),
// -1 for anything else.
int langFromCode(const QString& code);

namespace detail {

// German, English, French texts of one key.
using Entry = std::array<QString, 3>;
using Table = QHash<QString, Entry>;

// Reads the tables at `paths` in order into one map; a later table's entry
// replaces an earlier one. Missing or malformed files are passed over.
Table loadTables(const QStringList& paths);

// The lookup rule of L() on a given table and language.
QString lookup(const Table& table, const QString& text, int lang);

}  // namespace detail
}  // namespace ztool
