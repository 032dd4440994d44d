#pragma once
// The runtime of a tool's window process: the settings file, one running
// instance per tool folder, the end of a move into the host after a restart,
// the host channel when started with "--integrated", the host's start
// message, when and where the windows appear, the offer to move into an
// installed host, and the wiring of the settings panel and the tool shell to
// the stored settings. GUI thread only; the channel's callbacks and the
// runtime's timers are delivered by the event loop.
//
// Call order: construct (after the application object); claimSingleInstance;
// build the windows, the panel and the shell; wire; set onStart and
// onHostClosed; show; run the event loop; destroy at the end (before the
// application object).
//
// Settings file (at settingsPath(), a JSON object written indented, UTF-8):
//   "lang"      string   "de", "en" or "fr"
//   "monitor"   integer  1-based monitor number (below 1 counts as 1)
//   "menuSize"  integer  0 Small, 1 Medium, 2 Large (clamped)
//   "noMoveAsk" boolean  do not offer the move into an installed host
// Other members stay in the file unchanged. A file that is there but cannot
// be read (cut off, too large, not a JSON object) gives the defaults, and the
// first save keeps it beside as "<name>.unreadable" (replacing the one kept
// before) before it writes the file anew. Without a stored language the
// host's language is taken (when the tool runs inside a host), else the
// system's interface language (German, French, otherwise English).

#include "toolkit/core/ToolInfo.h"
#include "toolkit/ui/SettingsPanel.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace zorvane::platform {
class NamedLock;
}

namespace ztool {

class Channel;
class ToolShell;

class ToolRuntime {
 public:
  // Appended to the settings file's name for the copy of a file that could
  // not be read.
  static constexpr char kUnreadableSettingsSuffix[] = ".unreadable";
  // How long after the windows appeared stand-alone the move offer is made.
  static constexpr int kMoveOfferDelayMs = 300;

  // Stores the identity, loads the settings, sets g_lang and g_level, finishes
  // a move given "--after-move", and opens the host channel given
  // "--integrated" (which writes "hello" at once; without a usable standard
  // input the channel is dropped again and the tool runs stand-alone). The
  // arguments are the application's: an application object must exist.
  explicit ToolRuntime(const ToolInfo& info);
  // The same for a program at `exe` instead of the running one: its place
  // decides the settings file, the host language, the instance key and the
  // move.
  ToolRuntime(const ToolInfo& info, const QString& exe);
  // Destroys the channel (which says "bye" when still due and stops its
  // reader) and releases the single-instance lock.
  ~ToolRuntime();
  ToolRuntime(const ToolRuntime&) = delete;
  ToolRuntime& operator=(const ToolRuntime&) = delete;

  // Takes the lock of this tool folder (the tool root, compared without regard
  // to letter case and "." or ".." steps). False, after an information box,
  // when another process of the same tool folder holds it: the caller then
  // ends with exit code 0, having written nothing. While that box is up the
  // host's messages are not taken (no start is applied, no settings saved),
  // and the box closes when the host closes the channel or refuses the tool.
  // True otherwise, also when no lock can be had at all. The lock is held
  // until the runtime is destroyed.
  bool claimSingleInstance();
  // Shows the stored settings in `panel` (may be null) and installs the
  // callbacks that store and save what the user changes in the panel and the
  // shell. The panel's onLanguage set before is kept and called first. Both
  // must outlive the runtime's use of them.
  void wire(ToolShell& shell, SettingsPanel* panel);
  // Decides when the windows appear. Stand-alone: at once on the stored
  // monitor, and 300 ms later the offer to move into an installed host (the
  // application quits when the tool moved). With a host channel: at the first
  // start message, or after 3 s at the latest.
  void show(ToolShell& shell, QWidget* mainWidget);

  // The runtime's own steps.
  // Reads the settings file into `settings` and the four values (defaults for
  // what is missing or invalid; nothing is reported).
  void loadSettings();
  // Writes the four values into `settings` and the file, atomically
  // (FileWrite.h), after keeping an unreadable file beside it (a save that
  // cannot keep it writes nothing). The first failure in the process (a full disk too) is
  // shown in a warning box; the values stay in memory either way. False when
  // the file was not written.
  bool saveSettings();
  // Applies a host start message: its "lang", "monitor" and "menuSize" (each
  // when present), places or updates the windows, saves, and hands "context"
  // to onStart.
  void applyStart(const QJsonObject& message);
  // Puts the windows on the stored monitor at the stored menu size; nothing
  // without a shell.
  void place();

  // The "context" object of each host start message (empty when missing).
  std::function<void(const QJsonObject&)> onStart;
  // Asked when the host closes the channel; false keeps the tool running.
  std::function<bool()> onHostClosed;

  ToolInfo info;                     // the identity given to the constructor
  int lang = 0;                      // interface language: 0 German, 1 English, 2 French
  int monitor = 0;                   // 0-based monitor index
  int menuSize = 1;                  // menu size level 0..2
  bool noMoveAsk = false;            // the user does not want the move offered
  QJsonObject settings;              // the whole settings object as last read or written
  std::unique_ptr<Channel> channel;  // null stand-alone or without usable standard input
  ToolShell* shell = nullptr;        // not owned; set by wire or show
  QPointer<SettingsPanel> panel;     // not owned; set by wire
  QPointer<QWidget> mainWidget;      // not owned; set by show; parent of the runtime's boxes
  bool placed = false;               // the windows have been put on their monitor
  bool refused = false;              // the host refused the tool

 private:
  QString exe_;  // the program whose place decides the locations
  std::unique_ptr<zorvane::platform::NamedLock> instanceLock_;
  QObject context_;  // bounds the timers and connections that call back into the runtime
};

namespace detail {

// The name of the single-instance lock of tool `name` at `root`:
// "Local\ZTool.<name>.<16 hex digits>", the digits the start of the SHA-1 of
// the absolute, cleaned, lower-cased root (UTF-8).
QString instanceName(const QString& name, const QString& root);

// The interface language for a system language name ("de-DE", "fr_CA"): 0 for
// German, 2 for French, 1 for anything else.
int langFromUiLanguage(const QString& name);

}  // namespace detail

}  // namespace ztool
