#pragma once
// Runs several ffmpeg commands side by side, for tests that make a number of
// small media files when they start.

#include <QProcess>
#include <QStringList>
#include <QtDebug>

#include <memory>
#include <vector>

namespace ztest {

class FfmpegBatch {
 public:
  // Starts `ffmpeg -hide_banner -loglevel error -nostdin -y ARGS` at once.
  void add(const QStringList& args) {
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::SeparateChannels);
    p->start(QStringLiteral("ffmpeg"),
             QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                         QStringLiteral("-nostdin"), QStringLiteral("-y")} +
                 args);
    runs_.push_back({std::move(p), args});
  }
  // Waits for all; true when every command succeeded. Failures are printed.
  bool wait() {
    bool ok = true;
    for (Run& r : runs_) {
      const bool done = r.process->waitForFinished(120000);
      if (!done || r.process->exitStatus() != QProcess::NormalExit || r.process->exitCode() != 0) {
        qWarning().noquote() << "ffmpeg failed:" << r.args.join(QLatin1Char(' ')) << '\n'
                             << r.process->readAllStandardError();
        ok = false;
      }
    }
    runs_.clear();
    return ok;
  }

 private:
  struct Run {
    std::unique_ptr<QProcess> process;
    QStringList args;
  };
  std::vector<Run> runs_;
};

}  // namespace ztest
