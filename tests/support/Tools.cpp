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

QString toolFolderCopy(const QString& program, const QString& folder) {
  const QString tool = folder + QStringLiteral("/tool");
  QDir().mkpath(tool);
  QDir().mkpath(folder + QStringLiteral("/media"));
  QDir().mkpath(folder + QStringLiteral("/out"));
  const QString copy = tool + QStringLiteral("/ZWebm");
  if (!QFile::copy(program, copy)) return {};
  QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return copy;
}

}  // namespace ztest
