/*
 * Works out where the tool lives and, from that, where its settings and data belong. The public
 * functions pass the running program's folder to the detail functions, which ask whether it is
 * named "bin" and whether the host's program lies in it too. Names come from the stored ToolInfo,
 * so setToolInfo must run before the paths built from them are asked for.
 */
#include "toolkit/core/ToolInfo.h"

#include "toolkit/base/FileWrite.h"
#include "toolkit/base/Platform.h"
#include "toolkit/base/Processes.h"
#include "toolkit/base/RegistryHelper.h"
#include "toolkit/core/Host.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace ztool {

namespace {

// Not synchronised: it has to be set before other threads read it.
ToolInfo g_info;

bool isBinFolder(const QString& dir) {
  return QFileInfo(dir).fileName().compare(QLatin1String("bin"), Qt::CaseInsensitive) == 0;
}

QString programFile(const QString& name) { return name + QLatin1String(zorvane::platform::kExeSuffix); }

}  // namespace

void setToolInfo(const ToolInfo& info) { g_info = info; }

const ToolInfo& toolInfo() { return g_info; }

QString exeFile() { return clean(zorvane::platform::ownExecutablePath()); }

QString exeDir() { return QFileInfo(exeFile()).absolutePath(); }

QString toolRoot() { return detail::toolRootFor(exeDir()); }

bool insideZorvane() { return detail::insideZorvaneFor(exeDir()); }

bool integratedIn(const QString& root) {
  // Looks for the tool's program below the given root, whereas insideZorvane judges the folder
  // this process runs from.
  if (root.isEmpty()) return false;
  return QFileInfo(root + QStringLiteral("/bin/") + programFile(g_info.name)).isFile();
}

QString dataDir() {
  // Without this test, a tool with no data subfolder would get its root folder as data folder.
  if (g_info.dataSubdir.isEmpty()) return {};
  return toolRoot() + QLatin1Char('/') + g_info.dataSubdir;
}

QString settingsPath() { return detail::settingsPathFor(exeDir()); }

QString ownDir() { return detail::ownDirFor(exeDir()); }

bool zorvaneRunning() { return zorvane::processes::isRunning(host::processName()); }

QString zorvaneRoot() {
  const auto value =
      zorvane::registry::getString(QLatin1String(host::kRegistryKey), QLatin1String(host::kInstallPathValue));
  if (!value) return {};
  const QString root = clean(*value);
  // The registry value counts only while the host's program is really there, so a stale entry
  // reads as no host.
  if (root.isEmpty() || !QFileInfo::exists(host::programPath(root))) return {};
  return root;
}

QString expandRoot(const QString& text, const QString& root) {
  return detail::expandRootFor(exeDir(), text, root);
}

bool copyOver(const QString& from, const QString& to) {
  // The target's folder must exist before the copy; if it cannot be made, nothing is copied.
  return zorvane::platform::makeFolders(QFileInfo(to).absolutePath(), nullptr) &&
         zorvane::platform::copyFile(from, to, nullptr);
}

namespace detail {

QString toolRootFor(const QString& exeDir) {
  if (isBinFolder(exeDir)) return QFileInfo(exeDir).absolutePath();
  return exeDir;
}

bool insideZorvaneFor(const QString& exeDir) {
  return isBinFolder(exeDir) && QFileInfo::exists(host::programPath(toolRootFor(exeDir)));
}

// For a tool T in /z/bin this gives /z/T/T.json when the host's program is there too, otherwise
// /z/T.json.
QString settingsPathFor(const QString& exeDir) {
  const QString json = g_info.name + QStringLiteral(".json");
  if (insideZorvaneFor(exeDir))
    return toolRootFor(exeDir) + QLatin1Char('/') + g_info.name + QLatin1Char('/') + json;
  return toolRootFor(exeDir) + QLatin1Char('/') + json;
}

QString ownDirFor(const QString& exeDir) {
  if (insideZorvaneFor(exeDir)) return toolRootFor(exeDir) + QLatin1Char('/') + g_info.name;
  return toolRootFor(exeDir);
}

QString expandRootFor(const QString& exeDir, const QString& text, const QString& root) {
  // The given root comes first, then the registry's, then the host folder the tool sits in. With
  // root "C:\Z", "%zorvaneroot%\a" becomes "C:/Z/a".
  QString r = clean(root.isEmpty() ? zorvaneRoot() : root);
  if (r.isEmpty() && insideZorvaneFor(exeDir)) r = toolRootFor(exeDir);
  QString out = text;
  out.replace(QLatin1String(host::kRootPlaceholder), r, Qt::CaseInsensitive);
  return slashes(out);
}

}  // namespace detail

}  // namespace ztool
