#pragma once
// The first step of every tool, before any Qt application object exists:
// registers the tool's identity, moves into the caller's working folder when a
// path-taking switch is given, chooses the message language, and serves the
// toolkit switches that end the process at once.
//
// Switches (whole arguments, case-sensitive, the first occurrence counts):
//   --version              prints the version text                     exit 0
//   --install-into FOLDER  installs the tool into the host at FOLDER   exit 0 / 1
//   --export FOLDER        exports the tool to FOLDER                  exit 0 / 1
// "--version" wins over both others, "--install-into" over "--export". A
// failure prints one line (the translated reason on one line) to standard
// output; no message box is shown.

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <array>

namespace ztool {

struct ToolInfo;

// The switches of the tool family whose arguments are paths. When one of them
// is on the command line and the environment variable ZORVANE_CALLER_CWD names
// an existing folder, that folder becomes the current folder, so that relative
// paths resolve against the folder the caller was working in.
inline constexpr std::array<const char*, 6> kPathSwitches{"--convert", "--measure", "--align",
                                                          "--pan",     "--export",  "--install-into"};

// The environment variable that names the caller's working folder.
inline constexpr char kCallerCwdVariable[] = "ZORVANE_CALLER_CWD";

// Runs the early command line of the process (read from the system, the
// program path first) for the tool `info`: stores `info` with setToolInfo,
// sets g_lang from the language of the host concerned (the install target's,
// else the host the tool runs from; English without one), and serves the
// switches above. Returns -1 when the process should go on, otherwise its exit
// code (0 or 1). Call first in main, before any application object exists.
int earlyCommandLine(const ToolInfo& info);

// True when the arguments `args` (program path first) hold one of the
// switches above, which earlyCommandLine serves itself and then ends the
// process.
bool endsEarly(const QStringList& args);

}  // namespace ztool
