#pragma once
// The converter's window-less modes: "--convert", "--inspect" and
// "--preview-test". Each reports in lines on standard output and returns the
// process's exit code. `args` is the program's argument list, program path first.

#include <QString>
#include <QStringList>

namespace zwebm::app {

// For the modes: an argument whose bytes do not survive the trip to text
// (a name that is not valid UTF-8) is refused with an "ERROR" line, never
// taken for another name. Returns 1 then, else -1.
int refuseInexactArguments(int argc, char** argv);

// How each mode is called, one line a mode ("--convert <in> <out.webm> ...").
QStringList modeUsages();

// From now on SIGINT, SIGTERM and SIGHUP cancel the conversion of
// "--convert" instead of ending the process: a signal at any moment of the
// run ends it with its ERROR line and exit code 1 (before the conversion
// started: at its first check), never with a cut-off file. The entry calls it
// first thing when "--convert" is on its command line; runConvert calls it
// too.
void takeConvertSignals();

// "--convert in out [--quality 0|1|2] [--to30] [--noaudio] [--fps n] [--wav f|auto]".
// 0 converted, 1 conversion failed (or cancelled by SIGINT, SIGTERM or
// SIGHUP, see takeConvertSignals), 2 usage error or an output that is the
// input (or one of its files).
int runConvert(const QStringList& args);

// "--inspect path [--fps n]": prints the source's facts and decodes it once.
// 0 opened and the audio pass ended without error, else 1.
int runInspect(const QStringList& args);

// "--preview-test path": drives a preview player through six times, a line
// each, with an "ERROR video:" line before a request's line when it met a
// read error. 0 every request at a time other than 0 was answered within 5 s
// with its picture (a new one, or the one already shown), else 1.
int runPreviewTest(int argc, char** argv, const QStringList& args);

}  // namespace zwebm::app
