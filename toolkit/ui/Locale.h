#pragma once
// Number, time and file-name texts in the interface language (ztool::g_lang).

#include <QLocale>
#include <QString>

namespace ztool {

// The locale of the interface language: German, English or French (g_lang
// clamped to 0..2), any script and country, without group separators.
QLocale uiLocale();

// `x` in fixed notation with exactly `decimals` decimals (clamped to 0..99) in
// the interface locale, without group separators: 1234.5 with 1 decimal gives
// "1234.5" in English, "1234,5" in German and French.
QString fmtNum(double x, int decimals);

// `seconds` as minutes:seconds and milliseconds, "MM:SS.mmm" with the locale's
// decimal point, minutes at least two digits (more above 99), a leading "-" for
// a negative value (also when it rounds to 0). Half a millisecond rounds away
// from zero. NaN and infinities give the text of 0; magnitudes are capped at
// 10^12 seconds.
QString fmtTime(double seconds);

// Loads Qt's own translations (its file dialogs' and standard buttons' texts)
// for the interface language into the application, in place of those loaded
// before; English needs none. Call again after every language change. Without
// an application, or where the system has no translations, nothing happens.
void useQtTranslations();

// The file name of `path` without its last suffix ("intro.final.mov" gives
// "intro.final"); "-" for an empty path. `n` is not used.
QString shortName(const QString& path, int n = 0);

}  // namespace ztool
