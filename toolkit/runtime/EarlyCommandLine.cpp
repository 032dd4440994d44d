#include "toolkit/runtime/EarlyCommandLine.h"

#include "toolkit/base/Platform.h"
#include "toolkit/core/Host.h"
#include "toolkit/core/Localize.h"
#include "toolkit/core/ToolInfo.h"
#include "toolkit/runtime/Channel.h"
#include "toolkit/runtime/Install.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStringList>

namespace ztool {

namespace {

const QString kVersionSwitch = QStringLiteral("--version");
const QString kInstallSwitch = QStringLiteral("--install-into");
const QString kExportSwitch = QStringLiteral("--export");

// The index of `name` among the arguments after the program path, or -1.
qsizetype switchIndex(const QStringList& args, const QString& name) {
  for (qsizetype i = 1; i < args.size(); ++i)
    if (args[i] == name) return i;
  return -1;
}

// The argument after index `i`; empty when there is none.
QString argumentAfter(const QStringList& args, qsizetype i) {
  return i >= 0 && i + 1 < args.size() ? args[i + 1] : QString();
}

// Makes the caller's folder current when a path-taking switch is given.
void enterCallerFolder(const QStringList& args) {
  bool pathSwitch = false;
  for (const char* s : kPathSwitches) pathSwitch = pathSwitch || switchIndex(args, QLatin1String(s)) > 0;
  if (!pathSwitch) return;
  const QString dir = QFile::decodeName(qgetenv(kCallerCwdVariable));
  if (!dir.isEmpty() && QFileInfo(dir).isDir()) QDir::setCurrent(dir);
}

// The language of the host settings in `folder`: 0..2, English when the
// folder is blank or its settings name no known language.
int hostLanguage(const QString& folder) {
  if (folder.trimmed().isEmpty()) return 1;
  const int lang = langFromCode(host::languageCode(folder));
  return lang < 0 ? 1 : lang;
}

}  // namespace

int earlyCommandLine(const ToolInfo& info) {
  setToolInfo(info);
  const QStringList args = zorvane::platform::ownArguments();
  enterCallerFolder(args);

  const qsizetype install = switchIndex(args, kInstallSwitch);
  const qsizetype exportAt = switchIndex(args, kExportSwitch);

  // The messages speak the language of the host concerned.
  QString languageFolder;
  if (install > 0)
    languageFolder = argumentAfter(args, install);
  else if (insideZorvane())
    languageFolder = toolRoot();
  g_lang.store(hostLanguage(languageFolder), std::memory_order_relaxed);

  if (switchIndex(args, kVersionSwitch) > 0) {
    writeStdoutLine(info.version.toUtf8());
    return 0;
  }
  if (install < 0 && exportAt < 0) return -1;

  const QString target = install > 0 ? argumentAfter(args, install) : argumentAfter(args, exportAt);
  QString error;
  if (target.trimmed().isEmpty()) {
    error = L("No target folder given.");
  } else {
    const bool ok = install > 0 ? installInto(target, &error) : exportTool(target, &error);
    if (ok) return 0;
  }
  writeStdoutLine(error.simplified().toUtf8());
  return 1;
}

bool endsEarly(const QStringList& args) {
  return switchIndex(args, kVersionSwitch) > 0 || switchIndex(args, kInstallSwitch) > 0 ||
         switchIndex(args, kExportSwitch) > 0;
}

}  // namespace ztool
