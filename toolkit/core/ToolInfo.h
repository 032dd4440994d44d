#pragma once
// Who the tool is and where it and the host application live. Every location
// is derived afresh on each call from the executable's place, the file system
// and the registry, so a host installed or removed meanwhile is seen at once.
// All returned paths use forward slashes.

#include "toolkit/core/JsonFile.h"
#include "toolkit/core/PathText.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace ztool {

// The Qt version the tool was built with: sent to the host in "hello" and the
// least Qt version a host must have to take the tool in.
inline constexpr char kBuildQtVersion[] = QT_VERSION_STR;

// The tool's identity, set once at start-up.
struct ToolInfo {
  QString name;                    // base name of the program, its data folder and settings file
  QString version;                 // version text shown to the user and sent to the host
  QString dataSubdir;              // folder below the tool root whose content moves with the tool
  QStringList mergeSpecs;          // "relative/path.json:key" files merged by element name on a move
  QStringList ownFilePatterns;     // name filters of own-folder files that move with the tool
  QStringList dataDirs;            // own-folder sub-folders that move with the tool
  QStringList extraBinFiles;       // files beside the program copied on install and export
  QStringList exportOnlyBinFiles;  // files beside the program copied on export only
};

// Stores a copy as the process-wide identity. Call on the main thread before
// other threads start; read-only afterwards.
void setToolInfo(const ToolInfo& info);
// The stored identity (all empty until setToolInfo).
const ToolInfo& toolInfo();

QString exeFile();                       // full path of the running program
QString exeDir();                        // its folder
QString toolRoot();                      // exeDir(), or its parent when exeDir() is a "bin" folder (any case)
bool insideZorvane();                    // the program runs from a host installation's "bin" folder
bool integratedIn(const QString& root);  // this tool is installed in the host at `root`
QString dataDir();                       // toolRoot()/dataSubdir, or empty without a dataSubdir
QString settingsPath();                  // the tool's settings file
QString ownDir();                        // the tool's own data folder
bool zorvaneRunning();                   // the host program runs
QString zorvaneRoot();  // the registered host installation folder, or empty when it holds no host

// Replaces every "%ZorvaneRoot%" (any letter case) in `text` by `root`, else
// by zorvaneRoot(), else by toolRoot() when inside a host, else by nothing.
// Backslashes count as separators; the result has forward slashes.
QString expandRoot(const QString& text, const QString& root);

// Path helpers of the install, move and export code: clean (PathText.h),
// readJson and withoutName (JsonFile.h), samePath and insideOrSame
// (SamePath.h).

// Copies `from` to `to` through zorvane::platform::copyFile, replacing a file
// at `to` only once the copy is complete; creates the target folder. False
// when the copy fails (the target then stays as it was).
bool copyOver(const QString& from, const QString& to);

namespace detail {
// The location rules for a program in `exeDir`, for toolRoot(),
// insideZorvane(), settingsPath() and ownDir().
QString toolRootFor(const QString& exeDir);
bool insideZorvaneFor(const QString& exeDir);
QString settingsPathFor(const QString& exeDir);
QString ownDirFor(const QString& exeDir);
QString expandRootFor(const QString& exeDir, const QString& text, const QString& root);
}  // namespace detail

}  // namespace ztool
