// Video files show something other than their stored pictures: phones record
// upright clips as landscape pictures with a display matrix, and clips cut
// without re-encoding keep the pictures before the cut and say with an edit
// list which ones are shown. Through the program's window-less modes, the
// size, the frame count, the duration and the first picture of "--inspect"
// and "--convert" are those ffmpeg shows for the same file.

#include "tests/support/ProgramTest.h"
#include "tests/support/Tools.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstdint>
#include <cstring>

#ifndef ZWEBM_PROGRAM
#error "ZWEBM_PROGRAM must name the built program"
#endif

namespace {

// The first picture of `file` as grey bytes, decoded by ffmpeg with `options`
// before the input (-noautorotate) and `filter` after it (empty: none).
QByteArray firstPicture(const QString& file, const QStringList& options = {}, const QString& filter = {}) {
  QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error")};
  args << options << QStringLiteral("-i") << file;
  if (!filter.isEmpty()) args << QStringLiteral("-vf") << filter;
  args << QStringList{QStringLiteral("-frames:v"), QStringLiteral("1"),        QStringLiteral("-f"),
                      QStringLiteral("rawvideo"),  QStringLiteral("-pix_fmt"), QStringLiteral("gray"),
                      QStringLiteral("-")};
  QByteArray out;
  if (!ztest::run(QStringLiteral("ffmpeg"), args, &out)) return {};
  return out;
}

// The mean absolute difference of two grey pictures of the same size; -1
// when the sizes differ or either is empty.
double meanDifference(const QByteArray& a, const QByteArray& b) {
  if (a.isEmpty() || a.size() != b.size()) return -1;
  double sum = 0;
  for (qsizetype i = 0; i < a.size(); ++i) sum += std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i])));
  return sum / double(a.size());
}

// The pictures ffmpeg decodes from `file`, with its edit lists applied.
long long shownFrames(const QString& file) {
  QByteArray out;
  ztest::run(
      QStringLiteral("ffprobe"),
      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
       QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
       QStringLiteral("stream=nb_read_frames"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), file},
      &out);
  bool ok = false;
  const long long n = out.trimmed().toLongLong(&ok);
  return ok ? n : -1;
}

// Writes the display matrix (a, b, c, d in 16.16, the translation 0) into the
// first "tkhd" box of an MP4 file.
bool setTrackMatrix(const QString& file, int a, int b, int c, int d) {
  QByteArray bytes = ztest::fileBytes(file);
  const qsizetype at = bytes.indexOf("tkhd");
  if (at < 0 || at + 4 + 52 + 36 > bytes.size()) return false;
  const qsizetype matrix = at + 4 + (bytes[at + 4] == 1 ? 52 : 40);
  const int32_t values[9] = {a * 65536, b * 65536, 0, c * 65536, d * 65536, 0, 0, 0, 1 << 30};
  for (int i = 0; i < 9; ++i)
    for (int k = 0; k < 4; ++k) bytes[matrix + 4 * i + k] = char(uint32_t(values[i]) >> (24 - 8 * k));
  return ztest::putFileBytes(file, bytes);
}

// The line of `lines` that starts with `prefix`; empty when none does.
QString lineWith(const QStringList& lines, const QString& prefix) {
  for (const QString& line : lines)
    if (line.startsWith(prefix)) return line;
  return {};
}

// The big-endian number of `size` bytes at `at`.
quint64 readBig(const QByteArray& b, qsizetype at, int size) {
  quint64 v = 0;
  for (int i = 0; i < size; ++i) v = (v << 8) | uint8_t(b[at + i]);
  return v;
}
QByteArray big(quint64 v, int size) {
  QByteArray out(size, 0);
  for (int i = 0; i < size; ++i) out[i] = char(v >> (8 * (size - 1 - i)));
  return out;
}

// One edit of an edit list, in seconds: the span it shows and where it
// starts in the media, counted from where the track's own list starts it
// now (the decoder's delay, the sound's priming); a media time of -1 is an
// empty edit. `raw`, when not 0, is written as the media time as it is.
struct Edit {
  double duration = 0;
  double media = 0;
  quint64 raw = 0;
};

// The boxes inside [from, to) of an MP4 as (offset, size, type).
struct Box {
  qsizetype at = 0;
  qsizetype size = 0;
  QByteArray type;
};
QList<Box> children(const QByteArray& b, qsizetype from, qsizetype to) {
  QList<Box> out;
  while (from + 8 <= to) {
    const auto size = qsizetype(readBig(b, from, 4));
    if (size < 8 || from + size > to) break;
    out.append({from, size, b.mid(from + 4, 4)});
    from += size;
  }
  return out;
}
const Box* firstOf(const QList<Box>& boxes, const char* type) {
  for (const Box& box : boxes)
    if (box.type == type) return &box;
  return nullptr;
}

// Gives the `track`-th track (file order) of an MP4 whose index comes after
// its media the edit list `edits` (version 0 or 1 entries), written with
// ffmpeg's time scales; the boxes around it grow or shrink with it.
bool setEditList(const QString& file, int track, const QList<Edit>& edits, int version = 0) {
  QByteArray b = ztest::fileBytes(file);
  const QList<Box> top = children(b, 0, b.size());
  const Box* moov = firstOf(top, "moov");
  if (!moov || moov != &top.last()) return false;
  const QList<Box> inMoov = children(b, moov->at + 8, moov->at + moov->size);
  const Box* mvhd = firstOf(inMoov, "mvhd");
  QList<Box> traks;
  for (const Box& box : inMoov)
    if (box.type == "trak") traks.append(box);
  if (!mvhd || track >= traks.size()) return false;
  const double movieScale = double(readBig(b, mvhd->at + 20, 4));
  const Box trak = traks[track];
  const QList<Box> inTrak = children(b, trak.at + 8, trak.at + trak.size);
  const Box* mdia = firstOf(inTrak, "mdia");
  const Box* tkhd = firstOf(inTrak, "tkhd");
  const Box* edts = firstOf(inTrak, "edts");
  if (!mdia || !tkhd) return false;
  const QList<Box> inMdia = children(b, mdia->at + 8, mdia->at + mdia->size);
  const Box* mdhd = firstOf(inMdia, "mdhd");
  if (!mdhd || b[mdhd->at + 8] != 0) return false;
  const double mediaScale = double(readBig(b, mdhd->at + 20, 4));
  // Where the list starts the track's media now (version 0, as ffmpeg writes).
  double shift = 0;
  if (edts) {
    const QList<Box> inEdts = children(b, edts->at + 8, edts->at + edts->size);
    const Box* elst = firstOf(inEdts, "elst");
    if (elst && b[elst->at + 8] == 0 && readBig(b, elst->at + 12, 4) > 0) {
      const auto media = qint32(readBig(b, elst->at + 20, 4));
      if (media >= 0) shift = media / mediaScale;
    }
  }
  QByteArray list = QByteArray(1, char(version)) + QByteArray(3, 0) + big(quint64(edits.size()), 4);
  const int width = version == 1 ? 8 : 4;
  for (const Edit& e : edits) {
    const quint64 media = e.raw         ? e.raw
                          : e.media < 0 ? ~quint64(0)
                                        : quint64(std::llround((e.media + shift) * mediaScale));
    list += big(quint64(std::llround(e.duration * movieScale)), width) + big(media, width) + big(0x10000, 4);
  }
  const QByteArray elst = big(quint64(8 + list.size()), 4) + "elst" + list;
  const QByteArray box = big(quint64(8 + elst.size()), 4) + "edts" + elst;
  const qsizetype at = edts ? edts->at : tkhd->at + tkhd->size;
  const qsizetype old = edts ? edts->size : 0;
  const qsizetype delta = box.size() - old;
  b.replace(at, old, box);
  b.replace(trak.at, 4, big(quint64(trak.size + delta), 4));
  b.replace(moov->at, 4, big(quint64(moov->size + delta), 4));
  return ztest::putFileBytes(file, b);
}

// The mean grey of picture `index` of `file`, as ffmpeg decodes it; -1 when
// there is none.
double meanGrey(const QString& file, int index) {
  QByteArray out;
  const QStringList args{QStringLiteral("-hide_banner"),
                         QStringLiteral("-loglevel"),
                         QStringLiteral("error"),
                         QStringLiteral("-i"),
                         file,
                         QStringLiteral("-vf"),
                         QStringLiteral("select=eq(n\\,%1)").arg(index),
                         QStringLiteral("-frames:v"),
                         QStringLiteral("1"),
                         QStringLiteral("-f"),
                         QStringLiteral("rawvideo"),
                         QStringLiteral("-pix_fmt"),
                         QStringLiteral("gray"),
                         QStringLiteral("-")};
  if (!ztest::run(QStringLiteral("ffmpeg"), args, &out) || out.isEmpty()) return -1;
  double sum = 0;
  for (char c : out) sum += uint8_t(c);
  return sum / double(out.size());
}

// The total of the last progress line.
QString progressTotal(const QStringList& lines) {
  QString total;
  for (const QString& line : lines)
    if (line.startsWith(QStringLiteral("progress "))) total = line.section(QLatin1Char('/'), 1);
  return total;
}

}  // namespace

// Pictures of a result, each with the picture of the source it shows.
using Shows = QList<QPair<int, int>>;

Q_DECLARE_METATYPE(QList<Edit>)

class TestShownPicture : public ztest::ProgramTest {
  Q_OBJECT

  // Runs "--inspect" on `input` and checks that it counts and decodes
  // `frames` pictures and that its sound starts `beep` seconds (within
  // `slack`) into them; `info` receives the INFO line's fields.
  void inspect(const QString& input, long long frames, double beep, double slack,
               QHash<QString, QString>& info) const {
    const ztest::ProgramRun r = zwebm({QStringLiteral("--inspect"), input});
    QVERIFY2(r.code == 0, qPrintable(r.lines.join('\n')));
    info = ztest::lineFields(lineWith(r.lines, QStringLiteral("INFO ")));
    QCOMPARE(info.value(QStringLiteral("frames")), QString::number(frames));
    const auto video = ztest::lineFields(lineWith(r.lines, QStringLiteral("VIDEO ")));
    QCOMPARE(video.value(QStringLiteral("decoded")), QString::number(frames));
    // The sound keeps its place against the pictures.
    const auto audio = ztest::lineFields(lineWith(r.lines, QStringLiteral("AUDIO ")));
    const double onset = audio.value(QStringLiteral("onset")).toDouble();
    QVERIFY2(std::fabs(onset - beep) < slack, qPrintable(r.lines.join('\n')));
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(makeToolFolder());
    const QString lavfi = QStringLiteral("lavfi");
    // A landscape clip whose picture has no symmetry, and copies of it that
    // are shown turned or mirrored.
    QVERIFY(ztest::ffmpeg({"-f", lavfi, "-i", "testsrc2=size=320x240:rate=30:duration=1", "-c:v", "libx264",
                           "-pix_fmt", "yuv420p", media(QStringLiteral("land.mp4"))}));
    for (const char* angle : {"90", "180", "270"})
      QVERIFY(ztest::ffmpeg({"-i", media(QStringLiteral("land.mp4")), "-c", "copy", "-metadata:s:v:0",
                             QStringLiteral("rotate=") + QLatin1String(angle),
                             media(QStringLiteral("rot%1.mp4").arg(QLatin1String(angle)))}));
    for (const char* name : {"hflip", "vflip"}) {
      const QString file = media(QLatin1String(name) + QStringLiteral(".mp4"));
      QVERIFY(QFile::copy(media(QStringLiteral("land.mp4")), file));
      QVERIFY(name == QLatin1String("hflip") ? setTrackMatrix(file, -1, 0, 0, 1)
                                             : setTrackMatrix(file, 1, 0, 0, -1));
    }

    // Six seconds whose every picture has its own brightness, with B-frames
    // (an edit that removes the decoder's delay) and a beep at 2.0 s, and
    // the three seconds from 1.3 s cut out of it without re-encoding: the
    // pictures from the key frame at 0 s on are kept, the edit shows 1.3 s on.
    QVERIFY(ztest::ffmpeg({"-f", lavfi, "-i",
                           "color=c=black:size=160x120:rate=30:duration=6,format=gray,"
                           "geq=lum='16+mod(3*N\\,220)',format=yuv420p",
                           "-f", lavfi, "-i",
                           "sine=frequency=440:sample_rate=48000:duration=6,"
                           "volume=enable='lt(t\\,2)':volume=0,volume=6",
                           "-c:v", "libx264", "-c:a", "aac", media(QStringLiteral("long6.mp4"))}));
    QVERIFY(ztest::ffmpeg({"-ss", "1.3", "-i", media(QStringLiteral("long6.mp4")), "-t", "3", "-c", "copy",
                           media(QStringLiteral("trim.mp4"))}));
    // The same at 25 fps with the beep at 1.5 s, cut so that its edit shows
    // 34.5 frame periods.
    QVERIFY(ztest::ffmpeg({"-f", lavfi, "-i",
                           "color=c=black:size=160x120:rate=25:duration=6,format=gray,"
                           "geq=lum='16+mod(3*N\\,220)',format=yuv420p",
                           "-f", lavfi, "-i",
                           "sine=frequency=440:sample_rate=48000:duration=6,"
                           "volume=enable='lt(t\\,1.5)':volume=0,volume=6",
                           "-c:v", "libx264", "-bf", "2", "-c:a", "aac",
                           media(QStringLiteral("long6at25.mp4"))}));
    QVERIFY(ztest::ffmpeg({"-ss", "0.7", "-i", media(QStringLiteral("long6at25.mp4")), "-t", "1.3", "-c",
                           "copy", media(QStringLiteral("trim25.mp4"))}));
  }

  void cleanupTestCase() { env_.reset(); }

  void turned_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("size");
    // How ffmpeg shows the file: its own turn by the matrix, or (mirrors,
    // which this ffmpeg takes for half turns) the mirror as a filter.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("filter");
    QTest::newRow("no matrix") << "land.mp4"
                               << "320x240" << QStringList() << QString();
    QTest::newRow("90") << "rot90.mp4"
                        << "240x320" << QStringList() << QString();
    QTest::newRow("180") << "rot180.mp4"
                         << "320x240" << QStringList() << QString();
    QTest::newRow("270") << "rot270.mp4"
                         << "240x320" << QStringList() << QString();
    QTest::newRow("mirrored") << "hflip.mp4"
                              << "320x240" << QStringList{"-noautorotate"} << "hflip";
    QTest::newRow("upside down mirrored") << "vflip.mp4"
                                          << "320x240" << QStringList{"-noautorotate"} << "vflip";
  }

  void turned() {
    QFETCH(QString, source);
    QFETCH(QString, size);
    QFETCH(QStringList, options);
    QFETCH(QString, filter);
    const QString input = media(source);

    ztest::ProgramRun r = zwebm({QStringLiteral("--inspect"), input});
    QCOMPARE(r.code, 0);
    const QString info = lineWith(r.lines, QStringLiteral("INFO "));
    QCOMPARE(ztest::lineFields(info).value(QStringLiteral("size")), size);
    QCOMPARE(ztest::lineFields(info).value(QStringLiteral("frames")), QStringLiteral("30"));

    QFile::remove(output());
    r = zwebm({QStringLiteral("--convert"), input, output()});
    QCOMPARE(r.code, 0);
    QVERIFY2(lineWith(r.lines, QStringLiteral("OK frames=30 ")).size() > 0, qPrintable(r.lines.join('\n')));
    const QByteArray shown = firstPicture(input, options, filter);
    const QByteArray converted = firstPicture(output());
    QCOMPARE(converted.size(), qsizetype(320 * 240));
    const double difference = meanDifference(converted, shown);
    QVERIFY2(difference >= 0 && difference < 6, qPrintable(QString::number(difference)));

    // The preview shows the same picture size, and seeks in it.
    r = zwebm({QStringLiteral("--preview-test"), input});
    QCOMPARE(r.code, 0);
    QVERIFY2(lineWith(r.lines, QStringLiteral("t=0.50 ")).endsWith(QStringLiteral(" Bild ") + size),
             qPrintable(r.lines.join('\n')));
  }

  void edited_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<double>("beep");  // where the sound starts on the shown time line, seconds
    QTest::addColumn<int>("fps");
    // The length the source states, seconds; -1: its pictures' length.
    QTest::addColumn<double>("stated");
    QTest::newRow("plain") << "long6.mp4" << 2.0 << 30 << -1.0;
    QTest::newRow("cut without re-encoding") << "trim.mp4" << 0.7 << 30 << -1.0;
    QTest::newRow("cut at 34.5 frames") << "trim25.mp4" << 0.8 << 25 << 1.38;
  }

  void edited() {
    QFETCH(QString, source);
    QFETCH(double, beep);
    QFETCH(int, fps);
    QFETCH(double, stated);
    const QString input = media(source);
    const long long frames = shownFrames(input);
    QVERIFY(frames > 0);
    const QString duration = QString::number(double(frames) / fps, 'f', 3);

    QHash<QString, QString> info;
    inspect(input, frames, beep, 0.025, info);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(info.value(QStringLiteral("dur")), stated < 0 ? duration : QString::number(stated, 'f', 3));

    QFile::remove(output());
    ztest::ProgramRun r = zwebm({QStringLiteral("--convert"), input, output()});
    QCOMPARE(r.code, 0);
    const auto ok = ztest::lineFields(lineWith(r.lines, QStringLiteral("OK ")));
    QCOMPARE(ok.value(QStringLiteral("frames")), QString::number(frames));
    QCOMPARE(ok.value(QStringLiteral("dur")), duration);
    QCOMPARE(progressTotal(r.lines), QString::number(frames));
    // Neighbouring pictures differ by 3 in brightness.
    const double difference = meanDifference(firstPicture(output()), firstPicture(input));
    QVERIFY2(difference >= 0 && difference < 1.5, qPrintable(QString::number(difference)));
  }

  // The edit lists of a file read once for its pictures and its sound, by
  // its container whatever its name: several spans shown in turn, values
  // no track can hold not followed at all.
  void editLists_data() {
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QList<Edit>>("video");  // empty: the file's own
    QTest::addColumn<QList<Edit>>("sound");
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("frames");
    QTest::addColumn<double>("beep");
    // Pictures of the result and the pictures of the source they show.
    QTest::addColumn<Shows>("shows");
    const QList<Edit> own;
    const QList<Edit> soundFrom15{{4.5, 1.5}};
    const Shows first{{0, 0}, {179, 179}};
    // The pictures lie two frames into the video's media (the decoder's
    // delay), the sound 1024 samples into its own (the encoder's priming):
    // a list that is not followed leaves that much where it is.
    const double delay = 2.0 / 30, priming = 1024.0 / 48000;
    for (const char* suffix : {"mp4", "qt", "3g2", "m4a"})
      QTest::newRow(qPrintable(QStringLiteral("sound cut 1.5 s in, .") + QLatin1String(suffix)))
          << QString::fromLatin1(suffix) << own << soundFrom15 << 0 << 180 << 0.5 << first;
    QTest::newRow("video edit at media time 2^62") << "mp4" << QList<Edit>{{6.0, 0, quint64(1) << 62}}
                                                   << soundFrom15 << 1 << 180 << 0.5 - delay << first;
    QTest::newRow("video edit at media time 2^63 - 1")
        << "mp4" << QList<Edit>{{6.0, 0, ~quint64(0) >> 1}} << own << 1 << 180 << 2.0 - delay << first;
    QTest::newRow("sound edit at media time 2^62")
        << "mp4" << own << QList<Edit>{{6.0, 0, quint64(1) << 62}} << 1 << 180 << 2.0 + priming << first;
    const QList<Edit> twoSpans{{2.0, 0}, {2.0, 4.0}};
    const Shows spans{{0, 0}, {59, 59}, {60, 120}, {119, 179}};
    QTest::newRow("two spans of the video") << "mp4" << twoSpans << own << 0 << 120 << 2.0 << spans;
    QTest::newRow("two spans of video and sound")
        << "mov" << twoSpans << QList<Edit>{{1.0, 0}, {3.0, 3.0}} << 0 << 120 << 1.0 << spans;
  }

  void editLists() {
    QFETCH(QString, suffix);
    QFETCH(QList<Edit>, video);
    QFETCH(QList<Edit>, sound);
    QFETCH(int, version);
    QFETCH(int, frames);
    QFETCH(double, beep);
    QFETCH(Shows, shows);
    const QString input = media(QStringLiteral("edited.") + suffix);
    QFile::remove(input);
    QVERIFY(QFile::copy(media(QStringLiteral("long6.mp4")), input));
    if (!video.isEmpty()) QVERIFY(setEditList(input, 0, video, version));
    if (!sound.isEmpty()) QVERIFY(setEditList(input, 1, sound, version));

    QHash<QString, QString> info;
    inspect(input, frames, beep, 0.03, info);
    if (QTest::currentTestFailed()) return;
    const double shift = info.value(QStringLiteral("avShiftMs")).toDouble();
    QVERIFY2(std::fabs(shift) < 10000, qPrintable(info.value(QStringLiteral("avShiftMs"))));

    QFile::remove(output());
    ztest::ProgramRun r = zwebm({QStringLiteral("--convert"), input, output()});
    QVERIFY2(r.code == 0, qPrintable(r.lines.join('\n')));
    const auto ok = ztest::lineFields(lineWith(r.lines, QStringLiteral("OK ")));
    QCOMPARE(ok.value(QStringLiteral("frames")), QString::number(frames));
    QCOMPARE(ok.value(QStringLiteral("audio")), QStringLiteral("1"));
    QCOMPARE(progressTotal(r.lines), QString::number(frames));
    // Every picture of the source has its own brightness: 16 + 3n, modulo 220.
    for (const auto& [picture, of] : shows) {
      const double grey = meanGrey(output(), picture);
      const double want = 16 + (3 * of) % 220;
      QVERIFY2(std::fabs(grey - want) < 2.5, qPrintable(QStringLiteral("picture %1: %2, want %3 (source %4)")
                                                            .arg(picture)
                                                            .arg(grey)
                                                            .arg(want)
                                                            .arg(of)));
    }
  }
};

QTEST_GUILESS_MAIN(TestShownPicture)
#include "tst_shownpicture.moc"
