#pragma once
// What the tool relies on of the host application Zorvane: its registry
// value, its installation layout and its process name. All paths below a host
// root use forward slashes; `root` is a host installation folder.

#include <QString>

namespace ztool::host {

// Registry key and value (below the current user) holding the host root.
inline constexpr char kRegistryKey[] = "Software\\Zorvane";
inline constexpr char kInstallPathValue[] = "InstallPath";

// The root placeholder at the start of paths exchanged with the host.
inline constexpr char kRootPlaceholder[] = "%ZorvaneRoot%";

// Executable name of the host's process ("Zorvane" with the platform's suffix).
QString processName();
// root/bin/Zorvane(.exe): a folder without it is not a host root.
QString programPath(const QString& root);
// The host's Qt core library, whose version is the host's Qt version.
QString qtCorePath(const QString& root);
// root/Zorvane.json, the host's settings.
QString settingsFile(const QString& root);
// The language code of the host's settings ("Config" / "Language"), or empty.
QString languageCode(const QString& root);
// root/Footage, suggested for saved results when integrated.
QString footageDir(const QString& root);

}  // namespace ztool::host
