/*
 * Joins a failure's text with its reason and turns caught exceptions into such reasons. Only the
 * reason passes through L here, so callers hand over their own text already translated. The probe
 * pointer is the one piece of shared state.
 */
#include "toolkit/core/Failure.h"

#include "toolkit/core/Localize.h"

#include <atomic>
#include <new>

namespace ztool {

namespace {

std::atomic<ThrowProbe> throwProbe{nullptr};

}  // namespace

QString withReason(const QString& text, const QString& reason) {
  if (reason.isEmpty()) return text;
  return text + QLatin1Char('\n') + L(reason);
}

QString oneLine(const QString& text) {
  QString line;
  line.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    // The CR of a CR LF pair is skipped so that the pair gives one blank: "a\r\nb" becomes "a b".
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

QString exceptionReason(const std::exception_ptr& thrown) {
  if (!thrown) return {};
  const QString unexpected = QStringLiteral("An unexpected internal error occurred.");
  try {
    // Rethrowing recovers the type; std::bad_alloc must be caught before its base std::exception.
    std::rethrow_exception(thrown);
  } catch (const std::bad_alloc&) {
    return QStringLiteral("Not enough memory.");
  } catch (const std::exception& e) {
    const QString text = QString::fromLocal8Bit(e.what()).trimmed();
    return text.isEmpty() ? unexpected : text;
  } catch (...) {
    return unexpected;
  }
}

void setThrowProbe(ThrowProbe probe) { throwProbe.store(probe); }

void detail::runThrowProbe(const char* body) {
  // Loaded once, so a concurrent reset to null cannot fall between test and call.
  if (const ThrowProbe probe = throwProbe.load()) probe(body);
}

}  // namespace ztool
