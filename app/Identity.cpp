/*
 * Builds the tool's identity record and the writing-application text from the same two constants,
 * so name and version agree in both.
 */
#include "app/Identity.h"

namespace zwebm::app {

namespace {
const char kName[] = "ZWebm";
const char kVersion[] = "0.6 alpha";
}  // namespace

ztool::ToolInfo converterInfo() {
  ztool::ToolInfo info;
  info.name = QLatin1String(kName);
  info.version = QLatin1String(kVersion);
  info.ownFilePatterns = {QStringLiteral("*.webm")};
  return info;
}

QString converterWritingApp() {
  return QStringLiteral("%1 %2").arg(QLatin1String(kName), QLatin1String(kVersion));
}

}  // namespace zwebm::app
