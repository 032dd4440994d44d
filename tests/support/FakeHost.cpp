/*
 * Gives tests a throwaway user environment and a fake host installation inside temporary folders.
 * The environment object redirects six variables to subfolders when it is created and puts the old
 * values back when it ends, so it must outlive the code that reads them. The host object lays its
 * files out with the same path functions from the toolkit that the code under test can call. The
 * free functions write and read files, and a tree captured before and after an action can be
 * compared to show what changed.
 */
#include "tests/support/FakeHost.h"

#include "toolkit/base/Platform.h"
#include "toolkit/base/RegistryHelper.h"
#include "toolkit/core/Host.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace ztest {

namespace {
// The index ties each name to its slot in saved_, so the array there and both loops must grow with
// this list.
const char* const kVars[] = {"HOME",          "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS",
                             "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"};
}

PrivateEnv::PrivateEnv() {
  for (int i = 0; i < 6; ++i) saved_[i] = qgetenv(kVars[i]);
  const QString p = dir_.path();
  for (const char* sub : {"/home", "/config", "/xdg", "/data", "/runtime", "/cache"})
    QDir().mkpath(p + QLatin1String(sub));
  // The XDG rules require the runtime folder to be accessible to its owner alone, and Qt checks
  // this.
  QFile::setPermissions(p + QStringLiteral("/runtime"),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  qputenv("HOME", QFile::encodeName(p + QStringLiteral("/home")));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome()));
  qputenv("XDG_CONFIG_DIRS", QFile::encodeName(systemConfig()));
  qputenv("XDG_DATA_HOME", QFile::encodeName(p + QStringLiteral("/data")));
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(p + QStringLiteral("/runtime")));
  qputenv("XDG_CACHE_HOME", QFile::encodeName(p + QStringLiteral("/cache")));
}

PrivateEnv::~PrivateEnv() {
  for (int i = 0; i < 6; ++i) {
    // A null value means the variable was unset, which differs from set but empty, so it is
    // removed again.
    if (saved_[i].isNull())
      qunsetenv(kVars[i]);
    else
      qputenv(kVars[i], saved_[i]);
  }
}

void PrivateEnv::writeLocalMachine(const QByteArray& json) const {
  touch(systemConfig() + QStringLiteral("/Zorvane/registry/LocalMachine.json"), json);
}

FakeHost::FakeHost(const QString& root, const QString& qtVersion, const QString& language) : root_(root) {
  QFile::setPermissions(touch(ztool::host::programPath(root)),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  const QString core = ztool::host::qtCorePath(root);
  touch(core + QLatin1Char('.') + qtVersion.section(QLatin1Char('.'), 1));
  // With "6.4.2" the section is "4.2", so the link points to a file ending in ".4.2". The target
  // is a bare file name, resolved beside the link.
  QFile::link(QFileInfo(core).fileName() + QLatin1Char('.') + qtVersion.section(QLatin1Char('.'), 1), core);
  touch(ztool::host::settingsFile(root),
        QStringLiteral("{\"Config\": {\"Language\": \"%1\"}}").arg(language).toUtf8());
  QDir().mkpath(ztool::host::footageDir(root));
}

bool FakeHost::registerInstall() const {
  return zorvane::registry::setString(QLatin1String(ztool::host::kRegistryKey),
                                      QLatin1String(ztool::host::kInstallPathValue), root_);
}

QString FakeHost::addTool(const QString& name) const {
  return touch(root_ + QStringLiteral("/bin/") + name + QLatin1String(zorvane::platform::kExeSuffix));
}

ztool::ToolInfo zwebmInfo() {
  ztool::ToolInfo info;
  info.name = QStringLiteral("ZWebm");
  info.version = QStringLiteral("0.6 alpha");
  info.ownFilePatterns = {QStringLiteral("*.webm")};
  return info;
}

QByteArray bytesOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QMap<QString, QByteArray> snapshot(const QString& dir) {
  QMap<QString, QByteArray> map;
  // System is needed to list broken links too, and Hidden to list dot files.
  QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info = it.fileInfo();
    const QString rel = QDir(dir).relativeFilePath(path);
    // Links are tested first because isDir follows them and would report a link to a folder as a
    // folder.
    if (info.isSymLink())
      map.insert(rel, "<link:" + info.symLinkTarget().toUtf8() + '>');
    else if (info.isDir())
      map.insert(rel, "<dir>");
    else
      map.insert(rel, bytesOf(path));
  }
  return map;
}

QString touch(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  // Existing content is replaced, not appended to.
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(content);
  return path;
}

}  // namespace ztest
