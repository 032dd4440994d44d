/*
 * Carries a stand-alone tool into an installed host in two halves that run in two processes. The
 * first half checks that a move makes sense, asks, copies the program, then moves the data and
 * starts the copy with its own process id. The second half waits for that process to end and may
 * send the old folder to the trash. The halves share only the command line and a small record file
 * in the tool's folder in the host; a folder is trashed only when both name it. The order matters:
 * the program is copied before any data moves, and the record is written after the copy that makes
 * its folder.
 */
#include "toolkit/runtime/Move.h"

#include "toolkit/base/FileWrite.h"
#include "toolkit/base/Platform.h"
#include "toolkit/core/Failure.h"
#include "toolkit/core/Localize.h"
#include "toolkit/core/SamePath.h"
#include "toolkit/core/ToolInfo.h"
#include "toolkit/runtime/Install.h"
#include "toolkit/ui/Widgets.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QThread>

#include <memory>
#include <utility>

namespace ztool {

namespace {

constexpr int kOldProcessWaitMs = 15000;
// Pauses fall only between tries, so ten tries wait at most 9 * 300 = 2700 ms, plus the time the
// tries themselves take.
constexpr int kTrashTries = 10;
constexpr int kTrashPauseMs = 300;
constexpr int kFailedShown = 12;  // failed data files listed in the warning
constexpr qint64 kMaxRecordBytes = 64 * 1024;

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

// A modal message box with the light style, translated button captions and an
// optional check box; returns the button clicked (NoButton when the box went
// away with its parent). `checked` (may be null) receives whether the check
// box was ticked.
QMessageBox::StandardButton box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                const QString& text, QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton defaultButton, const QString& checkText,
                                bool* checked) {
  // The box has two owners while it runs: this pointer and, as a Qt child, `parent`. The nested
  // event loop in exec may delete the parent and the box with it, so `alive` is checked before `b`
  // is touched again.
  auto owned = std::make_unique<QMessageBox>(icon, title, text, buttons, parent);
  const QPointer<QMessageBox> alive(owned.get());
  QMessageBox* b = owned.get();
  b->setDefaultButton(defaultButton);
  const std::pair<QMessageBox::StandardButton, const char*> captions[] = {{QMessageBox::Yes, "Yes"},
                                                                          {QMessageBox::No, "No"},
                                                                          {QMessageBox::Ok, "OK"},
                                                                          {QMessageBox::Cancel, "Cancel"},
                                                                          {QMessageBox::Retry, "Retry"}};
  // button() returns null for a button the box was not given, so the one table serves every
  // combination.
  for (const auto& [button, caption] : captions)
    if (QAbstractButton* shown = b->button(button)) shown->setText(L(caption));
  if (!checkText.isEmpty())
    b->setCheckBox(std::make_unique<QCheckBox>(checkText).release());  // owned by the box
  prepareLightBox(b);
  b->exec();
  if (!alive) {  // deleted with its parent while it ran
    // The parent has already deleted the box; letting the unique_ptr go out of scope still owning
    // it would delete it twice.
    owned.release();
    if (checked) *checked = false;
    return QMessageBox::NoButton;
  }
  if (checked) *checked = b->checkBox() && b->checkBox()->isChecked();
  // Callers compare with Yes or Retry, so NoButton from a vanished box counts as a refusal.
  return b->standardButton(b->clickedButton());
}

void info(QWidget* parent, const QString& title, const QString& text) {
  box(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok, {}, nullptr);
}

void warn(QWidget* parent, const QString& title, const QString& text) {
  box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok, {}, nullptr);
}

QString recordPath(const QString& ownDir) {
  return ownDir + QLatin1Char('/') + QLatin1String(detail::kMoveRecord);
}

// Reads and removes the record; empty when there is none.
QString takeRecord(const QString& ownDir) {
  // An empty result makes mayTrash refuse, so a missing or unreadable record means that nothing is
  // trashed. The file is removed even when reading it failed, so that it cannot serve a later
  // start.
  const QString path = recordPath(ownDir);
  if (!QFileInfo(path).isFile()) return {};
  QString recorded;
  QByteArray bytes;
  if (zorvane::platform::readBounded(path, kMaxRecordBytes, &bytes))
    recorded = clean(QString::fromUtf8(bytes));
  QFile::remove(path);
  return recorded;
}

// Whether one of the two folders is, holds or lies inside the other.
bool overlaps(const QString& a, const QString& b) { return insideOrSame(a, b) || insideOrSame(b, a); }

// Whether `dir` may go to the trash after a move (see afterMove).
bool mayTrash(const QString& dir, const QString& recorded, const detail::Place& here) {
  const QFileInfo info(dir);
  const QString home = QDir::homePath();
  // Each test can only forbid. insideOrSame(x, dir) asks whether `dir` is x or lies above it: with
  // the home folder /home/u, `dir` = /home is refused, while /home/u/tool passes that test. The
  // data folder is tested both ways, since trashing a folder inside it would lose data too.
  return !recorded.isEmpty() && dir == recorded && info.isDir() && !info.isSymLink() && !QDir(dir).isRoot() &&
         !insideOrSame(home, dir) &&
         QFileInfo::exists(dir + QStringLiteral("/bin/") + detail::programName()) &&
         !insideOrSame(here.root, dir) && !overlaps(dir, here.own);
}

}  // namespace

bool offerMove(QWidget* parent, bool* noMoveAsk) {
  return detail::offerMoveFor(exeFile(), parent, noMoveAsk);
}

void afterMove(const QStringList& arguments, QWidget* parent) {
  detail::afterMoveFor(exeFile(), arguments, parent);
}

namespace detail {

// The path is stored after clean(), and afterMoveFor cleans its argument as well, so mayTrash can
// compare the two as plain strings although the command line carries native separators.
bool recordOldFolder(const QString& ownDir, const QString& oldRoot) {
  // Something else in its place, or a full disk: no record, no trash.
  return zorvane::platform::writeFile(recordPath(ownDir), clean(oldRoot).toUtf8(), nullptr);
}

namespace {

// Asks whether the data named by `transfers` may follow the program and, on
// yes, moves it and tells what happened. Nothing when `transfers` is empty.
void offerDataMove(QWidget* parent, const QString& title, const QList<Transfer>& transfers) {
  if (transfers.isEmpty()) return;
  QStringList sources, targets;
  for (const Transfer& t : transfers) {
    // For display only: a transfer with filters shows its folder followed by the patterns, one
    // without shows the folder alone.
    sources.append(native(t.nameFilters.isEmpty()
                              ? t.from
                              : t.from + QLatin1Char('/') + t.nameFilters.join(QStringLiteral(", "))));
    targets.append(native(t.to));
  }
  const QString question =
      L("Move your data to Zorvane as well?\n\n%1\n->\n%2\n\nFiles already there are kept; new files with "
        "the same name get a suffix like \" (2)\".")
          .arg(sources.join(QLatin1Char('\n')), targets.join(QLatin1Char('\n')));
  if (box(parent, QMessageBox::Question, title, question, QMessageBox::Yes | QMessageBox::No,
          QMessageBox::Yes, {}, nullptr) != QMessageBox::Yes)
    return;
  // One record for all transfers, so the counts are totals and `reason` belongs to the first
  // failure among them.
  TreeStats stats;
  for (const Transfer& t : transfers) transferTree(t.from, t.to, true, stats, t.nameFilters);
  info(parent, title,
       L("Data moved: %1 files, %2 of them renamed, %3 merged, %4 identical skipped.")
           .arg(QString::number(stats.files), QString::number(stats.renamed), QString::number(stats.merged),
                QString::number(stats.identical)));
  if (!stats.failed.isEmpty())
    warn(parent, title,
         withReason(L("Some files could not be moved:\n%1")
                        .arg(stats.failed.mid(0, kFailedShown).join(QLatin1Char('\n'))),
                    stats.reason));
  // Kept apart from the failures above, because these files did reach the target and only their
  // old copies remain.
  if (!stats.sourcesLeft.isEmpty())
    warn(parent, title,
         L("Some files were copied but could not be removed from their old place:\n%1")
             .arg(stats.sourcesLeft.mid(0, kFailedShown).join(QLatin1Char('\n'))));
}

}  // namespace

bool offerMoveFor(const QString& exe, QWidget* parent, bool* noMoveAsk) {
  const QString hostRoot = zorvaneRoot();
  const Place here = placeOf(exe);
  const QString name = toolInfo().name;
  // With no host this would be "/<name>", but the condition below tests hostRoot first and returns
  // before the path is used.
  const QString ownInHost = hostRoot + QLatin1Char('/') + name;
  // A tool that already lives in (or around) the host's folder for it has
  // nowhere to move to.
  if (hostRoot.isEmpty() || here.inside || integratedIn(hostRoot) || (noMoveAsk && *noMoveAsk) ||
      QFileInfo(here.dir).fileName().compare(QLatin1String("bin"), Qt::CaseInsensitive) != 0 ||
      !QFileInfo::exists(here.root + QLatin1Char('/') + programName()) || overlaps(here.root, ownInHost))
    return false;

  const QString title = L("Move into Zorvane");
  bool dontAsk = false;
  const QMessageBox::StandardButton answer =
      box(parent, QMessageBox::Question, title,
          L("Zorvane is installed on this PC:\n%1\n\nMove %2 into Zorvane? %2 then starts from Zorvane's "
            "folder and can be opened directly from Zorvane.")
              .arg(native(hostRoot), name),
          QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
          L("Don't ask again (can be undone in the settings)"), &dontAsk);
  // The tick counts only together with a refusal; after Yes it is ignored and *noMoveAsk stays as
  // it was.
  if (answer != QMessageBox::Yes) {
    if (noMoveAsk && dontAsk) *noMoveAsk = true;
    return false;
  }
  // The host is looked for anew after each Retry. Nothing has been changed up to here, so Cancel
  // leaves both installations as they were.
  while (zorvaneRunning()) {
    if (box(parent, QMessageBox::Warning, title, L("Zorvane is running. Please close Zorvane first."),
            QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Retry, {}, nullptr) != QMessageBox::Retry)
      return false;
  }
  QString error;
  // The Qt check comes first and short-circuits, so no program file is copied into a host whose Qt
  // is too old. `error` holds the reason of whichever step failed. Past this point the function
  // returns true whatever happens, because the program is already in the host.
  if (!qtCompatible(hostRoot, &error) || !copyProgramFor(exe, hostRoot, &error)) {
    warn(parent, title, error);
    return false;
  }

  // The program now lives in the host; the data may follow.
  offerDataMove(parent, title, dataTransfers(here.root, here.own, hostRoot, ownInHost));

  // Only the answer is taken here. This process still runs from the old folder, so the new
  // instance does the trashing once this one has ended.
  const bool trashOld =
      box(parent, QMessageBox::Question, title,
          L("Delete the old folder?\n\n%1\n\nIt goes to the Recycle Bin.").arg(native(here.root)),
          QMessageBox::Yes | QMessageBox::No, QMessageBox::No, {}, nullptr) == QMessageBox::Yes;
  info(parent, title, L("%1 is now part of Zorvane and restarts from there.").arg(name));

  QStringList arguments{QStringLiteral("--after-move"), QString::number(QCoreApplication::applicationPid())};
  if (trashOld) {
    // The result may be ignored: without a record the new instance refuses the "--trash-old"
    // argument.
    detail::recordOldFolder(ownInHost, here.root);
    arguments << QStringLiteral("--trash-old") << native(here.root);
  }
  const QString bin = hostRoot + QStringLiteral("/bin");
  const QString program = bin + QLatin1Char('/') + programName();
  if (!QProcess::startDetached(program, arguments, bin))
    warn(parent, title, L("Could not start %1.").arg(native(program)));
  return true;
}

void afterMoveFor(const QString& exe, const QStringList& arguments, QWidget* parent) {
  const qsizetype at = arguments.indexOf(QStringLiteral("--after-move"));
  if (at < 0) return;
  // Stays 0 when the id is missing or not a number: "--after-move --trash-old D" tries to parse
  // "--trash-old", fails and waits for no process.
  uint pid = 0;
  if (at + 1 < arguments.size()) {
    bool ok = false;
    pid = arguments[at + 1].toUInt(&ok, 10);
    if (!ok) pid = 0;
  }
  zorvane::platform::waitForProcessEnd(pid, kOldProcessWaitMs);

  const Place here = placeOf(exe);
  // Taken before "--trash-old" is looked at, so that a record left behind is used up by this start
  // even when no folder is to be trashed.
  const QString recorded = takeRecord(here.own);
  const qsizetype trash = arguments.indexOf(QStringLiteral("--trash-old"));
  if (trash < 0 || trash + 1 >= arguments.size()) return;
  const QString dir = clean(arguments[trash + 1]);
  if (!mayTrash(dir, recorded, here)) return;
  // The first success returns at once; the warning below is reached only after every try has
  // failed.
  for (int i = 0; i < kTrashTries; ++i) {
    if (zorvane::platform::moveToTrash(dir, nullptr)) return;
    if (i + 1 < kTrashTries) QThread::msleep(kTrashPauseMs);
  }
  warn(parent, toolInfo().name,
       L("The old folder could not be moved to the Recycle Bin:\n%1").arg(native(dir)));
}

}  // namespace detail

}  // namespace ztool
