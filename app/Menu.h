#pragma once
// The converter's floating menu window: the source's facts, the conversion
// settings with size estimates, Convert and Cancel, the result with Save and
// Apply, the transport row and the backdrop swatches.
//
// Everything runs on the GUI thread except two workers, which never touch the
// menu's members: the conversion worker (reads only `cancel`) and the save
// worker (reads only `saveCancel`). Their results come back as queued calls on
// the menu.
//
// States (what the buttons allow):
//   nothing loaded  --load-->                 loaded
//   loaded          --Convert-->              converting
//   converting      --Cancel-->               cancelling (still converting)
//   converting      --ok / failed, cancelled-> result unsaved / loaded
//   result unsaved  --Save-->                 saving --ok--> result saved
//   result saved    --Save-->                 saving (copies) --> result saved
//   result *        --setting change, load, Convert--> loaded (an unsaved
//                                            temporary file is deleted)
//   result saved    --Apply-->                applied (taken)
// `converting` and `saving` are never both true.

#include "app/Backdrop.h"
#include "media/Media.h"
#include "toolkit/media/Media.h"
#include "toolkit/ui/Transport.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QComboBox;
class QCoreApplication;
class QGridLayout;
class QLabel;
class QTemporaryDir;
class QVBoxLayout;
class QWidget;

namespace zwebm {
class PreviewPlayer;
struct ConvertResult;
}  // namespace zwebm

namespace zwebm::app {

class ProgressBar;

// Bytes as text in decimal units: "1.5 MB", "999 KB", "2.00 GB" (the
// interface language's decimal separator). Below 1 MB whole kilobytes, below
// 100 MB one decimal, below 1 GB whole megabytes, from 1 GB two decimals.
QString fmtSize(double bytes);

// Whether `info` describes a source the menu can work with: a kind other
// than ztool::kKindNone and a duration above 0.
bool isLoaded(const ztool::MediaInfo& info);

// The estimated size in bytes of converting a source with the facts `info` at
// quality `level` (0 High .. 2 Low; clamped), with the 60 -> 30 fps halving
// and the audio choice. 0 unless isLoaded(info).
double estimateBytes(const ztool::MediaInfo& info, int level, bool to30, bool keepAudio);

class Menu : public ztool::TransportMenu {
 public:
  // Builds the window once (not shown) and creates the two preview players;
  // a picture either player cannot read is reported in the load error box.
  Menu();
  // Runs stopWork(). The program never destroys its menu (it lives until
  // the process ends): there the quit handler (connectQuit) runs stopWork()
  // and does the clean-up; the destructor matters to an owner that does
  // destroy a menu, such as a test.
  ~Menu() override;
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;

  // True when the program may close. While converting, or with an unsaved
  // result, the user is asked first (a running conversion is cancelled and
  // joined, an unsaved result deleted); once agreed, every later call answers
  // true at once.
  bool confirmClose() override;
  // Creates all widgets from the state (MenuLayout.cpp).
  void build() override;
  // "Convert to .webm", translated.
  QString title() const override;
  // The loaded source's duration in seconds; 0 while nothing is loaded.
  double duration() const override;
  // The loaded source's frame rate when above 0, else zwebm::kDefaultFps.
  double stepFps() const override;
  // Whether a source is loaded: isLoaded(info).
  bool loaded() const { return isLoaded(info); }

  // Called after every change of a conversion setting: refreshes the quality
  // items' estimates (without a change signal) and drops an existing result,
  // saved or not (a saved file stays on disk). Posts a rebuild and refresh
  // when a result was dropped or `rebuild` is set.
  void settingsChanged(bool rebuild);
  // Text of quality item `level` (0..2): its name, and with a source loaded
  // the estimated size and its change against the source's size.
  QString qualItem(int level) const;
  // The progress line while converting: "canceling …", "starting …" or the
  // remaining seconds and frames.
  QString progressText() const;

  // Loads a new source (asks first when an unsaved result would be lost).
  // A file that cannot be opened is reported in a box and the previous source
  // stays loaded.
  void load(const QString& path);
  // Opens the loaded image sequence again with `seqFps` and `wavChoice`;
  // reports a failure in a box and keeps the old facts then.
  void reopenSequence();
  // Starts the conversion worker into the temporary folder; nothing while
  // converting or saving or without a loaded source. The source is opened
  // once first: when it no longer opens, the conversion's warning box says
  // why and an unsaved result stays.
  void startConvert();
  // Takes a conversion's outcome (queued from the worker).
  void onConverted(const zwebm::ConvertResult& result);
  // Asks where to save the result and starts the save worker (which moves the
  // file the first time and copies the saved file later); with `apply` the
  // saved file is handed to applyToHost afterwards.
  void saveResult(bool apply);
  // Takes a save's outcome (queued from the save worker); on failure
  // `reason` is the file-writing module's reason, shown after the message.
  void onMoved(bool ok, const QString& path, bool apply, const QString& reason);
  // The hand-over button: saves first when the result is unsaved, else hands
  // the saved file to applyToHost (or marks it taken without that function).
  void applyResult();
  // Marks the result as applied to the host and rebuilds.
  void setTaken();
  // Discards the current result: closes its preview and deletes the file when
  // it was never saved. `resultPath` keeps its value.
  void dropResult();
  // Stops a running conversion: sets the cancel flag, shows "canceling".
  void cancelConvert();

  // The folder results are converted into: the system's temporary folder plus
  // "/ZWebm" (created private when missing), or a private folder of this menu
  // when that one is a link or belongs to someone else. Empty when none can
  // be made.
  QString tempFolder();

  // ---- set by the program entry (an empty function is not called) ----
  std::function<void(Bg)> onBackground;             // the backdrop was chosen
  std::function<QString()> footageFolder;           // the host's Footage folder
  std::function<QString()> outputFolder;            // the folder suggested for saving
  std::function<void(const QString&)> applyToHost;  // hands a saved file to the host
  bool integrated = false;                          // started by (or for) the host

  // ---- GUI thread only ----
  ztool::MediaInfo info;                       // facts of the loaded source (kind 0: none)
  int seqFps = zwebm::kDefaultFps;             // frame rate chosen for an image sequence
  QString wavChoice = QStringLiteral("auto");  // image sequence: "auto" or a WAV path
  int quality = 1;                             // 0 High, 1 Medium, 2 Low
  bool to30 = false;                           // halve a 60 fps source
  bool keepAudio = true;                       // write the source's audio
  bool converting = false;                     // the conversion worker runs
  bool cancelling = false;                     // cancel was asked for the running conversion
  long long framesDone = 0;                    // last progress report
  long long framesTotal = 0;
  bool hasResult = false;                              // a converted result exists at resultPath
  double resultBytes = 0;                              // its size in bytes
  double resultDuration = 0;                           // its duration in seconds
  QString resultPath;                                  // temporary file, or after a save the saved file
  bool saved = false;                                  // the result was saved at least once
  bool saving = false;                                 // the save worker runs
  bool taken = false;                                  // the result was applied to the host
  bool showOriginal = false;                           // the source picture is shown
  bool showResult = false;                             // the result picture is shown
  Bg background = Bg::Checkerboard;                    // the chosen backdrop
  std::unique_ptr<zwebm::PreviewPlayer> sourcePlayer;  // preview of the source
  std::unique_ptr<zwebm::PreviewPlayer> resultPlayer;  // preview of the result
  QComboBox* qualityBox = nullptr;                     // child widgets set by build (deleted by rebuilds)
  ProgressBar* progressBar = nullptr;                  // only while converting
  QLabel* progressLabel = nullptr;                     // only while converting
  bool closeConfirmed = false;                         // a close was agreed once
  std::thread convertThread;                           // the conversion worker; joined before reuse
  std::thread saveThread;                              // the save worker; joined before reuse
  QElapsedTimer convertClock;                          // runs from the start of a conversion
  QStringList readErrors;                              // preview read errors still to be shown
  bool readErrorShown = false;                         // a read error's box is open

  // ---- atomic: written on the GUI thread, read by the workers ----
  std::atomic<bool> cancel{false};      // the conversion worker's
  std::atomic<bool> saveCancel{false};  // the save worker's: stops a copy at its next step

 private:
  friend void connectQuit(QCoreApplication& app, Menu& menu);

  // Stops all work for good: cancels the conversion and waits for it, cuts a
  // running save's copy short (its target stays as it was, and the result it
  // was saving stays in the temporary folder) and waits for it, closes both
  // previews and deletes an unsaved result, also one whose conversion
  // finished while its report was still on its way. In the program the
  // application's quit handler (connectQuit) runs it; the destructor runs it
  // too (once more does nothing new).
  void stopWork();
  // Gives up the running conversion, if any: sets the cancel flag, makes its
  // coming report be ignored (its file is removed) and leaves the converting
  // state; with `wait` joins the worker first.
  void giveUpConversion(bool wait);
  // Before an unsaved result would be lost: asks whether it may be deleted.
  // No: false, nothing changes. Yes: the result is dropped, true. True at
  // once when there is no unsaved result.
  bool dropUnsavedAsking();
  // Shows a preview's read error in the load error box. Errors that arrive
  // while such a box is open follow, one box each, when it closes.
  void showReadError(const QString& text);
  // Posts a rebuild (and with `refresh` then onRefresh) as a zero-delay timer,
  // so that the handler that caused it returns before its widget goes away.
  void postRebuild(bool refresh);
  // A queued progress report of conversion `run`.
  void onProgress(int run, long long done, long long total);
  // Builds the three grid columns (MenuLayout.cpp).
  void buildSource(QGridLayout* grid, double u, bool loaded);
  void buildSettings(QGridLayout* grid, double u, bool loaded);
  void buildResult(QGridLayout* grid, double u, bool loaded);
  // Parts of those columns: the frame-rate field (a choice for a sequence
  // and for 60 fps, else a text), the progress rows of a running conversion,
  // and the rows of a finished result with its save or apply button.
  QWidget* frameRateField(double u, QWidget* parent, bool loaded, bool idle);
  void addProgressRows(QVBoxLayout* box, double u, QWidget* result);
  void addResultRows(QVBoxLayout* box, double u, QWidget* result);
  // The load button's and the WAV button's file choosers (MenuLayout.cpp).
  void chooseSource();
  void chooseWav();
  // A modal file dialog over the menu with the light look: an existing file to
  // open, or with `save` a file name to save to. `start` is a folder or a
  // suggested file. Empty when cancelled.
  QString askFile(const QString& title, const QString& start, const QString& filter, bool save);

  // Numbers the conversions, so that reports of a conversion that was given
  // up (a confirmed close, a new source) are told apart from the current one.
  int convertRun_ = 0;
  // The private fallback for the temporary folder, made on first need.
  std::unique_ptr<QTemporaryDir> privateTemp_;
};

}  // namespace zwebm::app
