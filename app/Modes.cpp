#include "app/Modes.h"

#include "app/Identity.h"
#include "media/Media.h"
#include "media/Preview.h"
#include "media/WebmEncode.h"
#include "toolkit/base/FileWrite.h"
#include "toolkit/base/Platform.h"
#include "toolkit/core/Failure.h"
#include "toolkit/core/Localize.h"
#include "toolkit/core/SamePath.h"
#include "toolkit/media/Media.h"
#include "toolkit/runtime/Channel.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <cstdio>

namespace zwebm::app {

namespace {

// The value after the first occurrence of `key`, or `fallback` when the key
// is missing or last.
QString valueAfter(const QStringList& args, const QString& key, const QString& fallback) {
  const int i = args.indexOf(key);
  return (i >= 0 && i + 1 < args.size()) ? args[i + 1] : fallback;
}

// A decimal integer option; a value that is no whole 32-bit number gives 0.
int intAfter(const QStringList& args, const QString& key, int fallback) {
  const int i = args.indexOf(key);
  if (i < 0 || i + 1 >= args.size()) return fallback;
  bool ok = false;
  const int v = args[i + 1].toInt(&ok, 10);
  return ok ? v : 0;
}

QString fixed(double v, int decimals) { return QString::number(v, 'f', decimals); }

// Writes one line (UTF-8) to standard output.
void printLine(const QString& line) { ztool::writeStdoutLine(line.toUtf8()); }

// Writes a failure line: `head` ("ERROR ", "ERROR video: " ...), then the
// failure's text and the reason behind it (may be empty), as one line.
void printFailure(const QString& head, const QString& text, const QString& reason = QString()) {
  printLine(head + ztool::lineWithReason(text, reason));
}

// The warning line for a source whose pictures have alpha that is not read.
QString alphaNotReadLine() {
  return QStringLiteral("WARNING ") +
         ztool::L(
             "This video has an alpha channel that is not read: the result is opaque. Please export "
             "videos with alpha (e.g. from DaVinci Resolve) as a PNG or TIFF image sequence.");
}

// The conversion's cancel flag: set by SIGINT, SIGTERM and SIGHUP once
// takeConvertSignals has run.
std::atomic<bool> g_convertCancel{false};

}  // namespace

void takeConvertSignals() { zorvane::platform::cancelOnTerminationSignals(&g_convertCancel); }

int refuseInexactArguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (zorvane::platform::exactName(QByteArray(argv[i]))) continue;
    printFailure(QStringLiteral("ERROR "), zwebm::inexactName(QFile::decodeName(argv[i])));
    return 1;
  }
  return -1;
}

QStringList modeUsages() {
  return {
      QStringLiteral(
          "--convert <in> <out.webm> [--quality 0|1|2] [--to30] [--noaudio] [--fps n] [--wav f|auto]"),
      QStringLiteral("--inspect <path> [--fps n]"),
      QStringLiteral("--preview-test <path>"),
  };
}

int runConvert(const QStringList& args) {
  takeConvertSignals();  // taken already when the entry saw "--convert"
  const int at = args.indexOf(QStringLiteral("--convert"));
  if (at < 0 || at + 2 >= args.size()) {
    printLine(QStringLiteral("usage: ") + modeUsages().first());
    return 2;
  }
  const QString input = args[at + 1], output = args[at + 2];

  zwebm::ConvertOptions options;
  options.quality = intAfter(args, QStringLiteral("--quality"), 1);
  options.to30 = args.contains(QStringLiteral("--to30"));
  options.audio = !args.contains(QStringLiteral("--noaudio"));
  options.fps = intAfter(args, QStringLiteral("--fps"), zwebm::kDefaultFps);
  options.wav = valueAfter(args, QStringLiteral("--wav"), QStringLiteral("auto"));
  options.writingApp = converterWritingApp();

  // The input path itself is refused before anything is opened; an image or
  // the WAV file of a sequence is refused by the conversion, which has
  // listed the source's files, before it writes anything.
  const QString refused =
      QStringLiteral("--convert: the output file is the input file -- refused, the original stays.");
  if (ztool::samePath(input, output)) {
    printLine(refused);
    return 2;
  }

  int lastPercent = 0;
  const auto progress = [&](long long done, long long total) {
    const int percent = total > 0 ? int(done * 100 / total) : 0;
    if (percent / 10 != lastPercent / 10) {
      printLine(QStringLiteral("progress %1/%2").arg(QString::number(done), QString::number(total)));
      lastPercent = percent;
    }
  };
  // A signal taken before the conversion started cancels it at its first
  // check; one after it ended changes nothing.
  const zwebm::ConvertResult r = zwebm::convertToWebm(input, output, options, progress, g_convertCancel);
  if (r.alphaNotRead) std::fputs(alphaNotReadLine().append(QLatin1Char('\n')).toUtf8().constData(), stderr);
  if (r.overSource) {
    printLine(refused);
    return 2;
  }
  if (!r.ok) {
    // A cancelled run (a signal) carries no text of its own.
    const QString why = r.error.isEmpty() ? ztool::L("Conversion failed") : r.error;
    printFailure(QStringLiteral("ERROR "), why, r.reason);
    return 1;
  }
  printLine(QStringLiteral("OK frames=%1 dur=%2 bytes=%3 alpha=%4 audio=%5 seconds=%6 cq=%7 cpu-used=%8")
                .arg(QString::number(r.frames), fixed(r.duration, 3), QString::number(r.bytes),
                     QString::number(r.alpha ? 1 : 0), QString::number(r.audio ? 1 : 0), fixed(r.elapsed, 2),
                     QString::number(zwebm::cqLevel(options.quality)),
                     QString::number(zwebm::cpuUsed(r.width, r.height))));
  return 0;
}

int runInspect(const QStringList& args) {
  const QString path = valueAfter(args, QStringLiteral("--inspect"), QString());
  ztool::MfThread guard;
  QString error;
  bool hevc = false;
  const auto source = zwebm::openSource(path, intAfter(args, QStringLiteral("--fps"), zwebm::kDefaultFps),
                                        QStringLiteral("auto"), &error, &hevc);
  if (!source) {
    printLine(QStringLiteral("ERROR ") + ztool::oneLine(error) +
              (hevc ? QStringLiteral(" [HEVC]") : QString()));
    return 1;
  }
  const ztool::MediaInfo& i = source->info;
  // By kind, from ztool::kKindNone to ztool::kKindImages.
  static const char* const kKinds[] = {"none", "mediafoundation", "webm", "images"};
  const bool known = i.kind >= ztool::kKindNone && i.kind <= ztool::kKindImages;
  const QString kind = QLatin1String(known ? kKinds[i.kind] : "none");
  printLine(QStringLiteral("INFO kind=%1 codec=%2 size=%3x%4 fps=%5/%6 dur=%7 frames=%8 alpha=%9 audio=%10 "
                           "rate=%11 ch=%12 audioCodec=%13")
                .arg(kind, i.codec, QString::number(i.width), QString::number(i.height),
                     QString::number(i.fpsNum), QString::number(i.fpsDen), fixed(i.duration, 3),
                     QString::number(i.frames), QString::number(i.alpha ? 1 : 0),
                     QString::number(i.audio ? 1 : 0), QString::number(i.audioRate),
                     QString::number(i.audioChannels), i.audioCodec) +
            QStringLiteral(" avShiftMs=") + fixed(i.avShift * 1000.0, 2));
  if (i.alphaNotRead) printLine(alphaNotReadLine());

  ztool::Frame frame;
  long long decoded = 0;
  double firstT = -1, lastT = 0;
  bool alphaPlane = false;
  int alphaMin = -1, alphaMax = -1;
  int r;
  while ((r = source->nextVideo(frame)) == 1) {
    ++decoded;
    if (firstT < 0) firstT = frame.time;
    lastT = frame.time;
    if (!frame.a.empty()) {
      alphaPlane = true;
      const auto [lo, hi] = std::minmax_element(frame.a.begin(), frame.a.end());
      alphaMin = alphaMin < 0 ? *lo : std::min(alphaMin, int(*lo));
      alphaMax = std::max(alphaMax, int(*hi));
    }
  }
  if (r < 0) printFailure(QStringLiteral("ERROR video: "), source->error);
  printLine(
      QStringLiteral(
          "VIDEO decoded=%1 firstT=%2 lastT=%3 alphaPlane=%4 alphaMin=%5 alphaMax=%6 matrix=%7 fullRange=%8")
          .arg(QString::number(decoded), fixed(firstT, 3), fixed(lastT, 3),
               QString::number(alphaPlane ? 1 : 0), QString::number(alphaMin), QString::number(alphaMax),
               QString::number(frame.matrix), QString::number(frame.fullRange ? 1 : 0)));

  const int ch = std::max(1, i.audioChannels);
  std::vector<float> block;
  double start = 0, audioFirst = -1, onset = -1;  // audioFirst stays -1 without any block
  bool anyBlock = false;
  long long samples = 0;
  float peak = 0;
  while ((r = source->nextAudio(block, start)) == 1) {
    if (!anyBlock) audioFirst = start;  // may be negative (an encoder's pre-roll)
    anyBlock = true;
    if (onset < 0 && i.audioRate > 0 && !block.empty()) {
      for (size_t k = 0; k < block.size(); k += size_t(ch))
        if (std::fabs(block[k]) > 0.25f) {
          onset = double(k / size_t(ch)) / i.audioRate + start;
          break;
        }
    }
    samples += (long long)block.size() / ch;
    for (float s : block) peak = std::max(peak, std::fabs(s));
  }
  if (r < 0) printFailure(QStringLiteral("ERROR audio: "), source->error);
  if (i.audio)
    printLine(QStringLiteral("AUDIO samples=%1 firstT=%2 dur=%3 peak=%4 onset=%5")
                  .arg(QString::number(samples), fixed(audioFirst, 4),
                       fixed(i.audioRate >= 1 ? double(samples) / i.audioRate : 0.0, 3), fixed(peak, 3),
                       fixed(onset, 4)));
  return r < 0 ? 1 : 0;
}

int runPreviewTest(int argc, char** argv, const QStringList& args) {
  QCoreApplication app(argc, argv);
  const QString path = valueAfter(args, QStringLiteral("--preview-test"), QString());
  double duration = 0;
  bool alpha = false;
  {
    ztool::MfThread guard;
    QString error;
    const auto source = zwebm::openSource(path, zwebm::kDefaultFps, QString(), &error, nullptr);
    if (!source) {
      printFailure(QStringLiteral("ERROR "), error);
      return 1;
    }
    duration = source->info.duration;
    alpha = source->info.alpha;
  }
  int failures = 0;
  // The notices only wake the loop below; what it waits for is the answer.
  zwebm::PreviewNotices notices;
  notices.answered = [] {};
  auto player = std::make_unique<zwebm::PreviewPlayer>(std::move(notices));
  player->open(path, zwebm::kDefaultFps, QString());
  for (double t : {0.0, 0.5, 0.2, 0.8 * duration, 0.3 * duration, 0.0}) {
    QElapsedTimer timer;
    timer.start();
    player->request(t);
    // Sleep until an event arrives (a notice, or the deadline's timer),
    // instead of polling: processEvents with a time limit returns at once
    // when nothing is queued.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    zwebm::PreviewPlayer::Answer answer = player->answer();
    while (!answer.done && timer.elapsed() <= 4999) {
      if (!deadline.isActive()) deadline.start(int(std::max<qint64>(1, 5000 - timer.elapsed())));
      QCoreApplication::eventDispatcher()->processEvents(QEventLoop::WaitForMoreEvents);
      answer = player->answer();
    }
    // Answered is the picture for the time, new or already shown; a read
    // error is said, and brings no picture.
    const QImage img = player->image();
    if (!answer.readError.isEmpty()) printFailure(QStringLiteral("ERROR video: "), answer.readError);
    if ((!answer.done || !answer.readError.isEmpty()) && t != 0.0) ++failures;
    printLine(QStringLiteral("t=%1 -> %2 ms, Bild %3x%4%5")
                  .arg(fixed(t, 2), QString::number(timer.elapsed()), QString::number(img.width()),
                       QString::number(img.height()), alpha ? QStringLiteral(" (Alpha)") : QString()));
  }
  player->close();
  player.reset();
  if (failures == 0) {
    printLine(QStringLiteral("PREVIEW: OK"));
    return 0;
  }
  printLine(QStringLiteral("PREVIEW: %1 FEHLER").arg(failures));
  return 1;
}

}  // namespace zwebm::app
