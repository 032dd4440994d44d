/*
 * Takes a video from loading through conversion to saving and handing over, and keeps the menu's
 * state in step with it. Conversion and saving each run on a std::thread that gets copies of its
 * inputs and an atomic cancel flag, and that reports back through calls queued to the GUI thread.
 * A run number tells reports of an abandoned conversion from those of the current one. The
 * converted file starts out in a temporary folder and belongs to the menu until it is saved.
 * Widgets are brought up to date by posted rebuilds that read the state.
 */
#include "app/Menu.h"

#include "app/Identity.h"
#include "app/ProgressBar.h"
#include "media/Media.h"
#include "media/Preview.h"
#include "media/WebmEncode.h"
#include "toolkit/base/FileWrite.h"
#include "toolkit/base/Platform.h"
#include "toolkit/base/SystemError.h"
#include "toolkit/core/Failure.h"
#include "toolkit/core/Localize.h"
#include "toolkit/core/SamePath.h"
#include "toolkit/core/ToolInfo.h"
#include "toolkit/ui/Locale.h"
#include "toolkit/ui/Widgets.h"

#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <system_error>

namespace zwebm::app {

using ztool::L;

namespace {

// Bits per pixel and frame of each quality level (High, Medium, Low).
constexpr double kBpp[3] = {0.023, 0.013, 0.0075};

// Temporary results older than this are deleted when a conversion starts.
constexpr qint64 kTempLifetimeMs = 86400 * 1000LL;

// The name of quality level `level` (0..2).
QString levelName(int level) {
  // The clamp keeps the index inside the table: -1 reads as High, 5 as Low.
  static const char* const kNames[3] = {"High quality", "Medium quality", "Low quality"};
  return L(kNames[std::clamp(level, 0, 2)]);
}

// A modal warning box over `parent` with one OK button.
void warn(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
  ztool::prepareLightBox(&box);
  box.exec();
}

// The load error box; for a missing HEVC decoder with a button that opens the
// system's page for that decoder, where the system has one
// (zorvane::platform::kHevcStoreLink).
void showLoadError(QWidget* parent, const QString& text, bool hevc) {
  QMessageBox box(QMessageBox::Warning, L("Load video"), text, QMessageBox::NoButton, parent);
  ztool::prepareLightBox(&box);
  const QString link = QString::fromLatin1(zorvane::platform::kHevcStoreLink);
  // A null pointer here means that no such button was offered, which the check after the box
  // relies on.
  QPushButton* store =
      hevc && !link.isEmpty() ? box.addButton(L("Open Microsoft Store"), QMessageBox::ActionRole) : nullptr;
  box.addButton(QMessageBox::Ok);
  box.exec();
  if (store && box.clickedButton() == store) QDesktopServices::openUrl(QUrl(link));
}

}  // namespace

QString fmtSize(double x) {
  if (x >= 1e9) return ztool::fmtNum(x / 1e9, 2) + QStringLiteral(" GB");
  // 15,000,000 bytes are shown with one decimal, 150,000,000 as whole megabytes.
  if (x >= 1e6) return ztool::fmtNum(x / 1e6, x < 1e8 ? 1 : 0) + QStringLiteral(" MB");
  return ztool::fmtNum(x / 1000, 0) + QStringLiteral(" KB");
}

bool isLoaded(const ztool::MediaInfo& info) { return info.kind != ztool::kKindNone && info.duration > 0; }

double estimateBytes(const ztool::MediaInfo& info, int level, bool to30, bool keepAudio) {
  if (!isLoaded(info)) return 0;
  // Bits for one frame. For example, 1920 x 1080 at Medium gives 2,073,600 * 0.013 = 26,956.8
  // bits; 10 s at 30 fps make 8,087,040 bits, or 1,010,880 bytes without audio.
  double bits = double(info.width) * kBpp[std::clamp(level, 0, 2)] * double(info.height);
  // Halving the rate does not halve the estimate: for a 60 fps source the factor is 30 * 1.15 =
  // 34.5 instead of 60, so 57.5 % remains.
  if (to30)
    bits = bits * 30 * info.duration * 1.15;
  else
    bits = bits * info.fps * info.duration;
  if (info.alpha) bits *= 1.25;
  // Added after the alpha factor, which therefore enlarges the picture's share only. Ten seconds
  // of stereo add 1,280,000 bits, or 160,000 bytes.
  if (keepAudio && info.audio) bits += info.duration * (info.audioChannels > 1 ? 128000 : 64000);
  return bits * 0.125;
}

// ---- construction ----

Menu::Menu() {
  separatorTip = QStringLiteral("Separator line between the pictures");
  zwebm::PreviewNotices notices;
  // onRefresh is looked up at each call, so it may be assigned after the constructor has run.
  notices.frame = [this] {
    if (onRefresh) onRefresh();
  };
  notices.readError = [this](const QString& text) { showReadError(text); };
  sourcePlayer = std::make_unique<zwebm::PreviewPlayer>(notices);
  resultPlayer = std::make_unique<zwebm::PreviewPlayer>(notices);
  build();
}

void Menu::showReadError(const QString& text) {
  // box.exec() runs an event loop, so this method can be entered again while a box is open. The
  // nested call only appends its text; the outer loop takes the texts in order of arrival.
  readErrors.append(text);
  if (readErrorShown) return;  // the open box's loop shows it next
  readErrorShown = true;
  while (!readErrors.isEmpty()) showLoadError(this, readErrors.takeFirst(), false);
  readErrorShown = false;
}

Menu::~Menu() { stopWork(); }

void Menu::stopWork() {
  // A conversion may finish after the event loop's last pass: its report,
  // which would take the file over or remove it, is never delivered then.
  const QString converted = converting ? resultPath : QString();
  // The flag has to be set before the join, or the join would wait for the whole conversion.
  cancel = true;
  if (convertThread.joinable()) convertThread.join();
  if (!converted.isEmpty()) {
    // The worker is already joined, so there is nothing to wait for. The raised run number keeps a
    // report still in the queue from being taken as a result.
    giveUpConversion(false);
    QFile::remove(converted);  // no more than a cancelled conversion leaves
  }
  saveCancel = true;
  if (saveThread.joinable()) {
    saveThread.join();
    // `saving` is still true because onMoved has not run. With the thread joined, dropResult would
    // no longer see a save in progress and would delete the file, so the result is disowned first.
    if (saving) hasResult = false;  // a save cut short: its file is not deleted
  }
  sourcePlayer->close();
  dropResult();  // closes the result preview
}

QString Menu::title() const { return L("Convert to .webm"); }

double Menu::duration() const { return info.duration; }

double Menu::stepFps() const { return info.fps > 0 ? info.fps : zwebm::kDefaultFps; }

// ---- settings, estimates, texts ----

QString Menu::qualItem(int level) const {
  if (!loaded()) return levelName(level);
  const double bytes = estimateBytes(info, level, to30, keepAudio);
  // A source size of 0 gives a change of 0 instead of a division by zero. An estimate of 9.5 MB
  // for a 10 MB source gives -5, shown with one decimal; from 10 percent on, whole numbers are
  // used.
  const double change = info.bytes > 0 ? (bytes / info.bytes - 1) * 100 : 0.0;
  return QStringLiteral("%1  \u2248 %2 (%3 %)")
      .arg(levelName(level), fmtSize(bytes), ztool::fmtNum(change, std::fabs(change) < 10 ? 1 : 0));
}

QString Menu::progressText() const {
  const QString ellipsis = QStringLiteral(" \u2026");
  if (cancelling) return L("canceling") + ellipsis;
  // This early return also keeps framesDone above 0 for the division below.
  if (framesDone <= 0) return L("starting") + ellipsis;
  double remaining = 0;
  if (framesDone < framesTotal) {
    const double elapsed = convertClock.isValid() ? double(convertClock.elapsed()) / 1000.0 : 0.0;
    // Assumes the remaining frames take as long on average as those done: 100 of 400 frames after
    // 5 s leave 300 * 5 / 100 = 15 s.
    remaining = double(framesTotal - framesDone) * elapsed / double(framesDone);
  }
  // Bounded before the conversion to an integer.
  const long long seconds = std::max(1LL, (long long)std::ceil(std::min(std::max(remaining, 0.0), 1e12)));
  return QStringLiteral("%1 \u00b7 %2")
      .arg(L("%1 s left").arg(QString::number(seconds)),
           L("Frame %1 / %2").arg(QString::number(framesDone), QString::number(framesTotal)));
}

void Menu::settingsChanged(bool rebuild) {
  if (qualityBox) {
    // Changing the current item's text can emit a signal, which could lead back into a settings
    // handler. The earlier blocking state is put back afterwards, in case a caller had already
    // blocked the box.
    const bool wasBlocked = qualityBox->blockSignals(true);
    for (int i = 0; i < 3 && i < qualityBox->count(); ++i) qualityBox->setItemText(i, qualItem(i));
    qualityBox->blockSignals(wasBlocked);
  }
  if (hasResult) {
    // The result no longer matches the settings; a saved file stays on disk.
    dropResult();
    // Needed even when `rebuild` is false, because the widgets still show the result just dropped.
    postRebuild(true);
  } else if (rebuild) {
    postRebuild(true);
  }
}

void Menu::postRebuild(bool refresh) {
  // Passing `this` as the context object means the timer does not fire once the menu is destroyed.
  QTimer::singleShot(0, this, [this, refresh] {
    rebuild();
    if (refresh && onRefresh) onRefresh();
  });
}

// ---- load ----

void Menu::dropResult() {
  // Closed before the removal below, because the player holds the file open.
  resultPlayer->close();
  // While a save worker has not been joined the file is its own: it is moving
  // or copying it.
  if (hasResult && !saved && !saveThread.joinable() && !resultPath.isEmpty()) QFile::remove(resultPath);
  hasResult = false;
  saved = false;
  taken = false;
  showResult = false;
}

bool Menu::dropUnsavedAsking() {
  // A saved result passes without a question and is not dropped here; the caller has to do that.
  if (!hasResult || saved) return true;
  if (!ztool::askYesNo(this, L("Discard result"),
                       L("The converted file has not been saved yet and will be deleted. Continue anyway?")))
    return false;
  dropResult();
  return true;
}

void Menu::load(const QString& path) {
  if (!dropUnsavedAsking()) return;
  QString error;
  bool hevc = false;
  std::unique_ptr<ztool::MediaSource> source =
      zwebm::openSource(path, zwebm::kDefaultFps, QStringLiteral("auto"), &error, &hevc);
  // Nothing of the loaded source has been changed up to here, so a failed open can simply return.
  if (!source) {
    showLoadError(this, error, hevc);
    return;
  }
  // Not joined here, so that loading does not wait for the old worker; startConvert joins it
  // before it starts another.
  giveUpConversion(false);  // it converts the previous source
  seqFps = zwebm::kDefaultFps;
  wavChoice = QStringLiteral("auto");
  // Clears a saved result too, which the question at the top lets through; its file stays on disk.
  dropResult();
  // Copied before source.reset() destroys the object it comes from.
  info = source->info;
  source.reset();  // each preview player opens its own
  quality = 1;
  to30 = false;
  keepAudio = true;
  showOriginal = true;
  position = 0;
  playing = false;
  sourcePlayer->open(info.path, seqFps, info.audioPath);
  postRebuild(true);
}

void Menu::reopenSequence() {
  QString error;
  std::unique_ptr<ztool::MediaSource> source =
      zwebm::openSource(info.path, seqFps, wavChoice, &error, nullptr);
  if (!source) {
    showLoadError(this, error, false);
    return;
  }
  info = source->info;
  source.reset();
  // A new frame rate changes the duration: 100 frames last 4 s at 25 fps but 2 s at 50 fps, so a
  // position of 3 s would lie past the end and goes back to 0.
  if (position > info.duration) position = 0;
  sourcePlayer->open(info.path, seqFps, info.audioPath);
  // An existing result was made with the old rate or sound, so it is dropped like after any other
  // setting change.
  settingsChanged(true);
}

// ---- convert ----

QString Menu::tempFolder() {
  const QString base = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
  const QString path = base + QStringLiteral("/ZWebm");
  constexpr QFileDevice::Permissions kPrivate = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner | QFileDevice::ReadUser |
                                                QFileDevice::WriteUser | QFileDevice::ExeUser;
  if (!zorvane::platform::makeFolders(base, nullptr)) return {};
  // mkdir returns false for a folder that already exists, so true means that this call created it
  // with private permissions.
  bool ours = QDir().mkdir(path, kPrivate);
  const QFileInfo folder(path);
  if (!ours && folder.isDir() && !folder.isSymLink()) {
    // It was there before: usable only when it belongs to this user. A file
    // made here tells who that is.
    QTemporaryFile probe(base + QStringLiteral("/.zwebm-owner-XXXXXX"));
    // The probe file is created by this process, so its owner is the current user; equal owner ids
    // mean the folder is theirs.
    ours = probe.open() && QFileInfo(probe.fileName()).ownerId() == folder.ownerId();
    if (ours && folder.permissions() != kPrivate) QFile::setPermissions(path, kPrivate);
  }
  if (ours) return path;

  // A link or someone else's folder: a private folder of our own instead.
  if (!privateTemp_) privateTemp_ = std::make_unique<QTemporaryDir>(base + QStringLiteral("/ZWebm-XXXXXX"));
  // Held in a member because QTemporaryDir deletes its folder when destroyed; later calls get the
  // same folder again.
  return privateTemp_->isValid() ? privateTemp_->path() : QString();
}

void Menu::startConvert() {
  if (converting || saving || !loaded()) return;
  // A conversion given up without waiting may still be running here. Its flag is set, and it must
  // end before the flag is cleared and the thread object is used again.
  if (convertThread.joinable()) convertThread.join();
  // The source must still open before an unsaved result makes way for the
  // new one: a conversion that cannot start leaves the result as it is.
  QString error;
  if (!zwebm::openSource(info.path, seqFps, info.audioPath, &error, nullptr)) {
    warn(this, L("Convert"), error.isEmpty() ? L("Conversion failed") : error);
    return;
  }
  dropResult();

  const QString folder = tempFolder();
  if (folder.isEmpty()) {
    const QString wanted =
        QStandardPaths::writableLocation(QStandardPaths::TempLocation) + QStringLiteral("/ZWebm");
    warn(this, L("Convert"), zwebm::notWritable(wanted));
    return;
  }
  const QDateTime now = QDateTime::currentDateTime();
  // Only .webm files directly in the folder are considered, so other files and subfolders are left
  // alone.
  const QFileInfoList old = QDir(folder).entryInfoList({QStringLiteral("*.webm")}, QDir::Files);
  for (const QFileInfo& file : old)
    if (file.lastModified().msecsTo(now) > kTempLifetimeMs) QFile::remove(file.absoluteFilePath());

  // Only the last suffix is cut off: "take.01.mov" becomes "take.01".
  const QString base = QFileInfo(info.path).completeBaseName();
  resultPath = folder + QLatin1Char('/') + base + QStringLiteral(".webm");
  // Tries clip.webm, then clip-2.webm, clip-3.webm and so on until a name is free, so earlier
  // results in the folder are not overwritten.
  for (int n = 2;; ++n) {
    if (!zorvane::platform::occupied(resultPath)) break;
    resultPath = folder + QLatin1Char('/') + QStringLiteral("%1-%2.webm").arg(base, QString::number(n));
  }

  playing = false;
  converting = true;
  cancelling = false;
  framesDone = 0;
  framesTotal = info.frames;
  hasResult = false;
  saved = false;
  taken = false;
  showResult = false;
  // Must come after the join above: cleared sooner, it could let an abandoned worker carry on.
  cancel = false;
  convertClock.start();

  zwebm::ConvertOptions options;
  options.quality = quality;
  options.to30 = to30;
  options.audio = keepAudio;
  options.fps = seqFps;
  options.wav = info.audioPath;
  options.writingApp = converterWritingApp();

  // The worker carries this number in its reports; giveUpConversion raises the counter, after
  // which they no longer match.
  const int run = ++convertRun_;
  const QString input = info.path;
  const QString output = resultPath;
  try {
    convertThread = std::thread([this, run, input, output, options] {
      // Called on the worker's thread, so it only queues the numbers; onProgress touches the
      // members and widgets on the GUI thread.
      const zwebm::ConvertProgress progress = [this, run](long long done, long long total) {
        QMetaObject::invokeMethod(
            this, [this, run, done, total] { onProgress(run, done, total); }, Qt::QueuedConnection);
      };
      zwebm::ConvertResult result;
      // An exception leaving a std::thread function would end the program, so it is turned into an
      // ordinary failed result here.
      ztool::runCaught(
          "convert", [&] { result = zwebm::convertToWebm(input, output, options, progress, cancel); },
          [&](const QString& reason) {
            // Starts from an empty result, so that nothing half filled in is reported along with
            // the error.
            result = zwebm::ConvertResult();
            result.error = L("Conversion failed");
            result.reason = reason;
          });
      // Posted as the worker's last step, so the join in onConverted has next to nothing to wait
      // for. The run number is compared on delivery, on the GUI thread, where convertRun_ is
      // changed.
      QMetaObject::invokeMethod(
          this,
          [this, run, output, result] {
            if (run == convertRun_) {
              onConverted(result);
            } else if (result.ok) {
              QFile::remove(output);  // given up, but it finished before it saw the cancel
            }
          },
          Qt::QueuedConnection);
    });
  } catch (const std::system_error& e) {
    // No thread for it: the run ends as a failed conversion does.
    zwebm::ConvertResult failed;
    failed.error = L("The conversion cannot be started");
    failed.reason = zorvane::platform::errorText(e.code().value());
    // onConverted acts only while `converting` is true, which was set above; it resets the state,
    // posts the rebuild and shows the message.
    onConverted(failed);
    return;
  }
  postRebuild(true);
}

void Menu::onProgress(int run, long long done, long long total) {
  // Reports already queued when a conversion is given up still arrive and must not touch the state
  // or a newer run's progress.
  if (run != convertRun_ || !converting) return;
  framesDone = done;
  framesTotal = total;
  if (progressBar) {
    // A total of 0 shows an empty bar instead of dividing by zero; 50 of 200 frames give 0.25.
    progressBar->fraction = total > 0 ? std::clamp(double(done) / double(total), 0.0, 1.0) : 0.0;
    progressBar->update();
  }
  if (progressLabel) progressLabel->setText(progressText());
}

void Menu::onConverted(const zwebm::ConvertResult& result) {
  if (convertThread.joinable()) convertThread.join();
  if (!converting) return;
  converting = false;
  cancelling = false;
  // A conversion that finished before it noticed cancelConvert arrives here as ok and is kept as a
  // normal result.
  if (result.ok) {
    hasResult = true;
    saved = false;
    taken = false;
    resultBytes = double(result.bytes);
    resultDuration = result.duration;
    showResult = true;
    resultPlayer->open(resultPath, zwebm::kDefaultFps, QString());
  }
  // Posted before the box opens, so the box's event loop carries it out and the menu behind it no
  // longer shows a running conversion.
  postRebuild(true);
  if (!result.ok && !result.cancelled)
    warn(this, L("Convert"), ztool::withReason(result.error, result.reason));
}

void Menu::giveUpConversion(bool wait) {
  if (!converting) return;
  cancel = true;
  ++convertRun_;  // its report is ignored, its file removed
  if (wait && convertThread.joinable()) convertThread.join();
  converting = false;
  cancelling = false;
}

void Menu::cancelConvert() {
  if (!converting) return;
  // Unlike giveUpConversion, this leaves the run number and `converting` alone: the worker's
  // report is still awaited, and onConverted ends the state.
  cancel = true;
  cancelling = true;
  postRebuild(false);
}

// ---- save and apply ----

void Menu::saveResult(bool apply) {
  if (!hasResult || converting || saving) return;
  const QString name = QFileInfo(info.path).completeBaseName() + QStringLiteral(".webm");
  QString folder = outputFolder ? outputFolder() : QString();
  if (folder.isEmpty()) folder = QFileInfo(info.path).absolutePath();
  const QString suggested = folder + QLatin1Char('/') + name;

  QString target;
  // After the first save the folder question is skipped and the file dialog opens directly.
  if (saved) {
    target = askFile(L("Save as"), suggested, QStringLiteral("WebM (*.webm)"), true);
  } else {
    const QString question = integrated ? L("Save the result in the Footage folder?\n\n%1")
                                        : L("Save the result in the ZWebm folder?\n\n%1");
    QMessageBox box(QMessageBox::Question, L("Save"), question.arg(QDir::toNativeSeparators(suggested)),
                    QMessageBox::NoButton, this);
    ztool::prepareLightBox(&box);
    QPushButton* here =
        box.addButton(integrated ? L("Save in the Footage folder") : L("Save in the ZWebm folder"),
                      QMessageBox::AcceptRole);
    QPushButton* other =
        box.addButton(L("Other location") + QStringLiteral("\u2026"), QMessageBox::ActionRole);
    QPushButton* stop = box.addButton(L("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(here);
    // Escape or closing the box counts as Cancel, which leaves `target` empty and ends the save
    // below.
    box.setEscapeButton(stop);
    box.exec();
    const QAbstractButton* clicked = box.clickedButton();
    if (clicked == here) {
      if (QFileInfo::exists(suggested) &&
          !ztool::askYesNo(this, L("Save"), L("%1 already exists. Overwrite?").arg(name)))
        return;
      QString why;
      if (!zorvane::platform::makeFolders(folder, &why)) {
        warn(this, L("Save"),
             ztool::withReason(L("Saving to\n%1\nfailed.").arg(QDir::toNativeSeparators(suggested)), why));
        return;
      }
      target = suggested;
    } else if (clicked == other) {
      target = askFile(L("Save as"), suggested, QStringLiteral("WebM (*.webm)"), true);
    }
  }
  if (target.isEmpty()) return;
  // The questions ran an event loop: the result may have gone meanwhile.
  if (!hasResult || converting || saving) return;
  // A name typed without a suffix gets one: "clip" becomes "clip.webm".
  if (QFileInfo(target).suffix().isEmpty()) target += QStringLiteral(".webm");

  // The result is already at that place, so no worker is started; a requested hand-over still
  // takes place.
  if (ztool::samePath(target, resultPath)) {
    if (apply && applyToHost) applyToHost(resultPath);
    return;
  }
  // Writing there would replace a file the loaded source is read from.
  if (ztool::isSourceFile(info, target)) {
    warn(this, L("Save"), zwebm::sourceFileRefusal());
    return;
  }

  saving = true;
  taken = false;
  resultPlayer->close();  // it holds the file open
  postRebuild(false);
  // Assigning to a std::thread that is still joinable would end the program.
  if (saveThread.joinable()) saveThread.join();
  const QString from = resultPath;
  // Fixed before the worker starts, since `saved` may only be read on the GUI thread. The first
  // save moves the temporary file; later ones copy, so the earlier saved file stays where it is.
  const bool copy = saved;
  saveCancel = false;
  try {
    saveThread = std::thread([this, from, target, apply, copy] {
      // A link to a file gets the result in that file (FileWrite.h); a failed
      // or cut-off copy leaves `from` and whatever was at `target`.
      QString reason;
      bool ok = false;
      ztool::runCaught(
          "save",
          [&] {
            ok = copy ? zorvane::platform::copyFile(from, target, &reason, &saveCancel)
                      : zorvane::platform::moveFile(from, target, &reason, &saveCancel);
          },
          [&](const QString& thrown) {
            ok = false;
            reason = thrown;
          });
      QMetaObject::invokeMethod(
          this, [this, ok, target, apply, reason] { onMoved(ok, target, apply, reason); },
          Qt::QueuedConnection);
    });
  } catch (const std::system_error& e) {
    // No thread for it: the save ends as a failed one does.
    onMoved(false, target, apply, zorvane::platform::errorText(e.code().value()));
  }
}

void Menu::onMoved(bool ok, const QString& path, bool apply, const QString& reason) {
  if (saveThread.joinable()) saveThread.join();
  saving = false;
  // When the move succeeded, the file stays at its target, but the menu no longer tracks it.
  if (!hasResult) {
    // The result was given up while it was being saved (a new source).
    postRebuild(true);
    return;
  }
  if (ok) {
    saved = true;
    // From now on resultPath names the user's file, and `saved` keeps dropResult from deleting it.
    resultPath = path;
    if (apply) {
      if (applyToHost)
        applyToHost(path);
      else
        taken = true;
    }
  }
  // saveResult closed the preview, so it is opened again in either case: at the new place after a
  // success, at the old one after a failure.
  resultPlayer->open(resultPath, zwebm::kDefaultFps, QString());
  postRebuild(true);
  if (!ok)
    warn(this, L("Save"),
         ztool::withReason(L("Saving to\n%1\nfailed.").arg(QDir::toNativeSeparators(path)), reason));
}

void Menu::applyResult() {
  if (!hasResult || converting || saving) return;
  // The hand-over then happens in onMoved, once the file is at its final place.
  if (!saved)
    saveResult(true);
  else if (applyToHost)
    applyToHost(resultPath);
  else
    setTaken();
}

void Menu::setTaken() {
  if (!hasResult) return;
  taken = true;
  postRebuild(false);
}

bool Menu::confirmClose() {
  if (closeConfirmed) return true;
  if (converting) {
    if (!ztool::askYesNo(this, L("Close"),
                         L("Cancel the conversion? The half-finished file will be deleted.")))
      return false;
    // Joined so that the worker has stopped writing before the close goes on. startConvert dropped
    // any earlier result, so there is no second question about an unsaved one in this branch.
    giveUpConversion(true);
  } else if (!dropUnsavedAsking()) {
    return false;
  }
  // Remembered so that a repeated close request does not ask again.
  closeConfirmed = true;
  return true;
}

}  // namespace zwebm::app
