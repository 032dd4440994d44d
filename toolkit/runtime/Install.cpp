#include "toolkit/runtime/Install.h"

#include "toolkit/base/Platform.h"
#include "toolkit/core/Host.h"
#include "toolkit/core/Localize.h"
#include "toolkit/core/ToolInfo.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <climits>
#include <utility>

namespace ztool {

namespace {

// Equal-sized files are compared in passes of this many bytes from each.
constexpr qint64 kCompareChunk = 1024 * 1024;
// JSON files larger than this are not merged (they arrive under a free name).
constexpr qint64 kMaxMergeBytes = 64 * 1024 * 1024;

const QString kNewSuffix = QStringLiteral(".new");  // a file staged beside its target
const QString kOldSuffix = QStringLiteral(".old");  // the previous target until the swap succeeded

// The Qt runtime libraries that go along on export when they lie beside the
// program (a system-Qt installation has none).
const char* const kRuntimeLibraries[] = {"libQt6Core.so.6", "libQt6Gui.so.6", "libQt6Widgets.so.6",
                                         "libQt6Svg.so.6"};
// The Qt plug-in folders that go along on export when they exist.
const char* const kPluginDirs[] = {"platforms", "styles", "imageformats", "iconengines", "generic"};

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

// Whether anything is at `path`, a dangling symbolic link included.
bool occupied(const QString& path) {
  const QFileInfo info(path);
  return info.exists() || info.isSymLink();
}

QString couldNotCopy(const QString& from, const QString& to) {
  return L("Could not copy:\n%1\n->\n%2").arg(native(from), native(to));
}

// --- Data transfer --------------------------------------------------------

constexpr QDir::Filters kFileFilter = QDir::Files | QDir::Hidden | QDir::System;

// The regular files (and links to them) that a transfer of `from` carries,
// in the order the listing yields them: the whole tree without name filters,
// else the matching files directly in `from`. The list is taken before
// anything moves, so the transfer never meets its own arrivals.
QList<QFileInfo> carriedFiles(const QString& from, const QStringList& nameFilters, bool firstOnly = false) {
  QList<QFileInfo> files;
  if (!QFileInfo(from).isDir()) return files;
  QDirIterator it(from, nameFilters, kFileFilter,
                  nameFilters.isEmpty() ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
  while (it.hasNext()) {
    it.next();
    const QFileInfo info = it.fileInfo();
    if (!info.isFile()) continue;  // FIFO, socket, device or dangling link
    files.append(info);
    if (firstOnly) break;
  }
  return files;
}

bool holdsFiles(const QString& dir, const QStringList& nameFilters) {
  return !carriedFiles(dir, nameFilters, true).isEmpty();
}

// The merge key of the file at `rel` from the merge rules; the last matching
// rule wins. Empty when no rule names the file.
QString mergeKey(const QString& rel) {
  QString key;
  for (const QString& spec : toolInfo().mergeSpecs) {
    const qsizetype colon = spec.indexOf(QLatin1Char(':'));
    if (colon < 1) continue;
    if (spec.left(colon).compare(rel, Qt::CaseInsensitive) == 0) key = spec.mid(colon + 1);
  }
  return key;
}

QString nameOf(const QJsonValue& element) {
  return element.toObject().value(QLatin1String("name")).toString();
}

// Whether `candidate` is `name` followed by " (n)" with n a decimal number
// that fits into 32 bits.
bool isNumberedName(const QString& candidate, const QString& name) {
  const QString head = name + QStringLiteral(" (");
  if (!candidate.startsWith(head) || !candidate.endsWith(QLatin1Char(')'))) return false;
  const QString digits = candidate.mid(head.size(), candidate.size() - head.size() - 1);
  if (digits.isEmpty()) return false;
  for (const QChar c : digits)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  bool ok = false;
  digits.toUInt(&ok);
  return ok;
}

// Reads a JSON object from a regular file of bounded size.
bool readObject(const QString& path, QJsonObject* object) {
  const QFileInfo info(path);
  if (!info.isFile() || info.size() > kMaxMergeBytes) return false;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return false;
  *object = doc.object();
  return true;
}

// Merges the array under `key` of the JSON object in `src` into the one in
// `dst`, element by element, told apart by their "name". False (and `dst`
// unchanged) when a file cannot be read, is not a JSON object, cannot be
// written, or — when moving — `src` holds other members that the merge would
// lose (absent from `dst` or different there).
bool mergeJson(const QString& src, const QString& dst, const QString& key, bool move) {
  QJsonObject from, into;
  if (!readObject(src, &from) || !readObject(dst, &into)) return false;
  if (move) {
    for (auto it = from.constBegin(); it != from.constEnd(); ++it) {
      if (it.key() == key) continue;
      if (!into.contains(it.key()) || into.value(it.key()) != it.value()) return false;
    }
  }
  QJsonArray list = into.value(key).toArray();
  QSet<QString> names;
  for (const QJsonValue& d : list) names.insert(nameOf(d));
  for (const QJsonValue& e : from.value(key).toArray()) {
    QJsonObject element = e.toObject();
    const QString name = element.value(QLatin1String("name")).toString();
    const QJsonObject content = withoutName(element);
    bool duplicate = false, clash = false;
    for (const QJsonValue& d : list) {
      const QString dn = nameOf(d);
      const bool same = withoutName(d.toObject()) == content;
      if (dn == name) {
        if (same)
          duplicate = true;
        else
          clash = true;
      } else if (same && isNumberedName(dn, name)) {
        duplicate = true;
      }
      if (duplicate) break;
    }
    if (duplicate) continue;
    QString finalName = name;
    if (clash) {
      for (int n = 2; n < INT_MAX; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)").arg(name, QString::number(n));
        if (!names.contains(candidate)) {
          finalName = candidate;
          break;
        }
      }
      element.insert(QLatin1String("name"), finalName);
    }
    list.append(element);
    names.insert(finalName);
  }
  into.insert(key, list);
  QSaveFile out(dst);
  if (!out.open(QIODevice::WriteOnly)) return false;
  out.write(QJsonDocument(into).toJson(QJsonDocument::Indented));
  return out.commit();
}

// Whether two files hold the same bytes; read in bounded passes, and only
// when both are regular files of the same size that open.
bool sameBytes(const QString& a, const QString& b) {
  const QFileInfo ia(a), ib(b);
  if (!ia.isFile() || !ib.isFile() || ia.size() != ib.size()) return false;
  QFile fa(a), fb(b);
  if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly)) return false;
  if (ia.size() == 0) return true;
  while (!fa.atEnd()) {
    const QByteArray ca = fa.read(kCompareChunk);
    const QByteArray cb = fb.read(kCompareChunk);
    if (ca.isEmpty() || ca != cb) return false;  // an empty chunk before the end is a read error
  }
  return true;
}

// The first free "base (n).ext" beside `path`, n = 2, 3, ...; empty when none
// is free.
QString freeName(const QString& path) {
  const QFileInfo info(path);
  const QString dir = info.absolutePath();
  const QString name = info.fileName();
  const QString suffix = info.suffix();
  const QString base = suffix.isEmpty() ? name : name.left(name.size() - suffix.size() - 1);
  const QString ext = suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
  for (int n = 2; n < INT_MAX; ++n) {
    const QString candidate = QStringLiteral("%1/%2 (%3)%4").arg(dir, base, QString::number(n), ext);
    if (!occupied(candidate)) return candidate;
  }
  return {};
}

// Moves or copies one file to a free `dst`. A move is a rename where it can
// be; otherwise (another file system) and for a copy the bytes go through a
// hidden temporary name beside `dst`, so a failure (a full disk) never leaves
// a cut-off file under the real name, and the source stays. A link is
// carried as the bytes of the file it points to; moving it removes only the
// link.
bool carry(const QFileInfo& src, const QString& dst, bool move) {
  const QString path = src.filePath();
  if (move && !src.isSymLink() && zorvane::platform::renameNoReplace(path, dst, nullptr)) return true;
  if (occupied(dst) || !copyViaTemp(path, dst)) return false;  // something arrived there meanwhile
  if (move) QFile::remove(path);
  return true;
}

// Removes the folders below `from` that are empty, deepest first.
void removeEmptiedFolders(const QString& from) {
  QStringList dirs;
  QDirIterator it(from, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) dirs.append(it.next());
  std::stable_sort(dirs.begin(), dirs.end(),
                   [](const QString& a, const QString& b) { return a.size() > b.size(); });
  for (const QString& dir : dirs) QDir().rmdir(dir);
}

// --- Program files ----------------------------------------------------------

// Copies `from` over `to` through a temporary name beside it, so that a
// failed copy leaves the previous file. A link to a file is written through;
// anything else but a regular file at `to` is refused.
bool replaceFile(const QString& from, const QString& target) {
  const QString to = zorvane::platform::regularFileTarget(target);
  if (to.isEmpty()) return false;
  const QString staged = to + kNewSuffix;
  QDir().mkpath(QFileInfo(to).absolutePath());
  if (occupied(staged) && !QFile::remove(staged)) return false;
  if (!QFile::copy(from, staged)) {
    QFile::remove(staged);
    return false;
  }
  if (zorvane::platform::renameWriteThrough(staged, to, nullptr)) return true;
  QFile::remove(staged);
  return false;
}

// A target that the program copy puts in place, with whether it existed.
struct ProgramPair {
  QString from;
  QString to;
  bool existed = false;
};

bool moveDurably(const QString& from, const QString& to) {
  return zorvane::platform::renameWriteThrough(from, to, nullptr);
}

// Puts every target back as it was after pair `failed` could not be swapped.
void rollBack(QList<ProgramPair>& pairs, int failed) {
  const ProgramPair& f = pairs[failed];
  if (f.existed && !occupied(f.to)) moveDurably(f.to + kOldSuffix, f.to);
  for (int j = 0; j < failed; ++j) {
    if (pairs[j].existed)
      moveDurably(pairs[j].to + kOldSuffix, pairs[j].to);
    else
      QFile::remove(pairs[j].to);
  }
  for (int k = failed; k < pairs.size(); ++k) QFile::remove(pairs[k].to + kNewSuffix);
}

}  // namespace

// --- Data transfer ------------------------------------------------------------

QList<Transfer> dataTransfers(const QString& oldRoot, const QString& oldOwn, const QString& newRoot,
                              const QString& newOwn) {
  const ToolInfo& info = toolInfo();
  QList<Transfer> list;
  if (!info.dataSubdir.isEmpty()) {
    const QString source = oldRoot + QLatin1Char('/') + info.dataSubdir;
    if (holdsFiles(source, {})) list.append({source, newRoot + QLatin1Char('/') + info.dataSubdir, {}});
  }
  if (!info.ownFilePatterns.isEmpty() && holdsFiles(oldOwn, info.ownFilePatterns))
    list.append({oldOwn, newOwn, info.ownFilePatterns});
  for (const QString& d : info.dataDirs) {
    const QString source = oldOwn + QLatin1Char('/') + d;
    if (holdsFiles(source, {})) list.append({source, newOwn + QLatin1Char('/') + d, {}});
  }
  return list;
}

void transferTree(const QString& from, const QString& to, bool move, TreeStats& stats,
                  const QStringList& nameFilters) {
  // A folder carried onto itself (through a link or a bind mount too) is
  // already where it should be.
  if (samePath(from, to)) return;
  const QDir base(from);
  for (const QFileInfo& src : carriedFiles(from, nameFilters)) {
    const QString rel = base.relativeFilePath(src.filePath());
    QString dst = to + QLatin1Char('/') + rel;
    // The target is the source itself: neither carried nor removed.
    if (sameFile(src.filePath(), dst)) continue;
    QDir().mkpath(QFileInfo(dst).absolutePath());  // a failure shows as a failed carry
    if (occupied(dst)) {
      const QString key = mergeKey(rel);
      if (!key.isEmpty() && mergeJson(src.filePath(), dst, key, move)) {
        ++stats.merged;
        if (move) QFile::remove(src.filePath());
        continue;
      }
      if (sameBytes(src.filePath(), dst)) {
        ++stats.identical;
        if (move) QFile::remove(src.filePath());
        continue;
      }
      dst = freeName(dst);
      if (dst.isEmpty()) {
        stats.failed.append(native(src.filePath()));
        continue;
      }
      ++stats.renamed;
    }
    if (carry(src, dst, move))
      ++stats.files;
    else
      stats.failed.append(native(src.filePath()));
  }
  if (move && nameFilters.isEmpty()) removeEmptiedFolders(from);
}

// --- Install and export ---------------------------------------------------------

QVersionNumber zorvaneQtVersion(const QString& root) {
  return zorvane::platform::libraryVersion(host::qtCorePath(root));
}

bool qtCompatible(const QString& root, QString* error) {
  const QVersionNumber hostQt = zorvaneQtVersion(root);
  if (hostQt.isNull()) {
    *error = L("The Qt version of Zorvane could not be determined:\n%1").arg(native(host::qtCorePath(root)));
    return false;
  }
  const QString needed = QLatin1String(kBuildQtVersion);
  if (QVersionNumber::fromString(needed) > hostQt) {
    *error = L("Zorvane uses Qt %1, %2 needs Qt %3. Please update Zorvane first.")
                 .arg(hostQt.toString(), toolInfo().name, needed);
    return false;
  }
  return true;
}

bool copyProgram(const QString& root, QString* error) {
  return detail::copyProgramFor(exeFile(), root, error);
}

bool installInto(const QString& folder, QString* error) {
  return detail::installIntoFor(exeFile(), folder, error);
}

bool exportTool(const QString& folder, QString* error) {
  return detail::exportToolFor(exeFile(), folder, error);
}

namespace detail {

Place placeOf(const QString& exe) {
  Place p;
  p.exe = clean(exe);
  p.dir = QFileInfo(p.exe).absolutePath();
  p.root = toolRootFor(p.dir);
  p.inside = insideZorvaneFor(p.dir);
  p.settings = settingsPathFor(p.dir);
  p.own = ownDirFor(p.dir);
  return p;
}

QString programName() { return toolInfo().name + QLatin1String(zorvane::platform::kExeSuffix); }

bool hostHoldsRootProgram() { return programName() != toolInfo().name; }

bool copyProgramFor(const QString& exe, const QString& root, QString* error) {
  const Place here = placeOf(exe);
  const QString name = toolInfo().name;
  const QString bin = root + QStringLiteral("/bin/");
  QList<ProgramPair> pairs;
  if (hostHoldsRootProgram())
    pairs.append({here.root + QLatin1Char('/') + programName(), root + QLatin1Char('/') + programName()});
  pairs.append({here.exe, bin + programName()});
  for (const QString& f : toolInfo().extraBinFiles) pairs.append({here.dir + QLatin1Char('/') + f, bin + f});

  // Stage every new file beside its target.
  for (int i = 0; i < pairs.size(); ++i) {
    if (!QFileInfo::exists(pairs[i].from) || !copyOver(pairs[i].from, pairs[i].to + kNewSuffix)) {
      for (int j = 0; j <= i; ++j) QFile::remove(pairs[j].to + kNewSuffix);
      *error = couldNotCopy(pairs[i].from, pairs[i].to);
      return false;
    }
  }
  // Swap them in, keeping each previous file until all succeeded.
  for (int i = 0; i < pairs.size(); ++i) {
    ProgramPair& p = pairs[i];
    QFile::remove(p.to + kOldSuffix);
    p.existed = occupied(p.to);
    // A folder in a program file's place is not replaced.
    bool ok = !(p.existed && QFileInfo(p.to).isDir() && !QFileInfo(p.to).isSymLink());
    if (ok && p.existed) ok = moveDurably(p.to, p.to + kOldSuffix);
    if (ok) ok = moveDurably(p.to + kNewSuffix, p.to);
    if (!ok) {
      rollBack(pairs, i);
      *error = couldNotCopy(p.from, p.to);
      return false;
    }
  }
  for (const ProgramPair& p : pairs) QFile::remove(p.to + kOldSuffix);

  const QString own = root + QLatin1Char('/') + name;
  QDir().mkpath(own);
  const QString settings = own + QLatin1Char('/') + name + QStringLiteral(".json");
  if (QFileInfo::exists(here.settings) && !occupied(settings)) copyOver(here.settings, settings);
  return true;
}

bool installIntoFor(const QString& exe, const QString& folder, QString* error) {
  QString local;
  if (!error) error = &local;
  const Place here = placeOf(exe);
  const QString name = toolInfo().name;
  const QString root = clean(folder);
  if (root.isEmpty() || !QFileInfo::exists(host::programPath(root))) {
    *error = L("No Zorvane found in %1.").arg(native(root));
    return false;
  }
  if (samePath(here.root, root)) {
    *error = L("%1 already runs from this Zorvane folder.").arg(name);
    return false;
  }
  if (!qtCompatible(root, error) || !copyProgramFor(exe, root, error)) return false;
  // The data comes from the tool's own folder: its root when stand-alone,
  // root/<name> when it runs from another host.
  const QString own = root + QLatin1Char('/') + name;
  for (const Transfer& t : dataTransfers(here.root, here.own, root, own)) {
    TreeStats stats;
    transferTree(t.from, t.to, true, stats, t.nameFilters);
    if (!stats.failed.isEmpty()) {
      *error = L("Some files could not be moved:\n%1").arg(stats.failed.first());
      return false;
    }
  }
  return true;
}

bool exportToolFor(const QString& exe, const QString& folder, QString* error) {
  QString local;
  if (!error) error = &local;
  const Place here = placeOf(exe);
  const QString name = toolInfo().name;
  const QString root = here.root;
  if (!here.inside) {
    *error = L("This program does not run from a Zorvane folder.");
    return false;
  }
  if (folder.trimmed().isEmpty()) {
    *error = L("No target folder given.");
    return false;
  }
  // Relative targets resolve against the current folder; no spelling (links,
  // "..", letter case, a bind mount) may lead into the host.
  const QString target = clean(QDir::current().absoluteFilePath(clean(folder)));
  if (insideOrSame(target, root)) {
    *error =
        L("The target folder lies inside this Zorvane folder:\n%1\nPlease choose a folder outside of it.")
            .arg(native(target));
    return false;
  }
  const QString out = target + QLatin1Char('/') + name;
  const QString outBin = out + QStringLiteral("/bin");
  if (!QDir().mkpath(outBin)) {
    *error = L("The target folder could not be created:\n%1").arg(native(out));
    return false;
  }
  // The root program: the host's root copy where the platform has one, else
  // (Linux) a copy of the running program.
  const QString rootProgram = hostHoldsRootProgram() ? root + QLatin1Char('/') + programName() : here.exe;
  const QList<std::pair<QString, QString>> programs = {
      {rootProgram, out + QLatin1Char('/') + programName()},
      {here.dir + QLatin1Char('/') + programName(), outBin + QLatin1Char('/') + programName()}};
  for (const auto& [from, to] : programs) {
    if (!replaceFile(from, to)) {
      *error = couldNotCopy(from, to);
      return false;
    }
  }
  for (const QString& f : toolInfo().extraBinFiles + toolInfo().exportOnlyBinFiles) {
    const QString from = here.dir + QLatin1Char('/') + f;
    if (!replaceFile(from, outBin + QLatin1Char('/') + f)) {
      *error = couldNotCopy(from, outBin);
      return false;
    }
  }
  for (const char* lib : kRuntimeLibraries) {
    const QString from = root + QStringLiteral("/bin/") + QLatin1String(lib);
    if (!QFileInfo::exists(from)) continue;
    if (!replaceFile(from, outBin + QLatin1Char('/') + QLatin1String(lib))) {
      *error = couldNotCopy(from, outBin);
      return false;
    }
  }
  for (const char* plugins : kPluginDirs) {
    const QString dir = root + QStringLiteral("/bin/") + QLatin1String(plugins);
    if (!QFileInfo(dir).isDir()) continue;
    const QDir base(dir);
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString from = it.next();
      const QString to =
          outBin + QLatin1Char('/') + QLatin1String(plugins) + QLatin1Char('/') + base.relativeFilePath(from);
      if (!replaceFile(from, to)) {
        *error = couldNotCopy(from, to);
        return false;
      }
    }
  }
  if (QFileInfo::exists(here.settings))
    replaceFile(here.settings, out + QLatin1Char('/') + name + QStringLiteral(".json"));
  for (const Transfer& t : dataTransfers(root, here.own, out, out)) {
    TreeStats stats;
    transferTree(t.from, t.to, false, stats, t.nameFilters);
    if (!stats.failed.isEmpty()) {
      *error = couldNotCopy(stats.failed.first(), t.to);
      return false;
    }
  }
  return true;
}

}  // namespace detail

}  // namespace ztool
