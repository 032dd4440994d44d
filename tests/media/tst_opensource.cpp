// The choice of reader for a path: image sequences by folder or suffix, WebM
// files only through the WebM reader, Matroska files through the WebM reader
// and then the video-file reader, everything else through the video-file
// reader, and the texts of the failures.

#include "media/Media.h"
#include "media/SourceWebm.h"
#include "toolkit/core/Localize.h"
#include "toolkit/media/SourceMf.h"

#include "tests/support/Tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>
#include <QtTest>
#include <cstdio>

namespace {

// The values are compared as plain integers with the source's info.kind, so they have to keep the
// same numbering.
enum Kind { Failed = 0, VideoFile = 1, Webm = 2, Sequence = 3 };

// QFile::copy does not overwrite, so an existing target is removed first.
bool copyFile(const QString& from, const QString& to) {
  QFile::remove(to);
  return QFile::copy(from, to);
}

bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  // A short write counts as failure too. The destructor closes the file, so the bytes are flushed
  // before a caller goes on.
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

// initTestCase() builds the shared clips once and the tests pick them by name. Mostly it is the
// pairing of suffix, container and codec that differs between them, not the picture.
class TestOpenSource : public QObject {
  Q_OBJECT

  QTemporaryDir dir;

  QString at(const QString& name) const { return dir.filePath(name); }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(dir.isValid());
    // The failure texts below are compared with English literals, so the language is set before a
    // reader runs.
    ztool::g_lang = 1;
    // 0.4 s at 25 fps make 10 pictures; 64x48 is the size chooses() checks.
    const QString clip = QStringLiteral("testsrc2=s=64x48:r=25:d=0.4");
    QVERIFY(
        ztest::ffmpeg({"-f", "lavfi", "-i", clip, "-pix_fmt", "yuv420p", "-c:v", "libx264", at("h264.mp4")}));
    QVERIFY(ztest::ffmpeg({"-f", "lavfi", "-i", clip, "-pix_fmt", "yuv420p", "-c:v", "libvpx-vp9",
                           "-deadline", "realtime", at("vp9.webm")}));
    // Copying the stream changes the container alone. The three files made this way separate what
    // depends on the container from what depends on the codec, and they need the two encoded clips
    // above.
    QVERIFY(ztest::ffmpeg({"-i", at("h264.mp4"), "-c", "copy", at("h264.mkv")}));
    QVERIFY(ztest::ffmpeg({"-i", at("vp9.webm"), "-c", "copy", at("vp9.mkv")}));
    QVERIFY(ztest::ffmpeg({"-i", at("vp9.webm"), "-c", "copy", at("vp9.mp4")}));
    QVERIFY(copyFile(at("vp9.webm"), at("CAPS.WEBM")));
    // An MP4 under a WebM name: the video-file reader could play it, which is what
    // webmNeverFallsBack() needs.
    QVERIFY(copyFile(at("h264.mp4"), at("h264-named.WEBM")));
    QVERIFY(copyFile(at("h264.mkv"), at("H264.MKV")));
    // The reverse case: WebM bytes under a suffix that leads to the video-file reader.
    QVERIFY(copyFile(at("vp9.webm"), at("vp9-named.mov")));
    QVERIFY(writeFile(at("junk.mkv"), "neither reader takes this\n"));
    QVERIFY(QDir().mkpath(at("seq")));
    QVERIFY(ztest::ffmpeg({"-f", "lavfi", "-i", clip, at("seq/f_%03d.png")}));
    QVERIFY(copyFile(at("seq/f_001.png"), at("single.PNG")));
    QVERIFY(QDir().mkpath(at("empty")));
  }

  // Inputs that are not regular files, at every reader's door: a FIFO (which
  // would block a read for good) or a device (only looked at) is refused at
  // once with the reader's "not readable" text; a folder whose image or WAV
  // is a FIFO still opens without it.
  void notAFile_data() {
    QTest::addColumn<QString>("reader");  // source, webm, video, audio
    QTest::addColumn<QString>("path");    // "fifo/" names a FIFO made by the test
    QTest::addColumn<QString>("wav");
    QTest::addColumn<QString>("error");  // empty: opens
    // The general door and the WebM reader give this text. The video-file reader, called directly,
    // answers with its own text for unknown formats instead, so the same kind of FIFO has two
    // expected texts.
    const QString notReadable = QStringLiteral("File not readable");
    const QString unknown = QStringLiteral(
        "This file cannot be opened (unknown format).\n\nPlease export videos with alpha (e.g. from "
        "DaVinci Resolve) as a PNG or TIFF image sequence.");
    QTest::newRow("video file") << "source"
                                << "fifo/clip.mp4"
                                << "" << notReadable;
    QTest::newRow("webm file") << "source"
                               << "fifo/clip.webm"
                               << "" << notReadable;
    QTest::newRow("mkv file") << "source"
                              << "fifo/clip.mkv"
                              << "" << notReadable;
    QTest::newRow("chosen image") << "source"
                                  << "fifo/f_001.png"
                                  << "" << notReadable;
    // This path is absolute and stays as it is; notAFile() puts the test folder in front of the
    // other names only.
    QTest::newRow("a device") << "source"
                              << "/dev/null"
                              << "" << notReadable;
    QTest::newRow("WebM reader itself") << "webm"
                                        << "fifo/clip.webm"
                                        << "" << notReadable;
    QTest::newRow("video-file reader itself") << "video"
                                              << "fifo/clip.mp4"
                                              << "" << unknown;
    QTest::newRow("audio reader itself") << "audio"
                                         << "fifo/sound.wav"
                                         << "" << QStringLiteral("Audio: file not readable");
    // An empty error means that the source has to open: one FIFO among the images must not cost
    // the whole sequence.
    QTest::newRow("sequence with a FIFO among its images") << "source"
                                                           << "seqfifo"
                                                           << ""
                                                           << "";
    QTest::newRow("sequence with a FIFO as its WAV") << "source"
                                                     << "seq"
                                                     << "fifo/sound.wav"
                                                     << "";
  }

  void notAFile() {
    QFETCH(QString, reader);
    QFETCH(QString, path);
    QFETCH(QString, wav);
    QFETCH(QString, error);
    QVERIFY(QDir().mkpath(at("fifo")));
    QVERIFY(QDir().mkpath(at("seqfifo")));
    // The FIFOs stay for the later rows, and a second one cannot be made under the same name,
    // hence the check.
    for (const char* name : {"clip.mp4", "clip.webm", "clip.mkv", "f_001.png", "sound.wav"})
      if (!QFileInfo::exists(at(QStringLiteral("fifo/") + QLatin1String(name))))
        QVERIFY(ztest::makeFifo(at(QStringLiteral("fifo/") + QLatin1String(name))));
    // Real pictures stand on both sides of the FIFO, so the folder is still a sequence when the
    // middle name is left out.
    if (!QFileInfo::exists(at("seqfifo/f_002.png"))) {
      QVERIFY(copyFile(at("seq/f_001.png"), at("seqfifo/f_001.png")));
      QVERIFY(ztest::makeFifo(at("seqfifo/f_002.png")));
      QVERIFY(copyFile(at("seq/f_003.png"), at("seqfifo/f_003.png")));
    }
    if (path.startsWith(QLatin1String("fifo/")) || path == QLatin1String("seqfifo")) path = at(path);
    if (path == QLatin1String("seq")) path = at(path);
    if (!wav.isEmpty()) wav = at(wav);
    // The name to watch is the one a read could hang on: the WAV if the row has one, the second
    // image in the mixed folder, otherwise the path itself.
    const QString watched = !wav.isEmpty() ? wav : path == at("seqfifo") ? at("seqfifo/f_002.png") : path;
    // isFile() is false for a FIFO and for a device, so those names are handed over; a regular
    // file gives an empty name. The watchdog has to exist before the readers are called below.
    const ztest::FifoWatchdog watchdog(QFileInfo(watched).isFile() ? QString() : watched, 10000);

    QString text;
    bool opened = false;
    if (reader == QLatin1String("source")) {
      opened = zwebm::openSource(path, 25, wav, &text, nullptr) != nullptr;
    } else if (reader == QLatin1String("webm")) {
      opened = zwebm::openWebmSource(path, &text) != nullptr;
    } else if (reader == QLatin1String("video")) {
      opened = ztool::openMfSource(path, &text, nullptr) != nullptr;
    } else {
      ztool::MfAudio audio;
      opened = audio.open(path, &text, 0);
    }
    // Checked before the result, so a row in which the watchdog had to step in fails even if the
    // outcome and the text match.
    QVERIFY(!watchdog.fired());
    QCOMPARE(opened, error.isEmpty());
    // The text is compared for refusals alone; a source that opens may leave it as it likes.
    if (!opened) QCOMPARE(text, error);
  }

  void chooses_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("kind");
    QTest::newRow("folder: image sequence") << "seq" << int(Sequence);
    QTest::newRow("png file, capitals: image sequence") << "single.PNG" << int(Sequence);
    QTest::newRow("webm") << "vp9.webm" << int(Webm);
    QTest::newRow("WEBM in capitals: WebM reader") << "CAPS.WEBM" << int(Webm);
    // This row and the next share the suffix and differ in the codec, so for Matroska the content
    // decides which reader ends up with the file.
    QTest::newRow("mkv with VP9: WebM reader") << "vp9.mkv" << int(Webm);
    QTest::newRow("mkv with H.264: falls back") << "h264.mkv" << int(VideoFile);
    QTest::newRow("MKV in capitals: falls back") << "H264.MKV" << int(VideoFile);
    QTest::newRow("mp4: video-file reader") << "h264.mp4" << int(VideoFile);
    QTest::newRow("VP9 in mp4: video-file reader") << "vp9.mp4" << int(VideoFile);
    // Outside the WebM and Matroska suffixes the name decides, even when the bytes are WebM.
    QTest::newRow("WebM bytes named mov: video-file reader") << "vp9-named.mov" << int(VideoFile);
  }

  void chooses() {
    QFETCH(QString, name);
    QFETCH(int, kind);
    QString error = QStringLiteral("untouched");
    // Set to true beforehand so that the check below proves openSource() cleared it, and did not
    // merely leave it alone.
    bool hevcMissing = true;
    const std::unique_ptr<ztool::MediaSource> source =
        zwebm::openSource(at(name), 25, QString(), &error, &hevcMissing);
    QVERIFY2(source, qPrintable(error));
    QCOMPARE(source->info.kind, kind);
    QVERIFY(!hevcMissing);
    ztool::Frame frame;
    // Decoding one picture shows that the chosen reader can really play the file and did not just
    // accept it.
    QCOMPARE(source->nextVideo(frame), 1);
    QCOMPARE(frame.width, 64);
    QCOMPARE(frame.height, 48);
  }

  // A WebM file goes to the WebM reader only, even when the video-file reader
  // could read it; the text is the WebM reader's own.
  void webmNeverFallsBack() {
    const QString path = at("h264-named.WEBM");
    QString webmError;
    // The WebM reader is asked directly first; its text then serves as the expected one, so the
    // test does not depend on the wording.
    QVERIFY(!zwebm::openWebmSource(path, &webmError));
    QVERIFY(!webmError.isEmpty());
    QString error;
    bool hevcMissing = true;
    QVERIFY(!zwebm::openSource(path, 25, QString(), &error, &hevcMissing));
    QCOMPARE(error, webmError);
    QVERIFY(!hevcMissing);
    // The same failure with null for the text and the flag: both are optional, and nothing may be
    // written through them.
    QVERIFY(!zwebm::openSource(path, 25, QString(), nullptr, nullptr));
  }

  // An mkv file neither reader takes: the WebM text, an empty line, then the
  // video-file reader's text.
  void mkvRejectedByBoth() {
    const QString path = at("junk.mkv");
    QString webmError, mfError;
    // Both readers are asked on their own to collect the two texts that openSource() has to join,
    // in this order.
    QVERIFY(!zwebm::openWebmSource(path, &webmError));
    QVERIFY(!ztool::openMfSource(path, &mfError, nullptr));
    QVERIFY(!webmError.isEmpty());
    QString error;
    QVERIFY(!zwebm::openSource(path, 25, QString(), &error, nullptr));
    QCOMPARE(error, webmError + QStringLiteral("\n\n") + mfError);
    QVERIFY(!zwebm::openSource(path, 25, QString(), nullptr, nullptr));
  }

  void missingPath_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("file") << at("nothing here.mp4");
    QTest::newRow("folder") << at("no folder/");
    // The name itself holds place markers. They must come out unchanged, so the path may not pass
    // through a second round of arg().
    QTest::newRow("percent in name") << at("%1 %2.webm");
    // With an empty path the message ends right after the line break.
    QTest::newRow("empty") << QString();
  }

  void missingPath() {
    QFETCH(QString, path);
    QString error;
    bool hevcMissing = true;
    QVERIFY(!zwebm::openSource(path, 25, QString(), &error, &hevcMissing));
    QCOMPARE(error, QStringLiteral("File not found:\n") + QDir::toNativeSeparators(path));
    // The literal above pins the English wording; this line pins that the text comes from the
    // translated pattern with the path put in.
    QCOMPARE(error, ztool::L("File not found:\n%1").arg(QDir::toNativeSeparators(path)));
    QVERIFY(!hevcMissing);
    QVERIFY(!zwebm::openSource(path, 25, QString(), nullptr, nullptr));
  }

  // A name that is not valid UTF-8 reads as text that also names another
  // file (c\xff.webm reads as "c\uFFFD.webm", the name of c\xef\xbf\xbd.webm):
  // whichever of the two a path, dialog or host message gave as text, the
  // source is refused rather than the other file opened. So is a WAV named so.
  void nameNotUtf8IsRefused_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("the file") << "file";
    QTest::newRow("a folder on the way") << "folder";
    QTest::newRow("the WAV of a sequence") << "wav";
  }

  void nameNotUtf8IsRefused() {
    QFETCH(QString, kind);
    // A folder of its own for each row, so the names made for one case cannot influence another.
    const QString base = at(QStringLiteral("utf8-") + kind);
    QVERIFY(QDir().mkpath(base));
    // The path as bytes. The invalid names below are built from it and passed to system calls,
    // because a QString cannot carry the single byte FF.
    const QByteArray raw = QFile::encodeName(base);
    QString path;
    QString wav;
    if (kind == QLatin1String("file")) {
      QVERIFY(copyFile(at("vp9.webm"), base + QStringLiteral("/c\uFFFD.webm")));
      // A second name for the same clip. Read as text it equals the name just created, so the text
      // no longer says which of the two is meant.
      QCOMPARE(::symlink(QFile::encodeName(at("vp9.webm")).constData(),
                         QByteArray(raw + "/c\xff.webm").constData()),
               0);
      path = base + QStringLiteral("/c\uFFFD.webm");
    } else if (kind == QLatin1String("folder")) {
      QVERIFY(QDir().mkpath(base + QStringLiteral("/d\uFFFD")));
      QVERIFY(copyFile(at("vp9.webm"), base + QStringLiteral("/d\uFFFD/c.webm")));
      // The twin is an empty folder: a doubtful name on the way is enough for the refusal,
      // whatever lies inside.
      QCOMPARE(::mkdir(QByteArray(raw + "/d\xff").constData(), 0755), 0);
      path = base + QStringLiteral("/d\uFFFD/c.webm");
    } else {
      QVERIFY(copyFile(at("seq/f_001.png"), base + QStringLiteral("/f_001.png")));
      QVERIFY(writeFile(base + QStringLiteral("/s\uFFFD.wav"), "RIFF"));
      QVERIFY(writeFile(QFile::decodeName(QByteArray(raw + "/s.wav")), "RIFF"));
      // Written under a plain name first and then renamed, since QFile takes its names as text.
      QCOMPARE(::rename(QByteArray(raw + "/s.wav").constData(), QByteArray(raw + "/s\xff.wav").constData()),
               0);
      path = base;
      wav = base + QStringLiteral("/s\uFFFD.wav");
    }
    QVERIFY(QFileInfo::exists(path));  // the text names a file that opens
    QString error;
    QVERIFY(!zwebm::openSource(path, 25, wav, &error, nullptr));
    // The message names the part that was refused, so for the sequence that is the WAV and not the
    // folder.
    const QString refused = wav.isEmpty() ? path : wav;
    QCOMPARE(error, QStringLiteral("The name is not valid UTF-8 and cannot be used:\n") +
                        QDir::toNativeSeparators(refused));
  }

  // An empty folder is still an image sequence: that reader's own failure.
  void emptyFolderIsSequenceFailure() {
    QString error;
    QVERIFY(!zwebm::openSource(at("empty"), 25, QString(), &error, nullptr));
    QVERIFY(!error.isEmpty());
    // The folder exists, so the failure has to come from the sequence reader and not from the
    // check for missing paths.
    QVERIFY(!error.startsWith(QStringLiteral("File not found")));
  }
};

// The readers need no window, so the test runs on a core application and works without a display.
QTEST_GUILESS_MAIN(TestOpenSource)
#include "tst_opensource.moc"
