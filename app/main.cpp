// The converter's entry: the tool's identity, the argument list and the
// choice of the window-less modes.

#include "app/Modes.h"
#include "toolkit/core/ToolInfo.h"

#include <QFile>
#include <QStringList>

namespace {

QStringList argumentList(int argc, char** argv) {
  QStringList list;
  list.reserve(argc);
  for (int i = 0; i < argc; ++i) list.append(QFile::decodeName(argv[i]));
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  ztool::ToolInfo info;
  info.name = QStringLiteral("ZWebm");
  info.version = QStringLiteral("0.6 alpha");
  info.ownFilePatterns = {QStringLiteral("*.webm")};
  ztool::setToolInfo(info);

  const QStringList args = argumentList(argc, argv);
  if (args.contains(QStringLiteral("--convert"))) return runConvert(args);
  if (args.contains(QStringLiteral("--inspect"))) return runInspect(args);
  if (args.contains(QStringLiteral("--preview-test"))) return runPreviewTest(argc, argv, args);

  // The window arrives later; until then a start without a mode shows the modes.
  out(QStringLiteral("usage: ZWebm --convert <in> <out.webm> [--quality 0|1|2] [--to30] [--noaudio] [--fps n] [--wav f|auto]"));
  out(QStringLiteral("       ZWebm --inspect <path> [--fps n]"));
  out(QStringLiteral("       ZWebm --preview-test <path>"));
  return 2;
}
