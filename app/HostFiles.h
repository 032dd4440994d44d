#pragma once
// How the converter names files to the host.

#include <QString>

namespace zwebm::app {

// The file text of an apply: "%ZorvaneRoot%" followed by the rest of the path
// (beginning with "/") for a file below `root` (compared without regard to
// case; trailing slashes of the root ignored), else the file's absolute path.
// Forward slashes.
QString hostFileText(const QString& file, QString root);

}  // namespace zwebm::app
