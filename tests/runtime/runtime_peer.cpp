// The window start-up of a tool around one ToolRuntime, on two simulated
// monitors, run by tst_toolruntime from copies placed in temporary tool
// folders. Standard output belongs to the host channel; what happens is
// reported as lines on standard error:
//   RUNTIME channel=<0|1> lang=<n> monitor=<n> menuSize=<n> langBox=<0|1>
//   FIRST | SECOND                   claimSingleInstance true | false
//   BOX icon=<n> ontop=<0|1> parent=<0|1> plain=<0|1> title=<t> text=<t>
//                                    a message box (closed at once with OK;
//                                    line breaks in the text written as "\n")
//   PLACED monitor=<n> level=<n> lang=<n>   the windows appeared
//   REFRESH monitor=<n> level=<n>    the shell's refresh callback
//   LANGUAGE <n>                     the program's language switch
//   START <compact context>          the runtime's start callback
//   ASKED                            onHostClosed (with --keep-on-close)
//   END rc=<n>                       the event loop ended
// Options: --keep-on-close  onHostClosed answers false and the program ends
//                           300 ms later with exit code 3 unless quit before;
//          --close-stdin    standard input is closed before the runtime starts;
//          --save           the settings are saved once after wiring.

#include "tests/support/Screens.h"
#include "tests/support/TestMenu.h"
#include "toolkit/core/Localize.h"
#include "toolkit/runtime/ToolRuntime.h"
#include "toolkit/ui/FullView.h"
#include "toolkit/ui/MenuWindow.h"
#include "toolkit/ui/SettingsPanel.h"
#include "toolkit/ui/Style.h"
#include "toolkit/ui/ToolShell.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QJsonDocument>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <unistd.h>
#include <cstdio>

using namespace ztool;

namespace {

void report(const QString& line) {
  const QByteArray bytes = line.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
  std::fflush(stderr);
}

using Menu = ztest::TestMenu;

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir screensDir;
  if (!ztest::useScreens(screensDir, ztest::kTwoScreens)) return 2;
  const QStringList options = [&] {
    QStringList list;
    for (int i = 1; i < argc; ++i) list.append(QString::fromLocal8Bit(argv[i]));
    return list;
  }();
  QApplication app(argc, argv);

  // Answers every message box with OK (or its default) and reports it.
  QPointer<QMessageBox> lastBox;
  QTimer boxes;
  QObject::connect(&boxes, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || box == lastBox) return;
    lastBox = box;
    QString text = box->text();
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    report(QStringLiteral("BOX icon=%1 ontop=%2 parent=%3 plain=%4 title=%5 text=%6")
               .arg(QString::number(int(box->icon())),
                    QString::number(int(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint))),
                    QString::number(int(box->parentWidget() != nullptr)),
                    QString::number(int(box->textFormat() == Qt::PlainText)), box->windowTitle(), text));
    if (QAbstractButton* ok = box->button(QMessageBox::Ok))
      ok->click();
    else
      box->done(0);
  });
  boxes.start(10);

  ToolInfo info;
  info.name = QStringLiteral("ZWebm");
  info.version = QStringLiteral("0.6 alpha");
  info.ownFilePatterns = {QStringLiteral("*.webm")};
  if (options.contains(QStringLiteral("--close-stdin"))) ::close(0);
  ToolRuntime runtime(info);
  if (!runtime.claimSingleInstance()) {
    report(QStringLiteral("SECOND"));
    return 0;
  }
  report(QStringLiteral("FIRST"));

  FullView view;
  Menu menu;
  SettingsPanel panel;
  ToolShell shell(&view, &menu, &panel);
  panel.onLanguage = [](int language) {
    g_lang = language;
    report(QStringLiteral("LANGUAGE %1").arg(language));
  };
  shell.onRefresh = [&] {
    report(QStringLiteral("REFRESH monitor=%1 level=%2")
               .arg(QString::number(shell.monitor), QString::number(g_level)));
  };
  shell.wire();
  runtime.wire(shell, &panel);
  if (options.contains(QStringLiteral("--save"))) runtime.saveSettings();
  report(QStringLiteral("RUNTIME channel=%1 lang=%2 monitor=%3 menuSize=%4 langBox=%5")
             .arg(QString::number(int(bool(runtime.channel))), QString::number(runtime.lang),
                  QString::number(runtime.monitor), QString::number(runtime.menuSize),
                  QString::number(int(panel.languageBox->isEnabled()))));
  runtime.onStart = [](const QJsonObject& context) {
    report(QStringLiteral("START ") +
           QString::fromUtf8(QJsonDocument(context).toJson(QJsonDocument::Compact)));
  };
  if (options.contains(QStringLiteral("--keep-on-close"))) {
    runtime.onHostClosed = [] {
      report(QStringLiteral("ASKED"));
      QTimer::singleShot(300, [] { QCoreApplication::exit(3); });
      return false;
    };
  }

  bool placedReported = false;
  QTimer placement;
  QObject::connect(&placement, &QTimer::timeout, [&] {
    if (!runtime.placed || placedReported) return;
    placedReported = true;
    report(
        QStringLiteral("PLACED monitor=%1 level=%2 lang=%3")
            .arg(QString::number(shell.monitor), QString::number(g_level), QString::number(g_lang.load())));
  });
  placement.start(10);

  runtime.show(shell, &view);
  const int rc = app.exec();
  report(QStringLiteral("END rc=%1").arg(rc));
  return rc;
}
