#include "tests/support/Tools.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtDebug>

namespace ztest {

bool run(const QString& program, const QStringList& args, QByteArray* output, QByteArray* errors,
         int timeoutMs) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForStarted() || !p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished();
    return false;
  }
  if (output) *output = p.readAllStandardOutput();
  const QByteArray err = p.readAllStandardError();
  if (errors) *errors = err;
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QHash<QString, QString> lineFields(const QString& line) {
  QHash<QString, QString> map;
  for (const QString& part : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    const int eq = part.indexOf(QLatin1Char('='));
    if (eq > 0) map.insert(part.left(eq), part.mid(eq + 1));
  }
  return map;
}

QString copyProgram(const QString& built, const QString& toolFolder) {
  QDir().mkpath(toolFolder);
  const QString program = toolFolder + QStringLiteral("/ZWebm");
  if (!QFile::copy(built, program)) return {};
  QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return program;
}

bool ffmpeg(const QStringList& args) {
  QByteArray err;
  const bool ok = run(QStringLiteral("ffmpeg"),
                      QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                                  QStringLiteral("error"), QStringLiteral("-nostdin"), QStringLiteral("-y")} +
                          args,
                      nullptr, &err);
  if (!ok) qWarning().noquote() << "ffmpeg failed:" << args.join(QLatin1Char(' ')) << '\n' << err;
  return ok;
}

}  // namespace ztest
