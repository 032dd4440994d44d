#pragma once
// Who the converter is: its name, its version and the files that go along
// when it is installed, moved or exported. The one place that states them.

#include "toolkit/core/ToolInfo.h"

#include <QString>

namespace zwebm::app {

// The converter's identity: name "ZWebm", version "0.6 alpha", own files
// "*.webm"; all other fields empty.
ztool::ToolInfo converterInfo();

// The writing application of the converted files: "ZWebm 0.6 alpha".
QString converterWritingApp();

}  // namespace zwebm::app
