#pragma once
// The base of the tests that run the built program as a user would: a copy of
// it in a stand-alone tool folder (folder/tool, folder/media, folder/out) in a
// temporary folder of the test's own, with HOME and the XDG folders private,
// and the runs of that copy with their exit code and output lines.

#include "tests/support/FakeHost.h"
#include "tests/support/Tools.h"

#include <QObject>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#ifndef ZWEBM_PROGRAM
#error "ZWEBM_PROGRAM must name the built program"
#endif

namespace ztest {

class ProgramTest : public QObject {
 protected:
  QTemporaryDir dir_;
  std::unique_ptr<PrivateEnv> env_;
  QString program_;  // the copy in the tool folder

  // Makes the private environment and the tool folder with the program's
  // copy; false when the copy failed. For initTestCase.
  bool makeToolFolder() {
    env_ = std::make_unique<PrivateEnv>();
    program_ = toolFolderCopy(QStringLiteral(ZWEBM_PROGRAM), dir_.path());
    return !program_.isEmpty();
  }

  // A path in the tool folder's media folder.
  QString media(const QString& name) const { return dir_.path() + QStringLiteral("/media/") + name; }
  // The path of a conversion's result in the tool folder's output folder.
  QString output() const { return dir_.path() + QStringLiteral("/out/result.webm"); }

  // Runs the copy with `args` in `workDir` (empty: the current folder) and
  // waits for its end.
  ProgramRun zwebm(const QStringList& args, const QString& workDir = QString()) const {
    return runProgram(program_, args, workDir);
  }
};

}  // namespace ztest
