/*
 * Everything here reads the language number g_lang afresh on each call, so a language change shows
 * in the next text without any cached locale to renew. fmtNum and fmtTime take their decimal sign
 * from uiLocale, while useQtTranslations keeps one translator between calls and must be called
 * again after a change. shortName works on the path alone.
 */
#include "toolkit/ui/Locale.h"

#include "toolkit/core/Localize.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

#include <cmath>

namespace ztool {

QLocale uiLocale() {
  static const QLocale::Language kLanguages[] = {QLocale::German, QLocale::English, QLocale::French};
  const int lang = g_lang.load(std::memory_order_relaxed);
  QLocale locale(kLanguages[lang < 0 ? 0 : (lang > 2 ? 2 : lang)], QLocale::AnyScript, QLocale::AnyTerritory);
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  return locale;
}

void useQtTranslations() {
  // The pointer empties itself when the application deletes its children, so a later call cannot
  // delete the translator twice.
  static QPointer<QTranslator> installed;  // a child of the application
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  // Removal comes before the language test, so that a switch to language 1 also drops the texts of
  // the language before it.
  delete installed.data();  // also takes it out of the application
  const int lang = g_lang.load(std::memory_order_relaxed);
  if (lang == 1) return;
  auto* translator = new QTranslator(app);
  if (!translator->load(QStringLiteral("qtbase_") + langCode(lang),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return;
  }
  QCoreApplication::installTranslator(translator);
  installed = translator;
}

QString fmtNum(double x, int decimals) {
  return uiLocale().toString(x, 'f', decimals < 0 ? 0 : (decimals > 99 ? 99 : decimals));
}

QString fmtTime(double seconds) {
  // Beyond this the text would be meaningless anyway; below it every
  // millisecond count is exact in a double and fits 64 bits.
  constexpr double kMaxSeconds = 1e12;
  if (!std::isfinite(seconds)) seconds = 0;
  const bool negative = seconds < 0;
  const double magnitude = std::min(std::fabs(seconds), kMaxSeconds);
  // Rounding to whole milliseconds comes before the split, so a carry reaches seconds and minutes:
  // 59.9996 becomes 60000 ms and gives "01:00.000", never 60 in the seconds place.
  const qint64 ms = qint64(std::trunc(magnitude * 1000 + 0.5));
  const qint64 minutes = ms / 60000;
  const qint64 rest = ms % 60000;
  const QLatin1Char zero('0');
  return QStringLiteral("%1%2:%3%4%5")
      .arg(negative ? QStringLiteral("-") : QString(), QString::number(minutes).rightJustified(2, zero),
           QString::number(rest / 1000).rightJustified(2, zero), uiLocale().decimalPoint(),
           QString::number(rest % 1000).rightJustified(3, zero));
}

QString shortName(const QString& path, int /*n*/) {
  if (path.isEmpty()) return QStringLiteral("-");
  return QFileInfo(path).completeBaseName();
}

}  // namespace ztool
