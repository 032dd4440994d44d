#pragma once
// Questions about running processes, answered by executable name. Every call
// takes its own snapshot; names compare whole and without regard to case.

#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>

namespace zorvane::processes {

struct Entry {
  uint32_t pid = 0;
  uint32_t parentPid = 0;
  QString exeName;  // executable file name without folder, e.g. "Zorvane"
};

// All processes in the snapshot's order. `ok` (may be null) tells whether the
// snapshot could be taken; a failed one is an empty list.
QList<Entry> snapshot(bool* ok = nullptr);

// exeByPid, firstPidOf and pidsOf serve the family's other tools: this
// program calls only isRunning.

// Process id -> executable name for every process of a fresh snapshot.
QHash<uint32_t, QString> exeByPid();

// Id of the first process whose name matches; 0 when none (or for an empty name).
uint32_t firstPidOf(const QString& exeName);

// Ids of every matching process, in snapshot order.
QList<uint32_t> pidsOf(const QString& exeName);

// Whether a matching process runs: the first match decides, and a match with
// id 0 (the system's idle entry) counts as not running.
bool isRunning(const QString& exeName);

}  // namespace zorvane::processes
