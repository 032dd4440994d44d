#pragma once
// Carrying the tool between its two layouts.
//
// Stand-alone, the tool root R holds the program R/<name> (the platform's
// program suffix appended), the running program in R/bin beside its Qt
// runtime, the settings file R/<name>.json and the data in R itself. Inside a
// host installation with root H, the program is H/bin/<name> beside the host
// program, the settings file H/<name>/<name>.json and the data lies in
// H/<name>. Where program files carry a suffix (Windows) the host also holds
// H/<name>.exe; where they carry none (Linux) that path is the tool's own
// folder, so a host holds no root program file of the tool.
//
// installInto and exportTool run on the main thread before the application
// object exists; nothing here is locked. All paths use forward slashes; texts
// meant for the user are translated with ztool::L and name paths in native
// separators.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVersionNumber>

namespace ztool {

// The host's Qt version, read from its Qt core library below root/bin; null
// when the library is missing or its version cannot be determined.
QVersionNumber zorvaneQtVersion(const QString& root);

// Installs the running tool into the host at `folder` without asking: the
// program files are replaced each whole or not at all, the settings file is
// copied when the host has none, and the tool's data moves into
// folder/<name>. False with the reason in `error` (may be null) when the
// folder holds no host, is the host the tool runs from, has too old a Qt, a
// program file cannot be copied, or some data could not be moved or was
// copied but could not be removed from its old place (the program then stays
// installed and the data moved so far stays moved).
bool installInto(const QString& folder, QString* error);

// Copies a tool that runs inside a host out to folder/<name> as a stand-alone
// tool: its program files, the Qt runtime files and plug-in folders that lie
// beside the program, its settings when the target has none (settings
// already there are kept) and a copy of its data (existing data is kept;
// differing files arrive under " (n)" names). Program files are staged beside
// their targets and put in place together (ProgramFiles in Install.cpp). False
// with the reason in `error` (may be null) when the tool does not run from a
// host, no folder is given, the folder lies inside the host, it cannot be
// created or a file cannot be copied: then what the export added is taken
// back and every replaced file is as it was.
bool exportTool(const QString& folder, QString* error);

// ---------------------------------------------------------------------------
// Shared by install, export and the move into a host (Move.h); not meant for
// other callers.

// One planned move or copy of data. Paths with forward slashes, no trailing
// slash.
struct Transfer {
  QString from;             // source folder
  QString to;               // target folder
  QStringList nameFilters;  // files directly in `from` matching one of these
                            // (any letter case); empty: the whole tree
};

// The outcome of one or more transferTree calls; counts add up when the same
// record is passed again.
struct TreeStats {
  int files = 0;            // files that reached the target (own or free name)
  int renamed = 0;          // files given a free " (n)" name
  int merged = 0;           // JSON files merged into the existing target file
  int identical = 0;        // files left out because the target held the same bytes
  QStringList failed;       // source paths (native separators) not moved or copied
  QString reason;           // why the first of `failed` failed (FileWrite.h's reason); empty when none
  QStringList sourcesLeft;  // source paths (native separators) of files a move
                            // carried but could not remove: copied, not moved
  QStringList added;        // target paths of the files that reached the target

  // Lists `path` as failed, keeping `why` when it is the first failure.
  void fail(const QString& path, const QString& why) {
    if (failed.isEmpty()) reason = why;
    failed.append(path);
  }
};

// The data that goes along with the tool, from the data rules of toolInfo():
// the data sub-folder below the old root, the own-file patterns directly in
// the old own folder, and the data sub-folders of the old own folder, each
// only when it holds at least one file. Reads the file system, changes
// nothing.
QList<Transfer> dataTransfers(const QString& oldRoot, const QString& oldOwn, const QString& newRoot,
                              const QString& newOwn);

// Moves (`move` true) or copies the files of one folder to `to`, never
// overwriting a file that is there, also not one that arrives while the
// file is carried: a JSON file named in the merge rules is merged, a file
// with the same bytes (under its own name or one of its free " (n)" names)
// is skipped, any other arriving file gets a free " (n)" name. Every outcome
// lands in `stats`; a file that cannot be carried is listed in stats.failed,
// a moved file whose source could not be removed in stats.sourcesLeft, and
// the others go on. After a move of a
// whole tree, the sub-folders that became empty are removed (`from` stays).
//
// Nothing is carried onto itself: a transfer whose `from` is `to` (samePath,
// links and bind mounts included) does nothing, and a file whose target is
// the file itself (sameFile) is neither counted nor removed.
//
// Only regular files are carried: FIFOs, sockets and devices are passed over
// (opening them could block for ever). A symbolic link to a regular file is
// carried as the file's bytes: a copy writes a regular file with its content,
// a move writes that copy and then removes the link alone, never the file it
// points to. Links to folders are not followed.
void transferTree(const QString& from, const QString& to, bool move, TreeStats& stats,
                  const QStringList& nameFilters);

// Whether the host's Qt is at least kBuildQtVersion (ToolInfo.h). On false `error` (not
// null) holds the reason.
bool qtCompatible(const QString& root, QString* error);

// Puts the running tool's program files (and the extra files beside the
// program) into the host at `root`: every file is first staged beside its
// target under a temporary name (FileWrite.h), then each target is swapped
// in, the previous one kept aside until all succeeded; any failure restores
// every target as it was. The folder root/<name> is made before the swap (a
// failed swap removes it again when it was made here); when it cannot be made
// nothing is swapped. Then copies the tool's settings there when the host has
// none. On false `error` (not null) names the file that failed, or root/<name>
// with the system's reason.
bool copyProgram(const QString& root, QString* error);

namespace detail {

// Where a program at `exe` lives, by the rules of ToolInfo.h.
struct Place {
  QString exe;       // the program file
  QString dir;       // its folder
  QString root;      // the tool root
  bool inside;       // the folder is a host's "bin" folder
  QString settings;  // the settings file
  QString own;       // the tool's own data folder
};
Place placeOf(const QString& exe);

// The program file name of the tool: toolInfo().name with the platform's
// program suffix.
QString programName();
// Whether the root program file R/programName() is a path of its own in a
// host, apart from the tool's own folder H/<name> (false on Linux).
bool hostHoldsRootProgram();

// The operations above for a program at `exe` instead of the running one.
bool copyProgramFor(const QString& exe, const QString& root, QString* error);
bool installIntoFor(const QString& exe, const QString& folder, QString* error);
bool exportToolFor(const QString& exe, const QString& folder, QString* error);

}  // namespace detail

}  // namespace ztool
