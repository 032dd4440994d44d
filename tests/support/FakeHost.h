#pragma once
// Test helpers: a private environment for the registry store and settings,
// and a fake host installation laid out in a temporary folder.

#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include "toolkit/core/ToolInfo.h"

namespace ztest {

// Points HOME and the XDG folders at a fresh temporary folder for the life of
// the object, so that nothing the test writes reaches the real user's files.
class PrivateEnv {
 public:
  PrivateEnv();
  ~PrivateEnv();
  QString path() const { return dir_.path(); }
  QString configHome() const { return dir_.path() + QStringLiteral("/config"); }
  QString systemConfig() const { return dir_.path() + QStringLiteral("/xdg"); }
  // Writes the machine-wide registry root (read-only to the code under test).
  void writeLocalMachine(const QByteArray& json) const;

 private:
  QTemporaryDir dir_;
  QByteArray saved_[6];
};

// A host installation: root/bin/Zorvane, root/bin/libQt6Core.so.6 (a link to
// a versioned file), root/Zorvane.json with a language, root/Footage.
class FakeHost {
 public:
  explicit FakeHost(const QString& root, const QString& qtVersion = QStringLiteral("6.4.2"),
                    const QString& language = QStringLiteral("en"));
  QString root() const { return root_; }
  // Records the root as the installed host in the registry store.
  bool registerInstall() const;
  // Puts a tool program into root/bin (an empty executable file).
  QString addTool(const QString& name) const;

 private:
  QString root_;
};

// The identity of this tool, as the program sets it at start-up.
ztool::ToolInfo zwebmInfo();

// A file's bytes, or "<missing>" when it cannot be read.
QByteArray bytesOf(const QString& path);

// Everything below `dir`: relative path -> bytes, "<dir>" for a folder or
// "<link:target>" for a symbolic link.
QMap<QString, QByteArray> snapshot(const QString& dir);

// Creates an empty file (with its folders); returns its path.
QString touch(const QString& path, const QByteArray& content = {});

}  // namespace ztest
