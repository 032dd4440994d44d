// A program whose entry is only the early command line, run by tst_earlycli
// from copies placed in temporary tool folders. Exit codes 0 and 1 are the
// early command line's; when the process would go on it prints
// "GO ON <language> <current folder>" and exits with 7.

#include "toolkit/core/Localize.h"
#include "toolkit/core/ToolInfo.h"
#include "toolkit/runtime/Channel.h"
#include "toolkit/runtime/EarlyCommandLine.h"

#include <QDir>

int main() {
  ztool::ToolInfo info;
  info.name = QStringLiteral("ZWebm");
  info.version = QStringLiteral("0.6 alpha");
  info.ownFilePatterns = {QStringLiteral("*.webm")};
  const int rc = ztool::earlyCommandLine(info);
  if (rc >= 0) return rc;
  ztool::writeStdoutLine("GO ON " + QByteArray::number(ztool::g_lang.load()) + ' ' +
                         QDir::currentPath().toUtf8());
  return 7;
}
