// The processors a process may use: its affinity mask and its control
// group's CPU quota (Platform.h).

#include "toolkit/base/Platform.h"
#include "toolkit/base/UnixFd.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <sched.h>
#include <algorithm>
#include <climits>
#include <vector>

namespace zorvane::platform {

namespace {

// The first bytes of a small system file (/proc, /sys); empty when it is
// missing, unreadable or not a regular file.
QByteArray readSmall(const QString& path) {
  constexpr qsizetype kMaxBytes = qsizetype(1) << 20;
  struct stat st {};
  const Fd file(openRegularFile(QFile::encodeName(path).constData(), O_RDONLY, &st));
  if (file.fd < 0) return {};
  QByteArray bytes;
  char buffer[4096];
  while (bytes.size() < kMaxBytes) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, qsizetype(n));
  }
  return bytes;
}

// Undoes the octal escapes (\040 for a blank) of a field of mountinfo.
QByteArray unescaped(const QByteArray& field) {
  QByteArray out;
  for (qsizetype i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      bool ok = false;
      const int c = field.mid(i + 1, 3).toInt(&ok, 8);
      if (ok && c >= 0 && c < 256) {
        out.append(char(c));
        i += 3;
        continue;
      }
    }
    out.append(field[i]);
  }
  return out;
}

// One cgroup hierarchy the process is in: where it is mounted, the part of
// the hierarchy that mount shows, and the process's group in it.
struct Hierarchy {
  QByteArray mountPoint;  // as the system names it, "/sys/fs/cgroup"
  QByteArray mountRoot;   // the group the mount shows at its top, "/"
  QByteArray group;       // the process's group, "/user.slice/x.scope"
};

// The process's group in the v2 hierarchy ("0::PATH") or in the v1
// hierarchy that holds the "cpu" controller ("N:cpu,cpuacct:PATH"), from
// the text of /proc/self/cgroup; false when it names none.
bool groupOf(const QByteArray& cgroupText, bool v2, QByteArray* group) {
  for (const QByteArray& line : cgroupText.split('\n')) {
    const qsizetype first = line.indexOf(':');
    const qsizetype second = first < 0 ? -1 : line.indexOf(':', first + 1);
    if (second < 0) continue;
    const QByteArray controllers = line.mid(first + 1, second - first - 1);
    const bool match = v2 ? line.left(first) == "0" && controllers.isEmpty()
                          : controllers.split(',').contains(QByteArrayLiteral("cpu"));
    if (match) {
      *group = line.mid(second + 1);
      return group->startsWith('/');
    }
  }
  return false;
}

// Where the v2 hierarchy, or the v1 hierarchy with the "cpu" controller, is
// mounted, from the text of /proc/self/mountinfo ("ID PARENT DEV ROOT POINT
// OPTIONS [TAGS] - TYPE SOURCE SUPER-OPTIONS"); false when it is not.
bool mountOf(const QByteArray& mountinfoText, bool v2, Hierarchy* h) {
  for (const QByteArray& line : mountinfoText.split('\n')) {
    const QList<QByteArray> fields = line.split(' ');
    const qsizetype dash = fields.indexOf(QByteArrayLiteral("-"));
    if (dash < 6 || dash + 3 >= fields.size()) continue;
    const QByteArray& type = fields[dash + 1];
    const bool match =
        v2 ? type == "cgroup2"
           : type == "cgroup" && fields[dash + 3].split(',').contains(QByteArrayLiteral("cpu"));
    if (match) {
      h->mountRoot = unescaped(fields[3]);
      h->mountPoint = unescaped(fields[4]);
      return true;
    }
  }
  return false;
}

// The processors one group's quota allows, rounded up; 0 for none.
long long quotaOf(const QString& folder, bool v2) {
  long long quota = -1, period = 0;
  bool quotaOk = false, periodOk = false;
  if (v2) {
    const QList<QByteArray> parts = readSmall(folder + QStringLiteral("/cpu.max")).simplified().split(' ');
    if (parts.size() != 2) return 0;
    quota = parts[0].toLongLong(&quotaOk);  // "max": no quota
    period = parts[1].toLongLong(&periodOk);
  } else {
    quota = readSmall(folder + QStringLiteral("/cpu.cfs_quota_us")).trimmed().toLongLong(&quotaOk);
    period = readSmall(folder + QStringLiteral("/cpu.cfs_period_us")).trimmed().toLongLong(&periodOk);
  }
  if (!quotaOk || !periodOk || quota <= 0 || period <= 0) return 0;
  return quota / period + (quota % period != 0 ? 1 : 0);
}

// The lower of two quotas, where 0 stands for none.
long long lowerQuota(long long a, long long b) { return a > 0 && b > 0 ? std::min(a, b) : std::max(a, b); }

// The lowest quota along the process's group and the groups above it, up to
// the top of what the hierarchy's mount shows; 0 for none.
long long lowestQuota(const QString& root, const QByteArray& cgroupText, const QByteArray& mountinfoText,
                      bool v2) {
  Hierarchy h;
  if (!groupOf(cgroupText, v2, &h.group) || !mountOf(mountinfoText, v2, &h)) return 0;
  // The group's path below the mount: the part after the mount's own root
  // (a container's mount shows only its own group and those below). A
  // group outside what the mount shows (a path through "..", as a group
  // namespace names one outside it) has the mount's top as its nearest.
  QByteArray below;
  if (h.mountRoot == "/")
    below = h.group;
  else if (h.group.startsWith(QByteArray(h.mountRoot + '/')))
    below = h.group.mid(h.mountRoot.size());
  QList<QByteArray> steps;
  for (const QByteArray& step : below.split('/')) {
    if (step == "..") {
      steps.clear();
      break;
    }
    if (!step.isEmpty() && step != ".") steps.append(step);
  }
  const QString base = root + QFile::decodeName(h.mountPoint);
  long long lowest = 0;
  for (qsizetype depth = steps.size(); depth >= 0; --depth) {
    QString folder = base;
    for (qsizetype i = 0; i < depth; ++i) folder += QLatin1Char('/') + QFile::decodeName(steps[i]);
    lowest = lowerQuota(lowest, quotaOf(folder, v2));
  }
  return lowest;
}

}  // namespace

int cgroupCpuQuota(const QString& root) {
  const QString top = root.endsWith(QLatin1Char('/')) ? root.chopped(1) : root;
  const QByteArray cgroupText = readSmall(top + QStringLiteral("/proc/self/cgroup"));
  const QByteArray mountinfoText = readSmall(top + QStringLiteral("/proc/self/mountinfo"));
  long long lowest = 0;
  for (const bool v2 : {true, false})
    lowest = lowerQuota(lowest, lowestQuota(top, cgroupText, mountinfoText, v2));
  return int(std::min<long long>(lowest, INT_MAX));
}

int affinityCpuCount() {
  // The mask grows until it holds every processor the kernel knows.
  for (size_t cpus = 1024; cpus <= 1024 * 1024; cpus *= 2) {
    const size_t bytes = CPU_ALLOC_SIZE(cpus);
    std::vector<unsigned long> mask((bytes + sizeof(unsigned long) - 1) / sizeof(unsigned long));
    auto* set = reinterpret_cast<cpu_set_t*>(mask.data());
    if (::sched_getaffinity(0, bytes, set) == 0) return std::max(CPU_COUNT_S(bytes, set), 1);
    if (errno != EINVAL) break;
  }
  return int(std::max(::sysconf(_SC_NPROCESSORS_ONLN), 1L));
}

int usableCpuCount() {
  static const int count = [] {
    const int affinity = affinityCpuCount();
    const int quota = cgroupCpuQuota(QStringLiteral("/"));
    return quota > 0 ? std::min(affinity, quota) : affinity;
  }();
  return count;
}

}  // namespace zorvane::platform
