#include "toolkit/runtime/Install.h"

#include "toolkit/base/FileWrite.h"
#include "toolkit/base/Platform.h"
#include "toolkit/base/SystemError.h"
#include "toolkit/core/Failure.h"
#include "toolkit/core/Host.h"
#include "toolkit/core/Localize.h"
#include "toolkit/core/SamePath.h"
#include "toolkit/core/ToolInfo.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <utility>
#include <vector>

namespace ztool {

namespace {

using zorvane::platform::makeFolders;
using zorvane::platform::occupied;
using zorvane::platform::PartFile;

// Equal-sized files are compared in passes of this many bytes from each.
constexpr qint64 kCompareChunk = 1024 * 1024;

// The Qt runtime libraries that go along on export when they lie beside the
// program (a system-Qt installation has none).
const char* const kRuntimeLibraries[] = {"libQt6Core.so.6", "libQt6Gui.so.6", "libQt6Widgets.so.6",
                                         "libQt6Svg.so.6"};
// The Qt plug-in folders that go along on export when they exist.
const char* const kPluginDirs[] = {"platforms", "styles", "imageformats", "iconengines", "generic"};

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

// "Could not copy", with the file-writing module's reason (may be empty) after it.
QString couldNotCopy(const QString& from, const QString& to, const QString& reason) {
  return withReason(L("Could not copy:\n%1\n->\n%2").arg(native(from), native(to)), reason);
}

// Refuses, before anything is copied, a folder that files go into (each of
// `folders`, and every folder between `above` and it) when it, or a link in
// its place, belongs to another user, who could replace what goes in
// (trustedFolder); the message names that folder. Folders not there yet pass.
bool foldersTakeFiles(const QString& above, const QStringList& folders, QString* error) {
  const auto absolute = [](const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  };
  QString top = absolute(above);
  if (!top.endsWith(QLatin1Char('/'))) top += QLatin1Char('/');
  QStringList chain;
  for (const QString& folder : folders)
    for (QString at = absolute(folder); at.startsWith(top); at = QFileInfo(at).absolutePath())
      if (!chain.contains(at)) chain.append(at);
  std::sort(chain.begin(), chain.end());  // a folder before those below it
  for (const QString& at : chain) {
    QString why;
    if (!zorvane::platform::trustedFolder(at, &why)) {
      *error = withReason(L("The target folder cannot be used:\n%1").arg(native(at)), why);
      return false;
    }
  }
  return true;
}

// --- Data transfer --------------------------------------------------------

constexpr QDir::Filters kFileFilter = QDir::Files | QDir::Hidden | QDir::System;

// A file a transfer carries, and which file it was when it was listed.
struct Listed {
  QFileInfo info;
  zorvane::platform::FileIdentity id;
};

// The regular files (and links to them) that a transfer of `from` carries,
// in the order the listing yields them: the whole tree without name filters,
// else the matching files directly in `from`. The list is taken before
// anything moves, so the transfer never meets its own arrivals.
QList<Listed> carriedFiles(const QString& from, const QStringList& nameFilters, bool firstOnly = false) {
  QList<Listed> files;
  if (!QFileInfo(from).isDir()) return files;
  QDirIterator it(from, nameFilters, kFileFilter,
                  nameFilters.isEmpty() ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
  while (it.hasNext()) {
    it.next();
    const QFileInfo info = it.fileInfo();
    if (!info.isFile()) continue;  // FIFO, socket, device or dangling link
    files.append({info, zorvane::platform::fileIdentity(info.filePath())});
    if (firstOnly) break;
  }
  return files;
}

bool holdsFiles(const QString& dir, const QStringList& nameFilters) {
  return !carriedFiles(dir, nameFilters, true).isEmpty();
}

// The folders the transfers put files into.
QStringList targetFolders(const QList<Transfer>& transfers) {
  QStringList folders;
  for (const Transfer& t : transfers) {
    folders.append(t.to);
    const QDir base(t.from);
    for (const Listed& file : carriedFiles(t.from, t.nameFilters))
      folders.append(
          QFileInfo(t.to + QLatin1Char('/') + base.relativeFilePath(file.info.filePath())).absolutePath());
  }
  return folders;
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

// Merges the array under `key` of the JSON object in `src` into the one in
// `dst`, element by element, told apart by their "name". False (and `dst`
// unchanged) when a file cannot be read, is not a JSON object, cannot be
// written (the reason then in `reason`), or — when moving — `src` holds other
// members that the merge would lose (absent from `dst` or different there).
bool mergeJson(const QString& src, const QString& dst, const QString& key, bool move, QString* reason) {
  QJsonObject from, into;
  if (!zorvane::platform::readJsonFile(src, &from) || !zorvane::platform::readJsonFile(dst, &into))
    return false;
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
  return zorvane::platform::writeFile(dst, QJsonDocument(into).toJson(QJsonDocument::Indented), reason);
}

// Whether two open files hold the same bytes, read from their start in
// bounded passes, and only when their sizes agree.
bool sameBytes(QFile& fa, QFile& fb) {
  if (fa.size() != fb.size() || !fa.seek(0) || !fb.seek(0)) return false;
  while (!fa.atEnd()) {
    const QByteArray ca = fa.read(kCompareChunk);
    const QByteArray cb = fb.read(kCompareChunk);
    if (ca.isEmpty() || ca != cb) return false;  // an empty chunk before the end is a read error
  }
  return true;
}

// Whether two files hold the same bytes; read only when both are regular
// files of the same size that open.
bool sameBytes(const QString& a, const QString& b) {
  const QFileInfo ia(a), ib(b);
  if (!ia.isFile() || !ib.isFile() || ia.size() != ib.size()) return false;
  QFile fa(a), fb(b);
  return fa.open(QIODevice::ReadOnly) && fb.open(QIODevice::ReadOnly) && sameBytes(fa, fb);
}

// The parts of a file name around where " (n)" goes: `base` up to the last
// dot and `ext` from it ("clip" and ".webm"); a name without a suffix is all
// base.
void splitName(const QFileInfo& info, QString* base, QString* ext) {
  const QString name = info.fileName();
  const QString suffix = info.suffix();
  *base = suffix.isEmpty() ? name : name.left(name.size() - suffix.size() - 1);
  *ext = suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
}

// The first free "base (n).ext" beside `path`, n = 2, 3, ...; empty when none
// is free.
QString freeName(const QString& path) {
  const QFileInfo info(path);
  const QString dir = info.absolutePath();
  QString base, ext;
  splitName(info, &base, &ext);
  for (int n = 2; n < INT_MAX; ++n) {
    const QString candidate = QStringLiteral("%1/%2 (%3)%4").arg(dir, base, QString::number(n), ext);
    if (!occupied(candidate)) return candidate;
  }
  return {};
}

// Whether a file beside `path` under one of its " (n)" names (see freeName)
// passes `test`.
template <typename Test>
bool anyUnderFreeName(const QString& path, Test test) {
  const QFileInfo info(path);
  QString base, ext;
  splitName(info, &base, &ext);
  const QDir dir(info.absolutePath());
  for (const QString& name : dir.entryList(kFileFilter)) {
    if (!name.endsWith(ext) || !isNumberedName(name.left(name.size() - ext.size()), base)) continue;
    if (test(dir.filePath(name))) return true;
  }
  return false;
}

// Whether a file beside `path` under one of its " (n)" names holds the same
// bytes as `src`: an earlier carry of the same file.
bool sameBytesUnderFreeName(const QString& src, const QString& path) {
  return anyUnderFreeName(path, [&src](const QString& file) { return sameBytes(src, file); });
}

// Whether the file listed as `src`, which another run (a second install of
// the tool) moved away meanwhile, is whole at `wanted` or under one of its
// " (n)" names: the same file (a rename keeps it), or the same bytes as
// `held`, the source as it was kept open when its carry began (when it was
// still there then).
bool arrivedWhole(const Listed& src, QFile& held, const QString& wanted) {
  const auto whole = [&](const QString& file) {
    if (src.id.inode != 0 && zorvane::platform::fileIdentity(file) == src.id) return true;
    QFile there(file);
    return held.isOpen() && zorvane::platform::openRegularForReading(there) && sameBytes(held, there);
  };
  return whole(wanted) || anyUnderFreeName(wanted, whole);
}

// How one attempt to carry a file ended.
enum class Carried {
  Done,
  Taken,  // a file arrived at the target meanwhile; it stays
  Failed,
};

// Moves or copies one file to a free `dst`. A move is a rename where it can
// be; otherwise (another file system, a source folder the user may not
// change) and for a copy the bytes go through a hidden temporary name beside
// `dst`, so a failure (a full disk) never leaves a cut-off file under the
// real name, and the source stays. The last step never replaces: a file that
// arrives at `dst` meanwhile stays. A link is carried as the bytes of the
// file it points to; moving it removes only the link. `sourceLeft` turns true
// when a move copied the file but could not remove the source; a failure
// leaves its reason in `reason`.
Carried carry(const QFileInfo& src, const QString& dst, bool move, bool* sourceLeft, QString* reason) {
  using zorvane::platform::AtTarget;
  const QString path = src.filePath();
  bool ok;
  if (move && !src.isSymLink()) {
    ok = zorvane::platform::moveFile(path, dst, reason, nullptr, AtTarget::Keep, sourceLeft);
  } else {
    ok = zorvane::platform::copyFile(path, dst, reason, nullptr, AtTarget::Keep);
    if (ok && move && !QFile::remove(path) && occupied(path)) *sourceLeft = true;
  }
  if (ok) return Carried::Done;
  return occupied(dst) ? Carried::Taken : Carried::Failed;
}

// Removes the source of a move that needs no carry (merged or already
// there); one that cannot be removed is reported (one gone already is not).
void removeSource(const QString& path, bool move, TreeStats& stats) {
  if (move && !QFile::remove(path) && occupied(path)) stats.sourcesLeft.append(native(path));
}

// Files arriving at a name one after the other while a transfer carries one
// there: it gives up after this many.
constexpr int kCarryAttempts = 16;

// Carries the file `src` (at `rel` below the transfer's source) to `wanted`,
// or merges it into the file there, leaves it out as already there, or gives
// it a free name beside it; every outcome lands in `stats`. A source that
// another run moved away meanwhile counts as carried when it is whole at the
// target; otherwise it fails for that reason.
void carryOne(const Listed& src, const QString& rel, const QString& wanted, bool move, TreeStats& stats) {
  const QString path = src.info.filePath();
  QFile held(path);  // the source's bytes, should it be moved away meanwhile
  zorvane::platform::openRegularForReading(held);
  QString dst = wanted;
  QString why;
  bool renamed = false;
  for (int attempt = 0; attempt < kCarryAttempts; ++attempt) {
    if (occupied(dst)) {
      if (!occupied(path)) break;  // moved away meanwhile
      const QString key = dst == wanted ? mergeKey(rel) : QString();
      if (!key.isEmpty() && mergeJson(path, dst, key, move, &why)) {
        ++stats.merged;
        removeSource(path, move, stats);
        return;
      }
      if (sameBytes(path, dst) || (dst == wanted && sameBytesUnderFreeName(path, wanted))) {
        ++stats.identical;
        removeSource(path, move, stats);
        return;
      }
      dst = freeName(wanted);
      if (dst.isEmpty()) {
        why = zorvane::platform::errorText(EEXIST);
        break;
      }
      if (!renamed) ++stats.renamed;
      renamed = true;
    }
    bool sourceLeft = false;
    const Carried carried = carry(src.info, dst, move, &sourceLeft, &why);
    if (carried == Carried::Done) {
      ++stats.files;
      stats.added.append(dst);
      if (sourceLeft) stats.sourcesLeft.append(native(path));
      return;
    }
    if (carried == Carried::Failed) break;
  }
  if (!occupied(path)) {
    if (arrivedWhole(src, held, wanted)) {
      ++stats.files;  // carried by the other run
      return;
    }
    why = L("Another program moved or removed the file meanwhile.");
  }
  stats.fail(native(path), why);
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

// Copies the settings file `from` to `to` when there is one and nothing is
// at `to` (settings already there are kept); true when it was copied.
bool copySettingsIfNone(const QString& from, const QString& to) {
  return QFileInfo::exists(from) && !occupied(to) && copyOver(from, to);
}

// --- Program files ----------------------------------------------------------

// A program file and where it goes.
struct ProgramPair {
  QString from;
  QString to;
};

// Creates the folder `path` and those above it that are missing, like
// makeFolders; the ones it created are added to `made`.
bool makeFoldersNoting(const QString& path, QStringList* made, QString* reason) {
  QStringList missing;
  for (QString at = QDir::cleanPath(QFileInfo(path).absoluteFilePath()); !occupied(at);) {
    missing.append(at);
    const QString up = QFileInfo(at).absolutePath();
    if (up == at) break;
    at = up;
  }
  const bool ok = makeFolders(path, reason);
  for (const QString& dir : missing)
    if (QFileInfo(dir).isDir()) made->append(dir);
  return ok;
}

// Removes the folders in `made` that are empty, deepest first, and forgets them.
void removeMadeFolders(QStringList* made) {
  std::stable_sort(made->begin(), made->end(),
                   [](const QString& a, const QString& b) { return a.size() > b.size(); });
  for (const QString& dir : *made) QDir().rmdir(dir);
  made->clear();
}

// The text that names a file a failed run could not take back, after the
// run's own message.
QString withLeftFile(const QString& text, const QStringList& left) {
  if (left.isEmpty()) return text;
  return text + QStringLiteral("\n\n") +
         L("This file could not be put back as it was:\n%1").arg(native(left.first()));
}

// Program files put in place as one: each is copied beside its target first
// (staged), then all are renamed over their targets; the previous files stay
// aside until keep(), and takeBack() puts every one back as it was (a target
// that did not exist is removed again, and so are the folders staging
// created). What is neither kept nor taken back is taken back on
// destruction.
class ProgramFiles {
 public:
  ~ProgramFiles() { takeBack(); }

  // Copies `from` beside `to` (creating its folder); false, with the reason
  // in `reason`, when that fails.
  bool stage(const QString& from, const QString& to, QString* reason) {
    if (!makeFoldersNoting(QFileInfo(to).absolutePath(), &made_, reason)) return false;
    auto part = std::make_unique<PartFile>();
    if (!part->open(to, reason) || !part->copyFrom(from, reason)) return false;
    part->useSourceMode();
    parts_.push_back(std::move(part));
    return true;
  }
  // Renames the staged files over their targets in order; false when one
  // could not be put in place, with `failed` the index of that file and
  // `reason` why. The caller takes back what went in.
  bool commit(int* failed, QString* reason) {
    for (size_t i = 0; i < parts_.size(); ++i) {
      if (!parts_[i]->commit(reason, true)) {
        *failed = int(i);
        return false;
      }
      committed_ = i + 1;
    }
    return true;
  }
  // Puts every target back as it was, removes the staged copies and the
  // folders staging created; returns the targets that could not be put back.
  QStringList takeBack() {
    QStringList left;
    for (size_t i = committed_; i-- > 0;) {
      const QString target = parts_[i]->target();
      if (!parts_[i]->restoreOld()) left.append(target);
    }
    parts_.clear();
    committed_ = 0;
    removeMadeFolders(&made_);
    return left;
  }
  void keep() {
    for (auto& part : parts_) part->dropOld();
    parts_.clear();
    committed_ = 0;
    made_.clear();
  }

 private:
  std::vector<std::unique_ptr<PartFile>> parts_;
  size_t committed_ = 0;
  QStringList made_;  // folders that staging created
};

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
  for (const Listed& src : carriedFiles(from, nameFilters)) {
    const QString rel = base.relativeFilePath(src.info.filePath());
    const QString dst = to + QLatin1Char('/') + rel;
    // The target is the source itself: neither carried nor removed.
    if (sameFile(src.info.filePath(), dst)) continue;
    QString why;
    if (!makeFolders(QFileInfo(dst).absolutePath(), &why)) {
      stats.fail(native(src.info.filePath()), why);
      continue;
    }
    carryOne(src, rel, dst, move, stats);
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
  QString local;
  if (!error) error = &local;
  const Place here = placeOf(exe);
  const QString name = toolInfo().name;
  const QString bin = root + QStringLiteral("/bin/");
  QList<ProgramPair> pairs;
  if (hostHoldsRootProgram())
    pairs.append({here.root + QLatin1Char('/') + programName(), root + QLatin1Char('/') + programName()});
  pairs.append({here.exe, bin + programName()});
  for (const QString& f : toolInfo().extraBinFiles) pairs.append({here.dir + QLatin1Char('/') + f, bin + f});

  // Stage every new file beside its target, then swap them in, keeping each
  // previous file until all succeeded.
  // A failure takes back the program files first, then removes the folders
  // this run created, deepest first.
  const QString own = root + QLatin1Char('/') + name;
  QStringList folders = {own};
  for (const ProgramPair& p : pairs) folders.append(QFileInfo(p.to).absolutePath());
  if (!foldersTakeFiles(root, folders, error)) return false;
  ProgramFiles files;
  QStringList made;
  const auto fail = [&](const QString& text) {
    *error = withLeftFile(text, files.takeBack());
    removeMadeFolders(&made);
    return false;
  };
  for (const ProgramPair& p : pairs) {
    QString why;
    if (!QFileInfo::exists(p.from)) why = zorvane::platform::errorText(ENOENT);
    if (!why.isEmpty() || !files.stage(p.from, p.to, &why)) return fail(couldNotCopy(p.from, p.to, why));
  }
  // The tool's folder in the host is made before anything is swapped in: a
  // host where it cannot be made stays as it was.
  QString why;
  if (!makeFoldersNoting(own, &made, &why))
    return fail(withReason(L("The target folder could not be created:\n%1").arg(native(own)), why));
  int failed = 0;
  if (!files.commit(&failed, &why)) return fail(couldNotCopy(pairs[failed].from, pairs[failed].to, why));
  files.keep();

  const QString settings = own + QLatin1Char('/') + name + QStringLiteral(".json");
  copySettingsIfNone(here.settings, settings);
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
  // The data comes from the tool's own folder: its root when stand-alone,
  // root/<name> when it runs from another host.
  const QString own = root + QLatin1Char('/') + name;
  const QList<Transfer> transfers = dataTransfers(here.root, here.own, root, own);
  if (!qtCompatible(root, error) || !foldersTakeFiles(root, targetFolders(transfers), error) ||
      !copyProgramFor(exe, root, error))
    return false;
  for (const Transfer& t : transfers) {
    TreeStats stats;
    transferTree(t.from, t.to, true, stats, t.nameFilters);
    if (!stats.failed.isEmpty()) {
      *error = withReason(L("Some files could not be moved:\n%1").arg(stats.failed.first()), stats.reason);
      return false;
    }
    if (!stats.sourcesLeft.isEmpty()) {
      *error = L("Some files were copied but could not be removed from their old place:\n%1")
                   .arg(stats.sourcesLeft.first());
      return false;
    }
  }
  return true;
}

namespace {

// A file an export copies, and where to.
struct ExportCopy {
  QString from;
  QString to;
  QString shown;  // the target the message names
};

// What the export of the tool at `here` into the folder `out` copies: the
// program files, the extra bin files, the runtime libraries and plugins.
QList<ExportCopy> exportCopies(const Place& here, const QString& out) {
  const QString root = here.root;
  const QString outBin = out + QStringLiteral("/bin");
  // The root program: the host's root copy where the platform has one, else
  // (Linux) a copy of the running program. The message names the folder of
  // the files below bin that are not programs.
  const QString rootProgram = hostHoldsRootProgram() ? root + QLatin1Char('/') + programName() : here.exe;
  QList<ExportCopy> copies = {
      {rootProgram, out + QLatin1Char('/') + programName(), {}},
      {here.dir + QLatin1Char('/') + programName(), outBin + QLatin1Char('/') + programName(), {}}};
  for (const QString& f : toolInfo().extraBinFiles + toolInfo().exportOnlyBinFiles)
    copies.append({here.dir + QLatin1Char('/') + f, outBin + QLatin1Char('/') + f, outBin});
  for (const char* lib : kRuntimeLibraries) {
    const QString from = root + QStringLiteral("/bin/") + QLatin1String(lib);
    if (QFileInfo::exists(from))
      copies.append({from, outBin + QLatin1Char('/') + QLatin1String(lib), outBin});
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
      copies.append({from, to, {}});
    }
  }
  return copies;
}

}  // namespace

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
  const bool outExisted = occupied(out);
  // What a failed export added is taken back: the settings and data it
  // copied, then the program files (ProgramFiles), then the folders it
  // created, deepest first.
  ProgramFiles files;
  QStringList added;
  QStringList made;
  const auto fail = [&](const QString& text) {
    for (const QString& file : added) QFile::remove(file);
    *error = withLeftFile(text, files.takeBack());
    if (!outExisted) removeEmptiedFolders(out);  // the data's folders
    removeMadeFolders(&made);
    return false;
  };
  const QList<ExportCopy> copies = exportCopies(here, out);
  const QList<Transfer> transfers = dataTransfers(root, here.own, out, out);
  QStringList folders = targetFolders(transfers) << outBin;
  for (const ExportCopy& c : copies) folders.append(QFileInfo(c.to).absolutePath());
  if (!foldersTakeFiles(target, folders, error)) return false;
  QString why;
  if (!makeFoldersNoting(outBin, &made, &why))
    return fail(withReason(L("The target folder could not be created:\n%1").arg(native(out)), why));
  const auto copyFailed = [&](const ExportCopy& c, const QString& reason) {
    return fail(couldNotCopy(c.from, c.shown.isEmpty() ? c.to : c.shown, reason));
  };
  for (const ExportCopy& c : copies)
    if (!files.stage(c.from, c.to, &why)) return copyFailed(c, why);
  int failed = 0;
  if (!files.commit(&failed, &why)) return copyFailed(copies[failed], why);
  // Data already at the target stays: settings the user has there are kept.
  const QString settings = out + QLatin1Char('/') + name + QStringLiteral(".json");
  if (copySettingsIfNone(here.settings, settings)) added.append(settings);
  for (const Transfer& t : transfers) {
    TreeStats stats;
    transferTree(t.from, t.to, false, stats, t.nameFilters);
    added += stats.added;
    if (!stats.failed.isEmpty()) return fail(couldNotCopy(stats.failed.first(), t.to, stats.reason));
  }
  files.keep();
  return true;
}

}  // namespace detail

}  // namespace ztool
