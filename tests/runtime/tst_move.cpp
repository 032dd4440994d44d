// The move of a stand-alone tool into the installed host, with its message
// boxes answered by a timer, and the restarted instance's clean-up. The
// program in the stand-alone layout is a recording stand-in: a script that
// writes its working folder and arguments to a file, so the restart that the
// move starts from the host can be checked.

#include "tests/support/BoxAnswerer.h"
#include "tests/support/FakeHost.h"
#include "tests/support/Tools.h"
#include "toolkit/core/Host.h"
#include "toolkit/core/Localize.h"
#include "toolkit/core/ToolInfo.h"
#include "toolkit/runtime/Move.h"
#include "toolkit/ui/Widgets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

using namespace ztool;

namespace {

// The boxes show paths with the platform's separators, so expected texts pass theirs through here
// before comparing.
QString nat(const QString& path) { return QDir::toNativeSeparators(path); }

using ztest::Answerer;
using ztest::Seen;

const auto Yes = QMessageBox::Yes;
const auto No = QMessageBox::No;
const auto Ok = QMessageBox::Ok;
const auto Retry = QMessageBox::Retry;
const auto Cancel = QMessageBox::Cancel;

// English wording, so it fits the tests that keep the language set by init; declined() also runs
// in German and looks its title up through L() instead.
const QString kTitle = QStringLiteral("Move into Zorvane");

}  // namespace

// Each test row starts from a registered host and a separate stand-alone tool, both built by
// init(). The tests then call detail::offerMoveFor or detail::afterMoveFor with an explicit
// program path, so the test binary's own location plays no part. An Answerer is created before the
// call with one action per expected box, in order; its seen list is checked afterwards for the
// number, order and content of the boxes.
class TestMove : public QObject {
  Q_OBJECT

  std::unique_ptr<ztest::PrivateEnv> env_;
  // All of these are set anew in init(). exe_ lies in solo_/bin, while record_ lies outside both
  // solo_ and host_, so neither moving nor trashing the tool touches it.
  QString tmp_, host_, solo_, exe_, record_;

  QString path(const QString& rel) const { return tmp_ + QLatin1Char('/') + rel; }

  // The recording stand-in at `at`: writes its working folder and arguments,
  // one per line, to record_.
  void writeStandIn(const QString& at, bool runnable = true) {
    // The output goes to a .part file that is renamed when complete, because tests poll for
    // record_ and read it as soon as it exists. The path is written into the script itself, so the
    // copy that the move puts into the host still reports to the same file. It stands in single
    // quotes and must not contain one.
    ztest::touch(
        at, QStringLiteral("#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '%1.part'"
                           " && mv '%1.part' '%1'\n")
                .arg(record_)
                .toUtf8());
    // Without the execute bit the program can still be copied but not started, which is what
    // startFailureWarned() needs.
    QFile::setPermissions(at, runnable
                                  ? QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                  : QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  }

  // The first entry is the working folder, the rest are the arguments. The final newline leaves
  // one empty entry after the split, and just that one is dropped: "/x\n--a\n" gives "/x" and
  // "--a".
  QStringList recorded() const {
    QStringList lines = QString::fromUtf8(ztest::bytesOf(record_)).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
  }

  // The English question, with the host's folder filled in. It must match the box letter for
  // letter, blank line included.
  QString questionText() const {
    return QStringLiteral(
               "Zorvane is installed on this PC:\n%1\n\nMove ZWebm into Zorvane? ZWebm then starts from "
               "Zorvane's "
               "folder and can be opened directly from Zorvane.")
        .arg(nat(host_));
  }

 private Q_SLOTS:
  void init() {
    // 1 selects English and 0 German. It is a global that declined() changes, so it has to be set
    // again before each row.
    g_lang = 1;
    setToolInfo(ztest::zwebmInfo());
    // This has to come first, because the paths below are all derived from the environment's
    // folder.
    env_ = std::make_unique<ztest::PrivateEnv>();
    tmp_ = env_->path() + QStringLiteral("/work");
    host_ = path(QStringLiteral("Zorvane"));
    solo_ = path(QStringLiteral("solo"));
    record_ = path(QStringLiteral("restart.txt"));
    // The host gets the same Qt version as this build, so the version check does not stand in the
    // way of a move; hostRunning() swaps in an older one. The object ends with init(), but the
    // files it laid down are what the tests use.
    ztest::FakeHost fake(host_, QStringLiteral(QT_VERSION_STR));
    QVERIFY(fake.registerInstall());
    // A stand-alone tool has a program in its root as well as one in bin. The offer depends on
    // both, as the "no bin" and "no root program" rows of noOffer() show.
    ztest::touch(solo_ + QStringLiteral("/ZWebm"), "root program");
    exe_ = solo_ + QStringLiteral("/bin/ZWebm");
    writeStandIn(exe_);
  }
  void cleanup() {
    // One test makes a folder below tmp_ the current one, so the process steps out of there before
    // the environment is dropped.
    QDir::setCurrent(QDir::tempPath());
    env_.reset();
  }

  // The situation strings steer the branches in noOffer(). Those ending in "own" share one block
  // there, so a new row about the host's folder for the tool should keep that ending.
  void noOffer_data() {
    QTest::addColumn<QString>("situation");
    QTest::newRow("no host installed") << "unregistered";
    QTest::newRow("running inside a host") << "inside";
    QTest::newRow("the host holds the tool") << "integrated";
    QTest::newRow("don't ask again") << "no ask";
    QTest::newRow("program not in a bin folder") << "no bin";
    QTest::newRow("no root program file") << "no root program";
    QTest::newRow("unpacked into the host's folder for the tool") << "in own";
    QTest::newRow("that folder through a link") << "link to own";
    QTest::newRow("that folder through a bind mount") << "bind of own";
    QTest::newRow("inside that folder") << "below own";
  }

  void noOffer() {
    QFETCH(QString, situation);
    QString exe = exe_;
    bool noAsk = false;
    if (situation == QLatin1String("unregistered")) {
      // Takes back the registration made in init(): the host's files stay, but nothing points to
      // them any more.
      QVERIFY(QFile::remove(env_->configHome() + QStringLiteral("/Zorvane/registry/CurrentUser.json")));
    } else if (situation == QLatin1String("inside")) {
      // A second host, which is not registered. The registered one lacks the tool, so it is the
      // program's place inside a host that has to prevent the offer.
      ztest::FakeHost other(path(QStringLiteral("Other")));
      exe = other.addTool(QStringLiteral("ZWebm"));
    } else if (situation == QLatin1String("integrated")) {
      ztest::FakeHost(host_).addTool(QStringLiteral("ZWebm"));
    } else if (situation == QLatin1String("no ask")) {
      noAsk = true;
    } else if (situation == QLatin1String("no bin")) {
      // Here the program that runs is the one in the root, so its parent folder is solo and not
      // bin.
      exe = solo_ + QStringLiteral("/ZWebm");
      writeStandIn(exe);
    } else if (situation == QLatin1String("no root program")) {
      QFile::remove(solo_ + QStringLiteral("/ZWebm"));
    }
    // A stand-alone copy placed where the host keeps the tool's data.
    const QString own = host_ + QStringLiteral("/ZWebm");
    // Declared outside the block so that the mount is still in place when offerMoveFor runs and
    // the files are checked.
    std::unique_ptr<ztest::TempMount> mount;
    if (situation.endsWith(QLatin1String("own"))) {
      // The copy is first laid down under its real path in the host. For the link and the bind
      // mount, root is then switched to "via", so the program path no longer starts with the
      // host's folder and comparing path text alone would miss that both are the same place.
      QString root = situation == QLatin1String("below own") ? own + QStringLiteral("/old") : own;
      ztest::touch(root + QStringLiteral("/ZWebm"), "root program");
      writeStandIn(root + QStringLiteral("/bin/ZWebm"));
      // Stands for the user's data in that folder; it is read back at the end to show that nothing
      // was moved or changed.
      ztest::touch(own + QStringLiteral("/a.webm"), "a");
      if (situation == QLatin1String("link to own")) {
        root = path(QStringLiteral("via"));
        QVERIFY(QFile::link(own, root));
      } else if (situation == QLatin1String("bind of own")) {
        root = path(QStringLiteral("via"));
        QVERIFY(QDir().mkpath(root));
        mount = std::make_unique<ztest::TempMount>(ztest::TempMount::bind(own, root));
        // Mounting may not be possible where the tests run; the row is then skipped with the
        // reason instead of failing.
        if (!mount->mounted()) QSKIP(qPrintable(mount->why()));
      }
      exe = root + QStringLiteral("/bin/ZWebm");
    }
    // In the "integrated" row the host already has the program, so the check is that its presence
    // has not changed, not that it is absent.
    const bool before = QFileInfo::exists(host_ + QStringLiteral("/bin/ZWebm"));
    // No box is expected. The queued clicks are there so that an unexpected one gets answered and
    // then shows up in the count.
    Answerer answers({Answerer::click(No), Answerer::click(No), Answerer::click(No), Answerer::click(Ok)});
    QVERIFY(!detail::offerMoveFor(exe, nullptr, &noAsk));
    QCOMPARE(answers.seen.size(), 0);
    // The flag is read but not altered: it stays true in the "no ask" row and false in the others.
    QCOMPARE(noAsk, situation == QLatin1String("no ask"));
    QCOMPARE(QFileInfo::exists(host_ + QStringLiteral("/bin/ZWebm")), before);
    if (situation.endsWith(QLatin1String("own")))
      QCOMPARE(ztest::bytesOf(own + QStringLiteral("/a.webm")), QByteArray("a"));
  }

  // The third row passes no flag at all: ticking the box must then do no harm, and the local
  // variable stays false.
  void declined_data() {
    QTest::addColumn<int>("lang");
    QTest::addColumn<bool>("tick");
    QTest::addColumn<bool>("flagGiven");
    QTest::addColumn<bool>("noAskAfter");
    QTest::newRow("no") << 1 << false << true << false;
    QTest::newRow("no, don't ask again") << 1 << true << true << true;
    QTest::newRow("no, don't ask again, no flag") << 1 << true << false << false;
    QTest::newRow("German captions") << 0 << false << true << false;
  }

  void declined() {
    QFETCH(int, lang);
    QFETCH(bool, tick);
    QFETCH(bool, flagGiven);
    QFETCH(bool, noAskAfter);
    g_lang = lang;
    bool noAsk = false;
    Answerer answers({Answerer::click(No, tick)});
    QVERIFY(!detail::offerMoveFor(exe_, nullptr, flagGiven ? &noAsk : nullptr));
    QCOMPARE(noAsk, noAskAfter);
    QCOMPARE(answers.seen.size(), 1);
    const Seen& q = answers.seen[0];
    QCOMPARE(q.icon, QMessageBox::Question);
    QCOMPARE(q.title, L("Move into Zorvane"));
    // The seen captions are compared in sorted order, since the order of the buttons in a box
    // depends on the platform. L() uses the language set above.
    QStringList captions{L("No"), L("Yes")};
    captions.sort();
    QCOMPARE(q.buttons, captions);
    // No is the default, so pressing Enter by reflex does not start a move.
    QCOMPARE(q.defaultButton, L("No"));
    QCOMPARE(q.check, L("Don't ask again (can be undone in the settings)"));
    QVERIFY(q.light);
    // The German row compares with literal captions. The checks above use L() on both sides and
    // would also pass if the translation had no effect.
    if (lang == 1)
      QCOMPARE(q.text, questionText());
    else
      QCOMPARE(q.buttons, (QStringList{"Ja", "Nein"}));
    QVERIFY(!QFileInfo::exists(host_ + QStringLiteral("/bin/ZWebm")));
  }

  // While a process named like the host runs, Retry asks again; once it has
  // ended the move goes on (here to a host whose Qt is too old).
  void hostRunning_data() {
    QTest::addColumn<bool>("cancel");
    QTest::newRow("retry until closed") << false;
    QTest::newRow("cancel") << true;
  }

  void hostRunning() {
    QFETCH(bool, cancel);
    // init() gave the host a Qt library of the current version; it is removed before the host is
    // set up again with 6.0.0.
    QFile::remove(host::qtCorePath(host_));
    ztest::FakeHost(host_, QStringLiteral("6.0.0"));
    // A process with the host's name, from another folder.
    const QString running = path(QStringLiteral("proc/Zorvane"));
    QDir().mkpath(path(QStringLiteral("proc")));
    // A copy of sleep under the host's name gives a real process with that name. It lies outside
    // host_, so the check has to go by the name and not by the folder.
    QVERIFY(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), running));
    QProcess host;
    host.start(running, {QStringLiteral("60")});
    QVERIFY(host.waitForStarted());
    // The process has to be gone before Retry is clicked, as the click leads straight to the next
    // check. Waiting also collects the ended child, which would otherwise remain in the process
    // table.
    const auto close = [&host](QMessageBox* box) {
      host.kill();
      host.waitForFinished();
      box->button(QMessageBox::Retry)->click();
    };
    // With retry, the boxes are the question, the warning, the warning again because the process
    // still runs, and the refusal for the old Qt: four in all. With cancel it ends after the
    // question and one warning.
    Answerer answers(cancel ? QList<Answerer::Action>{Answerer::click(Yes), Answerer::click(Cancel)}
                            : QList<Answerer::Action>{Answerer::click(Yes), Answerer::click(Retry), close,
                                                      Answerer::click(Ok)});
    QVERIFY(!detail::offerMoveFor(exe_, nullptr, nullptr));
    // In the cancel row the process is still running here; in the other row it has already ended
    // and this has no effect.
    host.kill();
    host.waitForFinished();
    QCOMPARE(answers.seen.size(), cancel ? 2 : 4);
    // Box 0 is the question. The warnings are box 1 with cancel, and boxes 1 and 2 with retry.
    for (int i = 1; i < (cancel ? 2 : 3); ++i) {
      const Seen& w = answers.seen[i];
      QCOMPARE(w.icon, QMessageBox::Warning);
      QCOMPARE(w.title, kTitle);
      QCOMPARE(w.text, QStringLiteral("Zorvane is running. Please close Zorvane first."));
      QCOMPARE(w.buttons, (QStringList{"Cancel", "Retry"}));
      QCOMPARE(w.defaultButton, QStringLiteral("Retry"));
      QVERIFY(w.light);
    }
    if (!cancel) {
      const Seen& refused = answers.seen[3];
      QCOMPARE(refused.icon, QMessageBox::Warning);
      QCOMPARE(refused.buttons, QStringList{"OK"});
      QCOMPARE(refused.text,
               QStringLiteral("Zorvane uses Qt 6.0.0, ZWebm needs Qt %1. Please update Zorvane first.")
                   .arg(QStringLiteral(QT_VERSION_STR)));
    }
    QVERIFY(!QFileInfo::exists(host_ + QStringLiteral("/bin/ZWebm")));
  }

  void moves_data() {
    QTest::addColumn<bool>("moveData");
    QTest::addColumn<bool>("trashOld");
    QTest::newRow("data and old folder") << true << true;
    QTest::newRow("program only") << false << false;
  }

  void moves() {
    QFETCH(bool, moveData);
    QFETCH(bool, trashOld);
    // Each file covers one outcome. a.webm has the same content on both sides and is skipped as
    // identical. b.webm differs, b2 against b1, and arrives as "b (2).webm". c.WEBM has no
    // counterpart and shows that the upper-case ending counts as data. That makes 2 files moved, 1
    // of them renamed, and 1 identical.
    ztest::touch(solo_ + QStringLiteral("/ZWebm.json"), "solo settings");
    ztest::touch(solo_ + QStringLiteral("/a.webm"), "a");
    ztest::touch(solo_ + QStringLiteral("/b.webm"), "b2");
    ztest::touch(solo_ + QStringLiteral("/c.WEBM"), "c");
    ztest::touch(host_ + QStringLiteral("/ZWebm/a.webm"), "a");
    ztest::touch(host_ + QStringLiteral("/ZWebm/b.webm"), "b1");

    // The box with the result appears only when the data is moved, so the rows have five and four
    // boxes.
    Answerer answers(
        moveData ? QList<Answerer::Action>{Answerer::click(Yes), Answerer::click(Yes), Answerer::click(Ok),
                                           Answerer::click(trashOld ? Yes : No), Answerer::click(Ok)}
                 : QList<Answerer::Action>{Answerer::click(Yes), Answerer::click(No),
                                           Answerer::click(trashOld ? Yes : No), Answerer::click(Ok)});
    QVERIFY(detail::offerMoveFor(exe_, nullptr, nullptr));

    QStringList texts;
    for (const Seen& s : answers.seen) {
      QCOMPARE(s.title, kTitle);
      QVERIFY(s.light);
      texts.append(s.text);
    }
    const QString dataQuestion =
        QStringLiteral(
            "Move your data to Zorvane as well?\n\n%1\n->\n%2\n\nFiles already there are kept; new files "
            "with the same name get a suffix like \" (2)\".")
            .arg(nat(solo_ + QStringLiteral("/*.webm")), nat(host_ + QStringLiteral("/ZWebm")));
    const QString deleteQuestion =
        QStringLiteral("Delete the old folder?\n\n%1\n\nIt goes to the trash.").arg(nat(solo_));
    const QString restart = QStringLiteral("ZWebm is now part of Zorvane and restarts from there.");
    QStringList expected{questionText(), dataQuestion};
    if (moveData)
      expected << QStringLiteral("Data moved: 2 files, 1 of them renamed, 0 merged, 1 identical skipped.");
    // These two come last in both rows, which is why the delete question can be found below at
    // size - 2, whether or not the result box was shown.
    expected << deleteQuestion << restart;
    QCOMPARE(texts, expected);
    QCOMPARE(answers.seen[1].defaultButton, QStringLiteral("Yes"));
    QCOMPARE(answers.seen[1].check, QString());
    // Unlike the data question, the one about deleting defaults to No.
    QCOMPARE(answers.seen[expected.size() - 2].defaultButton, QStringLiteral("No"));
    QCOMPARE(answers.seen.last().icon, QMessageBox::Information);
    QCOMPARE(answers.seen.last().buttons, QStringList{"OK"});

    // The program and settings now live in the host.
    QCOMPARE(ztest::bytesOf(host_ + QStringLiteral("/bin/ZWebm")), ztest::bytesOf(exe_));
    // The settings go along in both rows, even when the data question is answered with No, and
    // land in the tool's folder rather than in bin.
    QCOMPARE(ztest::bytesOf(host_ + QStringLiteral("/ZWebm/ZWebm.json")), QByteArray("solo settings"));
    // The identical a.webm is not copied again, but it is gone from the old folder as well.
    if (moveData) {
      QCOMPARE(ztest::bytesOf(host_ + QStringLiteral("/ZWebm/b (2).webm")), QByteArray("b2"));
      QCOMPARE(ztest::bytesOf(host_ + QStringLiteral("/ZWebm/c.WEBM")), QByteArray("c"));
      QVERIFY(!QFileInfo::exists(solo_ + QStringLiteral("/a.webm")));
    } else {
      QCOMPARE(ztest::bytesOf(solo_ + QStringLiteral("/b.webm")), QByteArray("b2"));
    }

    // The restarted instance: from the host's bin folder, told the old pid
    // and, when asked for, the old folder, which is recorded for it.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record_), 10000);
    // The first line is the working folder as the shell prints it, hence the canonical path. The
    // process id is that of this test, since it plays the old instance that the new one waits for.
    QStringList args{QDir(host_ + QStringLiteral("/bin")).canonicalPath(), QStringLiteral("--after-move"),
                     QString::number(QCoreApplication::applicationPid())};
    if (trashOld) args << QStringLiteral("--trash-old") << nat(solo_);
    QCOMPARE(recorded(), args);
    // The record holds the folder with Qt's own separators, while the argument has native ones.
    // bytesOf gives "<missing>" for a file that is not there, so the second row checks that no
    // record was written.
    const QString movedFrom = host_ + QStringLiteral("/ZWebm/") + QLatin1String(detail::kMoveRecord);
    QCOMPARE(ztest::bytesOf(movedFrom), trashOld ? solo_.toUtf8() : QByteArray("<missing>"));
  }

  // Something else where the record of the old folder goes: a link to a
  // file is written through; a FIFO or a folder stays what it is.
  void recordTarget_data() { ztest::addPlantedRows(); }

  // The old folder holds no data files here, so no data question comes: the three answers are for
  // the move, the deletion and the restart notice. Yes to the deletion is what makes the move
  // write the record.
  void recordTarget() {
    QFETCH(QString, kind);
    const QString record = host_ + QStringLiteral("/ZWebm/") + QLatin1String(detail::kMoveRecord);
    QVERIFY(ztest::plant(kind, record));
    // Opening a FIFO for writing blocks until there is a reader. The watchdog limits that to ten
    // seconds, and the check that it has not fired shows that the move did not hang there.
    const ztest::FifoWatchdog watchdog(record, 10000);
    Answerer answers({Answerer::click(Yes), Answerer::click(Yes), Answerer::click(Ok)});
    QVERIFY(detail::offerMoveFor(exe_, nullptr, nullptr));
    QVERIFY(ztest::stillPlanted(kind, record));
    // The planted link points to a file with ".real" added to its name, so the content must arrive
    // there while the link itself remains.
    if (kind == QLatin1String("link"))
      QCOMPARE(ztest::bytesOf(record + QStringLiteral(".real")), solo_.toUtf8());
    QVERIFY(!watchdog.fired());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record_), 10000);
  }

  void startFailureWarned() {
    writeStandIn(exe_, false);
    // Four boxes: the question, the deletion, the restart notice and the warning. The start is
    // tried after the files are in the host, so the result is still true.
    Answerer answers({Answerer::click(Yes), Answerer::click(No), Answerer::click(Ok), Answerer::click(Ok)});
    QVERIFY(detail::offerMoveFor(exe_, nullptr, nullptr));  // the tool belongs to the host now
    QCOMPARE(answers.seen.size(), 4);
    QCOMPARE(answers.seen[3].icon, QMessageBox::Warning);
    QCOMPARE(answers.seen[3].text,
             QStringLiteral("Could not start %1.").arg(nat(host_ + QStringLiteral("/bin/ZWebm"))));
  }

  void failedDataListed() {
    QStringList sources;
    // 14 files, two more than the 12 that the warning lists, so the limit is reached.
    for (int i = 1; i <= 14; ++i) {
      const QString f = solo_ + QStringLiteral("/clip%1.webm").arg(i);
      ztest::touch(f, "x");
      sources.append(nat(f));
    }
    // The tool's folder in the host takes nothing.
    const QString own = host_ + QStringLiteral("/ZWebm");
    // The folder must exist to serve as mount point. The read-only file system covers just this
    // folder, so the program can still be copied into the host's bin.
    QVERIFY(QDir().mkpath(own));
    const ztest::TempMount mount = ztest::TempMount::tmpfs(own, 64 * 1024, true);
    if (!mount.mounted()) QSKIP(qPrintable(mount.why()));
    // The result box comes even though nothing was moved, followed by the warning with the list;
    // then come the usual deletion question and restart notice.
    Answerer answers({Answerer::click(Yes), Answerer::click(Yes), Answerer::click(Ok), Answerer::click(Ok),
                      Answerer::click(No), Answerer::click(Ok)});
    QVERIFY(detail::offerMoveFor(exe_, nullptr, nullptr));
    QCOMPARE(answers.seen.size(), 6);
    QCOMPARE(answers.seen[2].text,
             QStringLiteral("Data moved: 0 files, 0 of them renamed, 0 merged, 0 identical skipped."));
    const Seen& w = answers.seen[3];
    QCOMPARE(w.icon, QMessageBox::Warning);
    const QString head = QStringLiteral("Some files could not be moved:\n");
    QVERIFY(w.text.startsWith(head));
    // The files, then why the first of them failed.
    QStringList listed = w.text.mid(head.size()).split(QLatin1Char('\n'));
    QCOMPARE(listed.takeLast(), QStringLiteral("The file system is read-only."));
    QCOMPARE(listed.size(), 12);
    QCOMPARE(QSet<QString>(listed.begin(), listed.end()).size(), 12);
    // Which 12 of the 14 appear is left open, so each line is looked up among all sources.
    for (const QString& l : listed) QVERIFY2(sources.contains(l), qPrintable(l));
    for (const QString& s : sources) QVERIFY(QFileInfo::exists(s));  // nothing lost
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record_), 10000);     // the restart ran
  }

  void afterMoveWaitsForTheOldProcess() {
    // The old process writes this file just before it ends, so it tells whether afterMoveFor came
    // back too early.
    const QString marker = path(QStringLiteral("ended"));
    QProcess old;
    old.start(QStringLiteral("/bin/sh"),
              {QStringLiteral("-c"), QStringLiteral("sleep 0.4; echo > '%1'").arg(marker)});
    QVERIFY(old.waitForStarted());
    const QString exe = ztest::FakeHost(host_).addTool(QStringLiteral("ZWebm"));
    detail::afterMoveFor(exe, {exe, QStringLiteral("--after-move"), QString::number(old.processId())},
                         nullptr);
    // This has to be checked before waitForFinished, which would itself wait until the file is
    // there.
    QVERIFY(QFileInfo::exists(marker));
    QVERIFY(old.waitForFinished());
  }

  // Trashing needs both the argument and a record of the same folder, and then a folder that
  // passes the remaining checks. In the rows with --after-move the record is gone afterwards, even
  // when the folder was refused, so it serves for one attempt; without that switch it is left
  // alone.
  void afterMoveTrashes_data() {
    QTest::addColumn<QStringList>("arguments");  // %D the folder to trash
    QTest::addColumn<QString>("folder");         // %S stand-alone root, %H host, %T work folder, %E home
    QTest::addColumn<QString>("record");         // empty: none
    QTest::addColumn<bool>("trashed");
    QTest::addColumn<bool>("recordLeft");
    const QStringList trash{"--after-move", "0", "--trash-old", "%D"};
    QTest::newRow("the recorded folder") << trash << "%S"
                                         << "%S" << true << false;
    // Paths are compared after clean-up: solo/bin/.. is solo. The "x" is no process id, yet the
    // trashing goes ahead.
    QTest::newRow("written another way")
        << QStringList{"--after-move", "x", "--trash-old", "%D/bin/.."} << "%S"
        << "%S" << true << false;
    QTest::newRow("no record") << trash << "%S"
                               << "" << false << false;
    QTest::newRow("another folder recorded") << trash << "%S"
                                             << "%T/other" << false << false;
    QTest::newRow("not asked to trash") << QStringList{"--after-move", "0"} << "%S"
                                        << "%S" << false << false;
    QTest::newRow("no folder after the switch") << QStringList{"--after-move", "0", "--trash-old"} << "%S"
                                                << "%S" << false << false;
    QTest::newRow("without --after-move") << QStringList{"--trash-old", "%D"} << "%S"
                                          << "%S" << false << true;
    QTest::newRow("not a folder of this tool") << trash << "%T/plain"
                                               << "%T/plain" << false << false;
    // From here on the argument and the record agree, so the refusal has to come from where the
    // folder lies or what it is.
    QTest::newRow("the running tool's root") << trash << "%H"
                                             << "%H" << false << false;
    QTest::newRow("above the running tool") << trash << "%T"
                                            << "%T" << false << false;
    QTest::newRow("the home folder") << trash << "%E"
                                     << "%E" << false << false;
    QTest::newRow("the root folder") << trash << "/"
                                     << "/" << false << false;
    QTest::newRow("a link to the folder") << trash << "%T/link"
                                          << "%T/link" << false << false;
    QTest::newRow("the tool's data folder") << trash << "%H/ZWebm"
                                            << "%H/ZWebm" << false << false;
    QTest::newRow("inside the tool's data folder") << trash << "%H/ZWebm/old"
                                                   << "%H/ZWebm/old" << false << false;
    QTest::newRow("the data folder by a second path (bind mount)") << trash << "%T/bind"
                                                                   << "%T/bind" << false << false;
  }

  void afterMoveTrashes() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, folder);
    QFETCH(QString, record);
    QFETCH(bool, trashed);
    QFETCH(bool, recordLeft);
    const QString exe = ztest::FakeHost(host_).addTool(QStringLiteral("ZWebm"));
    // Takes its text by value, as replace() changes the string in place.
    const auto fill = [&](QString text) {
      return text.replace(QLatin1String("%S"), solo_)
          .replace(QLatin1String("%H"), host_)
          .replace(QLatin1String("%T"), tmp_)
          .replace(QLatin1String("%E"), QDir::homePath());
    };
    const QString dir = fill(folder);
    std::unique_ptr<ztest::TempMount> mount;
    if (dir == path(QStringLiteral("bind"))) {
      QVERIFY(QDir().mkpath(dir));
      QVERIFY(QDir().mkpath(host_ + QStringLiteral("/ZWebm")));
      // The mount has to be there before the program file is written below; a file put into the
      // folder earlier would be hidden by it.
      mount =
          std::make_unique<ztest::TempMount>(ztest::TempMount::bind(host_ + QStringLiteral("/ZWebm"), dir));
      if (!mount->mounted()) QSKIP(qPrintable(mount->why()));
    }
    QDir().mkpath(path(QStringLiteral("plain")));
    QFile::link(solo_, path(QStringLiteral("link")));
    // Gives the folder a tool's program, so that a refusal is not merely due to the lack of one.
    // solo_ has its own already, "plain" is meant to have none, and nothing may be written to the
    // root folder.
    if (dir != solo_ && dir != path(QStringLiteral("plain")) && dir != QLatin1String("/"))
      ztest::touch(dir + QStringLiteral("/bin/ZWebm"), "a tool's program");
    const QString recordFile = host_ + QStringLiteral("/ZWebm/") + QLatin1String(detail::kMoveRecord);
    if (!record.isEmpty()) ztest::touch(recordFile, fill(record).toUtf8());
    QStringList args{exe};
    for (const QString& a : arguments) args.append(QString(a).replace(QLatin1String("%D"), dir));

    // No answers are queued, as refusals are silent: neither they nor a successful trashing show a
    // box.
    Answerer answers;
    detail::afterMoveFor(exe, args, nullptr);
    QCOMPARE(answers.seen.size(), 0);
    QCOMPARE(QFileInfo::exists(solo_ + QStringLiteral("/bin/ZWebm")), !trashed);
    // The trash lies in the private data folder, laid out as on freedesktop systems, where the
    // trashed folder keeps its name below Trash/files.
    const QString inTrash = env_->path() + QStringLiteral("/data/Trash/files/solo/bin/ZWebm");
    QCOMPARE(QFileInfo::exists(inTrash), trashed);
    QCOMPARE(QFileInfo::exists(recordFile), recordLeft);
    QVERIFY(QFileInfo::exists(host_ + QStringLiteral("/bin/ZWebm")));
    QVERIFY(QFileInfo::exists(QDir::homePath()));
    // The program must still be in a refused folder. The exceptions are solo_, already checked
    // above, and the two folders that were given no program.
    if (!trashed)
      QVERIFY(QFileInfo::exists(dir + QStringLiteral("/bin/ZWebm")) || dir == solo_ ||
              dir == QLatin1String("/") || dir == path(QStringLiteral("plain")));
  }

  // Without a usable trash, Qt would put the folder into "./files" under the
  // current folder: the folder stays where it was and a warning says so.
  void afterMoveNeverTrashesIntoTheCurrentFolder() {
    // A folder cannot be created below a regular file, so the data folder named in the next line,
    // and with it the trash, cannot come into being.
    ztest::touch(path(QStringLiteral("blocker")), "a file where the data folder would be");
    qputenv("XDG_DATA_HOME", QFile::encodeName(path(QStringLiteral("blocker/data"))));
    const QString cwd = path(QStringLiteral("cwd"));
    QDir().mkpath(cwd);
    QDir::setCurrent(cwd);
    const QString exe = ztest::FakeHost(host_).addTool(QStringLiteral("ZWebm"));
    // Record and argument agree, so the trashing is really attempted. A refusal would be silent
    // and not lead to the expected warning.
    ztest::touch(host_ + QStringLiteral("/ZWebm/") + QLatin1String(detail::kMoveRecord), solo_.toUtf8());
    Answerer answers({Answerer::click(Ok)});
    detail::afterMoveFor(
        exe, {exe, QStringLiteral("--after-move"), QStringLiteral("0"), QStringLiteral("--trash-old"), solo_},
        nullptr);
    QCOMPARE(answers.seen.size(), 1);
    QCOMPARE(answers.seen[0].icon, QMessageBox::Warning);
    QCOMPARE(answers.seen[0].title, QStringLiteral("ZWebm"));
    QCOMPARE(answers.seen[0].text,
             QStringLiteral("The old folder could not be moved to the trash:\n%1").arg(nat(solo_)));
    QCOMPARE(ztest::bytesOf(solo_ + QStringLiteral("/ZWebm")), QByteArray("root program"));
    QVERIFY(QFileInfo::exists(exe_));
    // Hidden entries are included, so anything put into the current folder would show up.
    QCOMPARE(QDir(cwd).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
  }
};

// The message boxes need a QApplication, which this macro creates in a program built with Qt
// Widgets. The class is declared in a source file, so its moc output has to be included below it.
QTEST_MAIN(TestMove)
#include "tst_move.moc"
