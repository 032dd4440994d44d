/*
 * Answers lookups by executable name from the list that the platform layer gathers. snapshot()
 * copies that list into Entry values and the other functions search its result, so two calls in a
 * row may see different processes.
 */
#include "toolkit/base/Processes.h"

#include "toolkit/base/Platform.h"

namespace zorvane::processes {

namespace {

bool matches(const Entry& e, const QString& exeName) {
  return e.exeName.compare(exeName, Qt::CaseInsensitive) == 0;
}

}  // namespace

QList<Entry> snapshot(bool* ok) {
  QList<Entry> list;
  const QList<platform::ProcessInfo> procs = platform::processSnapshot(ok);
  list.reserve(procs.size());
  for (const platform::ProcessInfo& p : procs) list.append(Entry{p.pid, p.parentPid, p.exeName});
  return list;
}

QHash<uint32_t, QString> exeByPid() {
  QHash<uint32_t, QString> map;
  for (const Entry& e : snapshot()) map.insert(e.pid, e.exeName);
  return map;
}

uint32_t firstPidOf(const QString& exeName) {
  // An empty name gives 0, the same answer as no match, without listing the processes.
  if (exeName.isEmpty()) return 0;
  // The loop keeps the returned list alive until it ends, so the listing happens once.
  for (const Entry& e : snapshot())
    if (matches(e, exeName)) return e.pid;
  return 0;
}

QList<uint32_t> pidsOf(const QString& exeName) {
  QList<uint32_t> pids;
  if (exeName.isEmpty()) return pids;
  for (const Entry& e : snapshot())
    if (matches(e, exeName)) pids.append(e.pid);
  return pids;
}

bool isRunning(const QString& exeName) {
  if (exeName.isEmpty()) return false;
  for (const Entry& e : snapshot())
    if (matches(e, exeName)) return e.pid != 0;
  return false;
}

}  // namespace zorvane::processes
