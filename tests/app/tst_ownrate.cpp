// Video files whose pictures come at a constant rate convert at that rate,
// whatever the mean of their count over their length says: a clip cut
// without re-encoding, a 29.97 fps clip at a coarse time scale, and clips
// whose last picture is held far longer than the others (as phones and
// screen recorders end). Through the program's window-less modes, the rate
// is ffprobe's r_frame_rate of the source, every source picture is there,
// the last one is held to the source's end, and the sound runs to that end.

#include "tests/support/Mp4Boxes.h"
#include "tests/support/ProgramTest.h"
#include "tests/support/Tools.h"

#include <QFile>
#include <QtEndian>
#include <QtTest>

#include <cmath>

#ifndef ZWEBM_PROGRAM
#error "ZWEBM_PROGRAM must name the built program"
#endif

namespace {

// One ffprobe entry of the first stream of `kind` ("v" or "a") of `file`,
// with `options` (-count_frames) before it; empty when ffprobe fails.
QString probe(const QString& file, const QString& kind, const QString& entry,
              const QStringList& options = {}) {
  QByteArray out;
  QStringList args{QStringLiteral("-v"), QStringLiteral("error")};
  args << options
       << QStringList{QStringLiteral("-select_streams"),
                      kind + QStringLiteral(":0"),
                      QStringLiteral("-show_entries"),
                      QStringLiteral("stream=") + entry,
                      QStringLiteral("-of"),
                      QStringLiteral("csv=p=0"),
                      file};
  if (!ztest::run(QStringLiteral("ffprobe"), args, &out)) return {};
  return QString::fromUtf8(out).trimmed();
}

// The time of the last picture ffmpeg shows of `file` (edits applied),
// seconds from the first one; -1 on failure.
double lastPictureTime(const QString& file) {
  QByteArray out;
  if (!ztest::run(QStringLiteral("ffprobe"),
                  {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of",
                   "csv=p=0", file},
                  &out))
    return -1;
  double first = qInf(), last = -qInf();
  for (const QByteArray& line : out.split('\n')) {
    bool timed = false;
    const double t = line.split(',').value(0).trimmed().toDouble(&timed);
    if (!timed) continue;
    first = std::min(first, t);
    last = std::max(last, t);
  }
  return std::isfinite(last) ? last - first : -1;
}

// The seconds of sound ffmpeg decodes from `file` (mono, 48 kHz); -1 on failure.
double soundSeconds(const QString& file) {
  QByteArray out;
  if (!ztest::run(QStringLiteral("ffmpeg"),
                  {"-hide_banner", "-loglevel", "error", "-i", file, "-map", "0:a:0", "-ac", "1", "-ar",
                   "48000", "-f", "s16le", "-"},
                  &out))
    return -1;
  return double(out.size()) / 2 / 48000;
}

// Makes the last picture of an MP4's video track last `seconds`, as a muxer
// writes a held last picture: a sample-to-time entry of its own, and the
// track's, the movie's and the video edit's lengths grown to match. The
// boxes (version 0) must follow the media data, so that no chunk moves.
bool holdLastPicture(const QString& path, double seconds) {
  QByteArray d = ztest::fileBytes(path);
  QList<QPair<QByteArray, qsizetype>> list;
  ztest::mp4Boxes(d, 0, d.size(), list);
  qsizetype moov = -1, mvhd = -1, mdat = -1, stts = -1, tkhd = -1, mdhd = -1, elst = -1;
  QList<qsizetype> parents;  // the video's stts's containers
  qsizetype trak = -1, mdia = -1, minf = -1, stbl = -1, trakHead = -1, trakMedia = -1, trakEdit = -1;
  bool video = false;
  for (const auto& [type, at] : list) {
    if (type == "moov") moov = at;
    if (type == "mdat") mdat = at;
    if (type == "mvhd") mvhd = at;
    if (type == "trak") trak = at, video = false, trakEdit = -1;
    if (type == "tkhd") trakHead = at;
    if (type == "elst") trakEdit = at;
    if (type == "mdia") mdia = at;
    if (type == "mdhd") trakMedia = at;
    if (type == "hdlr") video = d.mid(at + 16, 4) == "vide";
    if (type == "minf") minf = at;
    if (type == "stbl") stbl = at;
    if (type == "stts" && video && stts < 0) {
      stts = at, tkhd = trakHead, mdhd = trakMedia, elst = trakEdit;
      parents = {moov, trak, mdia, minf, stbl, stts};
    }
  }
  if (stts < 0 || mvhd < 0 || tkhd < 0 || mdhd < 0 || mdat < 0 || mdat > moov) return false;
  if (d.at(mvhd + 8) != 0 || d.at(tkhd + 8) != 0 || d.at(mdhd + 8) != 0) return false;
  const quint32 entries = qFromBigEndian<quint32>(d.constData() + stts + 12);
  const qsizetype last = stts + 16 + qsizetype(entries - 1) * 8;
  const quint32 count = qFromBigEndian<quint32>(d.constData() + last);
  const quint32 delta = qFromBigEndian<quint32>(d.constData() + last + 4);
  const quint32 scale = qFromBigEndian<quint32>(d.constData() + mdhd + 20);
  const quint32 movieScale = qFromBigEndian<quint32>(d.constData() + mvhd + 20);
  if (entries == 0 || count < 2 || scale == 0 || movieScale == 0) return false;
  const quint32 held = quint32(std::lround(seconds * scale));
  const qint64 grown = qint64(held) - delta;
  const qint64 movieGrown = std::llround(double(grown) * movieScale / scale);
  auto add = [&](qsizetype at, qint64 by) {
    qToBigEndian<quint32>(quint32(qFromBigEndian<quint32>(d.constData() + at) + by), d.data() + at);
  };
  add(mdhd + 24, grown);
  add(tkhd + 28, movieGrown);
  const quint32 trackLength = qFromBigEndian<quint32>(d.constData() + tkhd + 28);
  if (qFromBigEndian<quint32>(d.constData() + mvhd + 24) < trackLength)
    qToBigEndian<quint32>(trackLength, d.data() + mvhd + 24);
  if (elst >= 0 && d.at(elst + 8) == 0) {
    const quint32 edits = qFromBigEndian<quint32>(d.constData() + elst + 12);
    for (quint32 i = 0; i < edits; ++i) {
      const qsizetype e = elst + 16 + qsizetype(i) * 12;
      if (qFromBigEndian<qint32>(d.constData() + e + 4) >= 0) add(e, movieGrown);
    }
  }
  // The last entry gives up one picture to an entry of its own.
  add(last, -1);
  add(stts + 12, 1);
  for (const qsizetype p : parents) add(p, 8);
  QByteArray entry(8, '\0');
  qToBigEndian<quint32>(1, entry.data());
  qToBigEndian<quint32>(held, entry.data() + 4);
  d.insert(last + 8, entry);
  return ztest::putFileBytes(path, d);
}

}  // namespace

class TestOwnRate : public ztest::ProgramTest {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(makeToolFolder());
    const QString lavfi = QStringLiteral("lavfi");
    // A 25 fps HEVC recording in Matroska with a key frame every second, and
    // three seconds of it from 2.0 s cut without re-encoding.
    QVERIFY(
        ztest::ffmpeg({"-f", lavfi, "-i", "testsrc2=size=160x120:rate=25:duration=6", "-f", lavfi, "-i",
                       "sine=frequency=440:sample_rate=48000:duration=6", "-c:v", "libx265", "-x265-params",
                       "log-level=error:keyint=25", "-c:a", "aac", media(QStringLiteral("rec.mkv"))}));
    QVERIFY(ztest::ffmpeg({"-ss", "2.0", "-i", media(QStringLiteral("rec.mkv")), "-t", "3", "-c", "copy",
                           media(QStringLiteral("cut.mp4"))}));
    // 29.97 fps stored at a time scale of 600 (steps of 20 and 21 units).
    QVERIFY(ztest::ffmpeg({"-f", lavfi, "-i", "testsrc2=size=160x120:rate=30000/1001:duration=2", "-f", lavfi,
                           "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264", "-bf",
                           "0", "-video_track_timescale", "600", "-c:a", "aac",
                           media(QStringLiteral("scale600.mp4"))}));
    // 150 pictures at 30 fps with 5.52 s of sound, the last picture then
    // held 0.53 s, and the clip from 1.0 s of it cut without re-encoding
    // (an edit list that starts at its 31st picture).
    const QString held = media(QStringLiteral("held.mp4"));
    QVERIFY(ztest::ffmpeg({"-f", lavfi, "-i", "testsrc2=size=160x120:rate=30:duration=5", "-f", lavfi, "-i",
                           "sine=frequency=440:sample_rate=48000:duration=5.52", "-c:v", "libx264", "-bf",
                           "0", "-c:a", "aac", held}));
    QVERIFY(holdLastPicture(held, 0.53));
    QVERIFY(ztest::ffmpeg({"-ss", "1.0", "-i", held, "-c", "copy", media(QStringLiteral("heldcut.mp4"))}));
  }

  void cleanupTestCase() { env_.reset(); }

  void ownRate_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("rate");  // ffprobe's r_frame_rate of the source
    QTest::addColumn<double>("held");   // how long the last picture lasts, seconds; 0: one period
    // The cut keeps pictures before it that lead to its first one, squeezes
    // the steps at it and loses two pictures reordered past its end: the
    // mean is 25.2 fps.
    QTest::newRow("HEVC cut by stream copy") << "cut.mp4"
                                             << "25/1" << 0.0;
    QTest::newRow("29.97 fps at time scale 600") << "scale600.mp4"
                                                 << "30000/1001" << 0.0;
    QTest::newRow("long last picture") << "held.mp4"
                                       << "30/1" << 0.53;
    QTest::newRow("long last picture behind an edit list") << "heldcut.mp4"
                                                           << "30/1" << 0.53;
  }

  void ownRate() {
    QFETCH(QString, source);
    QFETCH(QString, rate);
    QFETCH(double, held);
    const QString input = media(source);
    QCOMPARE(probe(input, QStringLiteral("v"), QStringLiteral("r_frame_rate")), rate);
    // The pictures ffmpeg shows (edits applied), and where the last one ends.
    const long long pictures =
        probe(input, QStringLiteral("v"), QStringLiteral("nb_read_frames"), {QStringLiteral("-count_frames")})
            .toLongLong();
    QVERIFY(pictures > 0);
    const QStringList parts = rate.split(QLatin1Char('/'));
    const double fps = parts.value(0).toDouble() / parts.value(1).toDouble();
    const double end = lastPictureTime(input) + std::max(held, 1 / fps);
    const long long frames = std::llround(end * fps);

    ztest::ProgramRun r = zwebm({QStringLiteral("--inspect"), input});
    QCOMPARE(r.code, 0);
    QString line;
    for (const QString& l : r.lines)
      if (l.startsWith(QStringLiteral("INFO "))) line = l;
    QCOMPARE(ztest::lineFields(line).value(QStringLiteral("fps")), rate);

    QFile::remove(output());
    r = zwebm({QStringLiteral("--convert"), input, output()});
    QCOMPARE(r.code, 0);
    line.clear();
    for (const QString& l : r.lines)
      if (l.startsWith(QStringLiteral("OK "))) line = l;
    const auto ok = ztest::lineFields(line);
    QVERIFY2(!ok.isEmpty(), qPrintable(r.lines.join('\n')));
    // Every picture at the source's own rate, none dropped and none repeated
    // but where pictures are missing, the last one held to its end.
    QCOMPARE(ok.value(QStringLiteral("frames")), QString::number(frames));
    QVERIFY2(std::fabs(ok.value(QStringLiteral("dur")).toDouble() - end) < 0.5 / fps + 0.001,
             qPrintable(line));
    QCOMPARE(probe(output(), QStringLiteral("v"), QStringLiteral("r_frame_rate")), rate);
    QCOMPARE(probe(output(), QStringLiteral("v"), QStringLiteral("nb_read_frames"),
                   {QStringLiteral("-count_frames")}),
             QString::number(frames));
    // The sound runs to the same end (within one Opus packet).
    const double sound = soundSeconds(output());
    QVERIFY2(std::fabs(sound - double(frames) / fps) < 0.021, qPrintable(QString::number(sound)));
  }
};

QTEST_GUILESS_MAIN(TestOwnRate)
#include "tst_ownrate.moc"
