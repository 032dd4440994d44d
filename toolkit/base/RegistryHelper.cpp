/*
 * Keeps registry-style values in JSON files and finds keys and values in them without regard to
 * case. A read loads the root's file, looks up the key and then the value, and converts the result
 * to the wanted type. A change loads the current user's file, edits the object in memory and
 * writes the whole file back; it stops before editing when the file cannot be read. No store is
 * kept between calls, so each call starts from the file as it is then.
 */
#include "toolkit/base/RegistryHelper.h"

#include "toolkit/base/FileWrite.h"
#include "toolkit/base/JsonStore.h"
#include "toolkit/base/Logger.h"
#include "toolkit/base/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>

namespace zorvane::registry {

namespace {

const QString kNotifyKey = QStringLiteral("Control Panel\\NotifyIconSettings");
const QString kExpand = QStringLiteral("expand");

// A value outside the enum passes the switch and gets the current user's file name.
QString rootFileName(Hive hive) {
  switch (hive) {
    case Hive::LocalMachine:
      return QStringLiteral("LocalMachine.json");
    case Hive::ClassesRoot:
      return QStringLiteral("ClassesRoot.json");
    case Hive::CurrentUser:
      break;
  }
  return QStringLiteral("CurrentUser.json");
}

QString currentUserFile() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/Zorvane/registry/CurrentUser.json");
}

// The file that holds a root; the machine-wide roots are read from the first
// system configuration folder that has one.
QString storeFile(Hive hive) {
  if (hive != Hive::LocalMachine && hive != Hive::ClassesRoot) return currentUserFile();
  const QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"));
  // The folders are tried in the order listed and the first file found is used alone; stores are
  // not merged. With "/a:/b", a file below /b counts only when /a has none. The default applies
  // when the variable is unset; set but empty, it names no folder.
  for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
    const QString file = dir + QStringLiteral("/Zorvane/registry/") + rootFileName(hive);
    if (QFileInfo(file).isFile()) return file;
  }
  // readStore() takes the empty path as an empty store, so a lookup in this root finds nothing.
  return {};
}

// A root's store; empty when the file is missing, unreadable or not a regular
// file (a FIFO there must not block the read).
QJsonObject readStore(const QString& file) {
  QJsonObject store;
  if (file.isEmpty() || !platform::readJsonFile(file, &store)) return {};
  return store;
}

// The current user's store for a change: false when it is there but cannot
// be read (cut off, too large, not a JSON object): what it holds is unknown,
// so it is not replaced. A missing or empty store is an empty object.
bool storeToChange(const QString& file, QJsonObject* store) {
  return platform::readJsonStore(file, store) != platform::StoreRead::Unreadable;
}

// Writes a root's file whole; `error` (may be null) receives a file error code.
bool writeStore(const QString& file, const QJsonObject& store, int* error = nullptr) {
  const QString dir = QFileInfo(file).absolutePath();
  if (!QFileInfo::exists(dir)) {
    if (!platform::makeFolders(dir, nullptr)) {
      if (error) *error = int(QFileDevice::WriteError);
      return false;
    }
    // Only a folder made just now is limited to its owner; one that was already there keeps its
    // permissions.
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  // A linked store is written through; anything but a regular file in its
  // place is left alone.
  if (platform::writeFile(file, QJsonDocument(store).toJson(QJsonDocument::Indented), nullptr, 0600))
    return true;
  if (error) *error = int(QFileDevice::WriteError);
  return false;
}

// Brings a key path to the form used for lookups: "/Software//Zorvane/" becomes
// "Software\Zorvane". A path of nothing but separators becomes empty.
QString normalKey(const QString& path) {
  QStringList parts =
      QString(path).replace(QLatin1Char('/'), QLatin1Char('\\')).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
  return parts.join(QLatin1Char('\\'));
}

// The stored spelling of a member name, compared without regard to case; empty
// optional when there is none.
std::optional<QString> findName(const QJsonObject& obj, const QString& name) {
  // Should two names differ only in case, the first in the object's order is taken.
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (it.key().compare(name, Qt::CaseInsensitive) == 0) return it.key();
  return std::nullopt;
}

std::optional<QJsonValue> readValue(Hive hive, const QString& path, const QString& name) {
  const QJsonObject store = readStore(storeFile(hive));
  const auto key = findName(store, normalKey(path));
  if (!key) return std::nullopt;
  // A key whose member is not an object yields an empty one here, so the value counts as missing.
  const QJsonObject values = store.value(*key).toObject();
  const auto value = findName(values, name);
  if (!value) return std::nullopt;
  return values.value(*value);
}

// Text of a string value (plain or expandable), without trailing NULs.
std::optional<QString> stringOf(const QJsonValue& v) {
  QString text;
  if (v.isString()) {
    text = v.toString();
  } else if (v.isObject() && v.toObject().value(kExpand).isString()) {
    text = v.toObject().value(kExpand).toString();
  } else {
    // Numbers, booleans and objects without an "expand" string are not text.
    return std::nullopt;
  }
  while (text.endsWith(QChar(0))) text.chop(1);
  return text;
}

bool setValue(const QString& path, const QString& name, const QJsonValue& value) {
  const QString file = currentUserFile();
  QJsonObject store;
  if (!storeToChange(file, &store)) return false;
  // The spelling already stored is reused, for the value name below as well. Writing to
  // "software\zorvane" therefore changes an existing "Software\Zorvane" instead of adding a second
  // key that differs only in case.
  const QString key = findName(store, normalKey(path)).value_or(normalKey(path));
  if (key.isEmpty()) return false;
  QJsonObject values = store.value(key).toObject();
  values.insert(findName(values, name).value_or(name), value);
  store.insert(key, values);
  return writeStore(file, store);
}

// Replaces each %NAME% by the environment variable's value; unknown names stay.
QString expandEnvironment(const QString& text) {
  // At least one character must stand between the signs, so "%%" stays as it is.
  static const QRegularExpression ref(QStringLiteral("%([^%]+)%"));
  QString out;
  qsizetype last = 0;
  auto it = ref.globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    out += text.mid(last, m.capturedStart() - last);
    const QByteArray var = m.captured(1).toLocal8Bit();
    // A variable that is set but empty is replaced by nothing. With HOME=/home/u, "%HOME%/bin"
    // becomes "/home/u/bin". The inserted value is not searched for further references, since the
    // matches run over the original text.
    out += qEnvironmentVariableIsSet(var.constData()) ? qEnvironmentVariable(var.constData()) : m.captured(0);
    last = m.capturedEnd();
  }
  return out + text.mid(last);
}

// Visits the child keys of NotifyIconSettings and deletes, with everything
// below it, each one whose "ExecutablePath" the predicate chooses.
template <typename Predicate>
int walkNotifyIconSettings(Predicate choose) {
  const QString file = currentUserFile();
  QJsonObject store;
  if (!storeToChange(file, &store)) return 0;
  const QString prefix = kNotifyKey + QLatin1Char('\\');
  // The child names are gathered first because the store is replaced during the deletions below.
  QStringList children;
  for (auto it = store.begin(); it != store.end(); ++it) {
    if (!it.key().startsWith(prefix, Qt::CaseInsensitive)) continue;
    // Keys are stored flat by full path, so the child is the first part after the prefix: "123"
    // for both "...\123" and "...\123\Sub".
    const QString child = it.key().mid(prefix.size()).section(QLatin1Char('\\'), 0, 0);
    if (!children.contains(child, Qt::CaseInsensitive)) children.append(child);
  }
  int count = 0;
  for (const QString& child : children) {
    const QString childKey = prefix + child;
    const auto stored = findName(store, childKey);
    // A child known only through deeper keys has no values of its own and is passed over.
    if (!stored) continue;
    const auto path = findName(store.value(*stored).toObject(), QStringLiteral("ExecutablePath"));
    if (!path) continue;
    const auto exe = stringOf(store.value(*stored).toObject().value(*path));
    if (!exe || exe->isEmpty() || !choose(child, *exe)) continue;
    // The deletion is made in a copy, which becomes the store only once it is written. After a
    // failed write the next child thus starts from the last state that was saved, and the failed
    // entry is not counted.
    QJsonObject next = store;
    // The separator in the prefix test matters: deleting child "12" must not take "123" with it.
    // Removing from the copy leaves this iteration over the store undisturbed.
    for (auto it = store.begin(); it != store.end(); ++it)
      if (it.key().compare(childKey, Qt::CaseInsensitive) == 0 ||
          it.key().startsWith(childKey + QLatin1Char('\\'), Qt::CaseInsensitive))
        next.remove(it.key());
    int error = 0;
    if (writeStore(file, next, &error)) {
      store = next;
      ++count;
      logMessage(LogLevel::Info, QStringLiteral("tray-icon-cleanup"),
                 QStringLiteral("Removed stale NotifyIconSettings entry for %1").arg(*exe));
    } else {
      logMessage(LogLevel::Warn, QStringLiteral("tray-icon-cleanup"),
                 QStringLiteral("RegDeleteTree failed for %1 (0x%2)")
                     .arg(*exe, QString::number(uint32_t(error), 16).rightJustified(8, QLatin1Char('0'))));
    }
  }
  return count;
}

}  // namespace

std::optional<QString> getString(const QString& path, const QString& name) {
  return getString(Hive::CurrentUser, path, name);
}

std::optional<QString> getString(Hive hive, const QString& path, const QString& name) {
  const auto v = readValue(hive, path, name);
  return v ? stringOf(*v) : std::nullopt;
}

std::optional<int> getDword(const QString& path, const QString& name) {
  const auto v = readValue(Hive::CurrentUser, path, name);
  if (!v || !v->isDouble()) return std::nullopt;
  const double d = v->toDouble();
  // Accepts whole numbers in both the signed and the unsigned 32-bit range; 1.5 is cut to 1,
  // differs and is refused. 4294967295 passes and comes back as -1 through the cast below.
  if (d != double(qint64(d)) || d < -2147483648.0 || d > 4294967295.0) return std::nullopt;
  return int(uint32_t(qint64(d)));
}

bool setString(const QString& path, const QString& name, const QString& value) {
  return setValue(path, name, value);
}

bool setDword(const QString& path, const QString& name, int value) {
  // A negative number is stored with its sign; -1 is written as -1 and getDword() returns it as
  // -1.
  return setValue(path, name, qint64(value));
}

bool removeValue(const QString& path, const QString& name) {
  const QString file = currentUserFile();
  QJsonObject store;
  if (!storeToChange(file, &store)) return false;
  const auto key = findName(store, normalKey(path));
  if (!key) return false;
  QJsonObject values = store.value(*key).toObject();
  const auto value = findName(values, name);
  if (!value) return false;
  values.remove(*value);
  // The key stays in the store, as an empty object, even when its last value was removed.
  store.insert(*key, values);
  return writeStore(file, store);
}

QString appPath(const QString& exeName) {
  const QString name = exeName.trimmed();
  if (name.isEmpty()) return {};
  const QString key = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + name;
  // A registration whose file does not exist does not end the search; the next root is still
  // tried.
  for (Hive hive : {Hive::LocalMachine, Hive::CurrentUser}) {
    const auto v = getString(hive, key, QString());
    if (!v) continue;
    QString text = QString(*v).remove(QLatin1Char('"')).trimmed();
    // Plain strings are expanded too, not just the values stored as expandable.
    if (text.contains(QLatin1Char('%'))) text = expandEnvironment(text);
    if (!text.isEmpty() && QFileInfo(text).isFile()) return QDir::fromNativeSeparators(text);
  }
  return {};
}

int pruneStaleTrayIconEntries(const QList<QString>& exeNames) {
  if (exeNames.isEmpty()) return 0;
  return walkNotifyIconSettings([&](const QString&, const QString& exe) {
    const QString file = QFileInfo(QDir::fromNativeSeparators(exe)).fileName();
    // The first name that fits decides, and an entry whose program still exists is kept.
    for (const QString& n : exeNames)
      if (file.compare(n, Qt::CaseInsensitive) == 0) return !QFileInfo::exists(exe);
    return false;
  });
}

int removeTrayIconEntriesForDir(const QString& dir) {
  if (dir.isEmpty()) return 0;
  const QDir target(QDir::cleanPath(dir));
  return walkNotifyIconSettings([&](const QString&, const QString& exe) {
    const QFileInfo info(QDir::fromNativeSeparators(exe));
    // Compares the program's own folder: for "/opt/a", an entry for "/opt/a/x" goes, while one for
    // "/opt/a/bin/x" stays.
    return QDir(QDir::cleanPath(info.absolutePath())) == target;
  });
}

}  // namespace zorvane::registry
