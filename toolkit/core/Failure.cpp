#include "toolkit/core/Failure.h"

#include "toolkit/core/Localize.h"

namespace ztool {

QString withReason(const QString& text, const QString& reason) {
  if (reason.isEmpty()) return text;
  return text + QLatin1Char('\n') + L(reason);
}

QString oneLine(const QString& text) {
  QString line;
  line.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) continue;
    const bool breaks =
        c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
    line += breaks ? QChar(QLatin1Char(' ')) : c;
  }
  return line;
}

QString lineWithReason(const QString& text, const QString& reason) {
  if (reason.isEmpty()) return oneLine(text);
  return oneLine(text) + QStringLiteral(": ") + oneLine(L(reason));
}

}  // namespace ztool
