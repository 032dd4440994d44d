#include "toolkit/runtime/ToolRuntime.h"

#include "toolkit/base/FileWrite.h"
#include "toolkit/base/JsonStore.h"
#include "toolkit/base/Platform.h"
#include "toolkit/core/Failure.h"
#include "toolkit/core/Host.h"
#include "toolkit/core/Localize.h"
#include "toolkit/runtime/Channel.h"
#include "toolkit/runtime/EarlyCommandLine.h"
#include "toolkit/runtime/Move.h"
#include "toolkit/ui/Locale.h"
#include "toolkit/ui/Style.h"
#include "toolkit/ui/ToolShell.h"
#include "toolkit/ui/Widgets.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>

namespace ztool {

namespace {

constexpr int kHostWaitMs = 3000;  // longest wait for the host's start message

const QString kLangKey = QStringLiteral("lang");
const QString kMonitorKey = QStringLiteral("monitor");
const QString kMenuSizeKey = QStringLiteral("menuSize");
const QString kNoMoveAskKey = QStringLiteral("noMoveAsk");

// GUI thread only: a save of the settings has failed before in this process
// (only the first failure is shown).
bool g_saveFailed = false;

// A 1-based monitor number as a 0-based index: 1 when it is not a whole
// number within int, at least 0.
int monitorFrom(const QJsonValue& value) { return int(std::max<qint64>(qint64(value.toInt(1)) - 1, 0)); }

// A menu size level: 1 when it is not a whole number within int, clamped to
// 0..2.
int levelFrom(const QJsonValue& value) { return std::clamp(value.toInt(1), 0, 2); }

// Keeps a settings file that is there but cannot be read (cut off, too
// large, not a JSON object) beside it, under the name with
// kUnreadableSettingsSuffix, replacing the one kept before: the save that
// follows must not lose the values in it. False when it could not be kept.
// Nothing is read through a link the save may not follow, nor through one
// whose target has no text name: the write then applies the link rule itself
// (it refuses the one and follows the other as bytes).
bool keepUnreadable(const QString& path, QString* reason) {
  const QString target = zorvane::platform::writeTarget(path, nullptr);
  if (target.isEmpty()) return true;
  QJsonObject ignored;
  if (zorvane::platform::readJsonStore(target, &ignored) != zorvane::platform::StoreRead::Unreadable)
    return true;
  // The copy is never more open than the file it copies (a private file's
  // secrets stay private beside an older, open copy).
  zorvane::platform::PartFile copy;
  if (!copy.limitModeTo(target)) return true;
  return copy.open(path + QLatin1String(ToolRuntime::kUnreadableSettingsSuffix), reason) &&
         copy.copyFrom(target, reason) && copy.commit(reason);
}

// A box with one translated OK button, the light style and plain text.
std::unique_ptr<QMessageBox> makeBox(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                     const QString& text, Qt::WindowFlags extraFlags = {}) {
  auto box = std::make_unique<QMessageBox>(icon, title, text, QMessageBox::Ok, parent);
  if (extraFlags) box->setWindowFlags(box->windowFlags() | extraFlags);
  box->button(QMessageBox::Ok)->setText(L("OK"));
  prepareLightBox(box.get());
  return box;
}

// Shows the box modally until it is answered or closed.
void runBox(std::unique_ptr<QMessageBox> owned) {
  const QPointer<QMessageBox> alive(owned.get());
  owned->exec();
  if (!alive) owned.release();  // deleted with its parent while it ran
}

void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
  runBox(makeBox(parent, icon, title, text));
}

}  // namespace

ToolRuntime::ToolRuntime(const ToolInfo& info_) : ToolRuntime(info_, exeFile()) {}

ToolRuntime::ToolRuntime(const ToolInfo& info_, const QString& exe) : info(info_), exe_(clean(exe)) {
  setToolInfo(info);
  // A program swap cut off between its steps left a program file aside (the
  // root copy may be the one that starts while bin's is gone): it goes back
  // now, not only at the next install, and killed swaps' staged copies go.
  const QString root = detail::toolRootFor(QFileInfo(exe_).absolutePath());
  zorvane::platform::sweepFolder(root);
  zorvane::platform::sweepFolder(root + QStringLiteral("/bin"));
  loadSettings();
  g_lang.store(lang, std::memory_order_relaxed);
  useQtTranslations();
  g_level = menuSize;

  const QStringList args = QCoreApplication::arguments();
  if (args.contains(QStringLiteral("--after-move"))) detail::afterMoveFor(exe_, args, nullptr);
  if (!args.contains(QStringLiteral("--integrated"))) return;

  channel = std::make_unique<Channel>(info.name, info.version);
  if (!channel->connected) {  // no usable standard input: stand-alone
    channel.reset();
    return;
  }
  channel->onStart = [this](const QJsonObject& message) { applyStart(message); };
  channel->onRefuse = [this](const QString& text) {
    refused = true;
    showBox(mainWidget, QMessageBox::Warning, info.name, text);
    QCoreApplication::quit();
  };
  channel->onClosed = [this] {
    if (refused) return;
    if (onHostClosed && !onHostClosed()) return;
    QCoreApplication::quit();
  };
  if (QCoreApplication* app = QCoreApplication::instance())
    QObject::connect(app, &QCoreApplication::aboutToQuit, &context_, [this] {
      if (channel) channel->bye();
    });
}

ToolRuntime::~ToolRuntime() = default;

void ToolRuntime::loadSettings() {
  const QString dir = QFileInfo(exe_).absolutePath();
  settings = readJson(detail::settingsPathFor(dir));
  lang = langFromCode(settings.value(kLangKey).toString());
  if (lang < 0 && detail::insideZorvaneFor(dir)) {
    lang = langFromCode(host::languageCode(detail::toolRootFor(dir)));
  }
  if (lang < 0) lang = detail::langFromUiLanguage(zorvane::platform::uiLanguage());
  monitor = monitorFrom(settings.value(kMonitorKey));
  menuSize = levelFrom(settings.value(kMenuSizeKey));
  noMoveAsk = settings.value(kNoMoveAskKey).toBool(false);
}

bool ToolRuntime::saveSettings() {
  QJsonObject copy = settings;
  copy.insert(kLangKey, langCode(lang));
  copy.insert(kMonitorKey, qint64(monitor) + 1);
  copy.insert(kMenuSizeKey, menuSize);
  copy.insert(kNoMoveAskKey, noMoveAsk);
  settings = copy;

  const QString path = detail::settingsPathFor(QFileInfo(exe_).absolutePath());
  // A linked settings file gets the new content; a folder, FIFO or device in
  // its place is left alone, and the save counts as failed, as does a full disk.
  QString reason;
  if (zorvane::platform::makeFolders(QFileInfo(path).absolutePath(), &reason) &&
      keepUnreadable(path, &reason) &&
      zorvane::platform::writeFile(path, QJsonDocument(settings).toJson(QJsonDocument::Indented), &reason))
    return true;
  if (g_saveFailed) return false;
  g_saveFailed = true;
  showBox(mainWidget, QMessageBox::Warning, info.name,
          withReason(L("Could not save:\n%1\nIs the folder write-protected? The change only lasts until the "
                       "program is closed.")
                         .arg(QDir::toNativeSeparators(path)),
                     reason));
  return false;
}

bool ToolRuntime::claimSingleInstance() {
  const QString root = detail::toolRootFor(QFileInfo(exe_).absolutePath());
  auto lock = std::make_unique<zorvane::platform::NamedLock>(detail::instanceName(info.name, root));
  if (lock->state() == zorvane::platform::NamedLock::State::Taken) {
    std::unique_ptr<QMessageBox> box =
        makeBox(nullptr, QMessageBox::Information, info.name,
                L("%1 is already open. Please use the open window or close it first.").arg(info.name),
                Qt::WindowStaysOnTopHint);
    if (channel) {
      // The running instance owns the settings and the host's requests: while
      // the box is up, nothing the host sends is taken, and a host that
      // leaves or refuses ends this instance with the box.
      const QPointer<QMessageBox> shown(box.get());
      const auto close = [shown] {
        if (shown) shown->done(QMessageBox::Ok);
      };
      channel->onStart = nullptr;
      channel->onMessage = nullptr;
      channel->onRefuse = [close](const QString&) { close(); };
      channel->onClosed = close;
    }
    runBox(std::move(box));
    return false;
  }
  // Held, or no lock to be had at all: the tool runs.
  instanceLock_ = std::move(lock);
  return true;
}

void ToolRuntime::wire(ToolShell& shell_, SettingsPanel* panel_) {
  shell = &shell_;
  panel = panel_;
  if (panel) {
    panel->setLanguage(lang);
    panel->setLevel(menuSize);
    // With a host, the host decides the language.
    panel->setLanguageEnabled(!channel);
    const QString dir = QFileInfo(exe_).absolutePath();
    const QString hostRoot = zorvaneRoot();
    const bool offer =
        !channel && !hostRoot.isEmpty() && !detail::insideZorvaneFor(dir) && !integratedIn(hostRoot);
    panel->setMoveOption(offer, !noMoveAsk);
    panel->onMoveOption = [this](bool on) {
      noMoveAsk = !on;
      saveSettings();
    };
    panel->onLanguage = [this, held = panel->onLanguage](int language) {
      if (held)
        held(language);
      else
        g_lang.store(language, std::memory_order_relaxed);
      useQtTranslations();
      lang = std::clamp(language, 0, 2);
      if (panel) panel->relocalize();
      saveSettings();
    };
  }
  shell->onSettingsChanged = [this] {
    monitor = shell->monitor;
    menuSize = g_level;
    saveSettings();
  };
}

void ToolRuntime::place() {
  if (!shell) return;
  placed = true;
  g_level = menuSize;
  if (panel) panel->setLevel(menuSize);
  shell->placeOnScreen(monitor);
}

void ToolRuntime::show(ToolShell& shell_, QWidget* mainWidget_) {
  if (!shell) shell = &shell_;
  mainWidget = mainWidget_;
  if (channel) {
    // Normally the host's start message places the windows first.
    QTimer::singleShot(kHostWaitMs, &context_, [this] {
      if (!placed) place();
    });
    return;
  }
  place();
  QTimer::singleShot(ToolRuntime::kMoveOfferDelayMs, &context_, [this] {
    bool ask = noMoveAsk;
    if (detail::offerMoveFor(exe_, mainWidget, &ask)) {
      QCoreApplication::quit();  // the tool now starts from the host
      return;
    }
    if (ask == noMoveAsk) return;
    noMoveAsk = ask;
    saveSettings();
    if (panel) panel->setMoveOption(true, false);
  });
}

void ToolRuntime::applyStart(const QJsonObject& message) {
  const int code = langFromCode(message.value(kLangKey).toString());
  if (message.contains(kMonitorKey)) monitor = monitorFrom(message.value(kMonitorKey));
  if (message.contains(kMenuSizeKey)) menuSize = levelFrom(message.value(kMenuSizeKey));
  if (code >= 0) {
    lang = code;
    if (panel) panel->setLanguage(code);
    if (code != g_lang.load(std::memory_order_relaxed)) {
      if (placed && panel && panel->onLanguage) {
        panel->onLanguage(code);  // the program's language switch, the panel's texts, a save
      } else {
        g_lang.store(code, std::memory_order_relaxed);
        useQtTranslations();
        if (panel) panel->relocalize();
      }
    }
  }
  if (!placed) {
    place();
  } else if (shell) {
    // A changed level reports itself through the shell's settings notice,
    // which stores the shell's (still old) monitor: keep the host's.
    const int wanted = monitor;
    shell->setLevel(menuSize);
    monitor = wanted;
    if (monitor != shell->monitor) {
      shell->placeOnScreen(monitor);
      if (shell->onRefresh) shell->onRefresh();
    }
  }
  saveSettings();
  if (onStart) onStart(message.value(QLatin1String("context")).toObject());
}

namespace detail {

QString instanceName(const QString& name, const QString& root) {
  const QString key = QDir::cleanPath(QFileInfo(root).absoluteFilePath()).toLower();
  const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
  return QStringLiteral("Local\\ZTool.%1.%2").arg(name, QString::fromLatin1(digest));
}

int langFromUiLanguage(const QString& name) {
  if (name.trimmed().isEmpty()) return 1;
  switch (QLocale(name.trimmed()).language()) {
    case QLocale::German:
      return 0;
    case QLocale::French:
      return 2;
    default:
      return 1;
  }
}

}  // namespace detail

}  // namespace ztool
