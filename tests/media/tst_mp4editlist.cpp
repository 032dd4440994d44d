// The MP4/MOV edit-list walk on hand-made boxes: empty edits, media times,
// both box versions, several spans, values no track can hold, and damaged or
// oversized boxes that end the walk early.

#include "toolkit/media/Mp4EditList.h"
#include "toolkit/media/Mp4Index.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace ztool;

namespace {

// Box fields are big-endian, so the shift runs 24, 16, 8, 0: 1000 becomes 00 00 03 E8.
QByteArray be32(quint32 v) {
  QByteArray b(4, 0);
  for (int i = 0; i < 4; ++i) b[i] = char((v >> (24 - 8 * i)) & 0xFF);
  return b;
}
// High word first. The second cast keeps just the low 32 bits, so a media time of -1 comes out as
// eight FF bytes.
QByteArray be64(quint64 v) { return be32(quint32(v >> 32)) + be32(quint32(v)); }
// The size field counts its own 8 header bytes, so an empty payload gives size 8. Four bytes of
// the type are copied without the terminator.
QByteArray box(const char* type, const QByteArray& payload) {
  return be32(quint32(8 + payload.size())) + QByteArray(type, 4) + payload;
}
QByteArray fullHeader(int version) { return QByteArray(1, char(version)) + QByteArray(3, 0); }
// mvhd/mdhd with the time scale at offset 12 (version 0) or 20 (version 1).
QByteArray scaleBox(const char* type, quint32 scale, int version = 0) {
  QByteArray p = fullHeader(version);
  // Two time stamps stand between the header and the time scale, 4 bytes wide in version 0 and 8
  // bytes wide in version 1.
  p += version == 1 ? QByteArray(16, 0) : QByteArray(8, 0);
  p += be32(scale);
  // Zeros for the remaining fields. In a version 0 box the first four of them are the duration,
  // which trak() fills in afterwards.
  p += QByteArray(80, 0);
  return box(type, p);
}
QByteArray hdlr(const char* handler) {
  // The handler type lands at payload offset 8. The 13 zeros after it are 12 reserved bytes and
  // the terminator of an empty name.
  return box("hdlr", fullHeader(0) + be32(0) + QByteArray(handler, 4) + QByteArray(13, 0));
}
// One edit-list entry. The duration counts in the movie's time scale (1000 here, so milliseconds),
// the media time in the track's own; a media time of -1 marks an empty edit.
struct E {
  qint64 duration;
  qint64 mediaTime;
  quint32 rate = 0x00010000;  // media rate 1.0
};
// The count argument lets a row state more entries than it writes; -1 states the true number.
// Version 1 widens duration and media time to 8 bytes, while the rate keeps 4 in both versions.
QByteArray elst(const QVector<E>& entries, int version = 0, qint64 count = -1) {
  QByteArray p = fullHeader(version) + be32(quint32(count >= 0 ? count : entries.size()));
  for (const E& e : entries)
    p += (version == 1 ? be64(quint64(e.duration)) + be64(quint64(e.mediaTime))
                       : be32(quint32(e.duration)) + be32(quint32(e.mediaTime))) +
         be32(e.rate);
  return box("elst", p);
}
// An empty edts adds no bytes, which makes a track without an edit list. The edits stand before
// the media box, so the media time scale they need comes later in the track.
QByteArray trak(const char* handler, quint32 scale, const QByteArray& edts, quint32 id = 0,
                quint32 length = 0) {
  // The track ID sits at payload offset 12, after the version and flags (4) and two time stamps
  // (8).
  const QByteArray tkhd = fullHeader(0) + QByteArray(8, 0) + be32(id) + QByteArray(68, 0);
  QByteArray mdhd = scaleBox("mdhd", scale);
  // 8 bytes of box header, then version and flags (4), time stamps (8) and scale (4) lead to the
  // duration. Four bytes replace four, so the box size stays right.
  mdhd.replace(8 + 16, 4, be32(length));  // the duration after the time scale
  return box("trak", box("tkhd", tkhd) + edts + box("mdia", mdhd + hdlr(handler)));
}
// The starts of a file's tracks as the video-file source takes them: the
// first video track's, the first sound track's and every sound track's.
struct Starts {
  // The zeros stay when the file has no such track, which is what rows without sound or video
  // expect.
  double video = 0;
  double firstAudio = 0;
  std::vector<double> audio;
};
Starts startsOf(const QString& path) {
  const auto index = readMp4Index(path);
  Starts out;
  // Separate flags mark the first usable track, because 0 is a valid start and could not tell
  // "found" from "not found".
  bool video = false, audio = false;
  for (const Mp4Track& t : index->tracks) {
    const TimeLine line = trackTimeLine(*index, t);
    if (t.handler == mp4Type("soun")) {
      // A sound track is listed even when its media time scale is 0; only the choice of the first
      // one skips it.
      out.audio.push_back(line.start);
      if (!audio && t.mediaScale != 0) out.firstAudio = line.start;
      audio = audio || t.mediaScale != 0;
    } else if (t.handler == mp4Type("vide") && !video && t.mediaScale != 0) {
      out.video = line.start;
      video = true;
    }
  }
  return out;
}

QByteArray movie(const QByteArray& moovPayload) {
  // The brand holds zero bytes, so its length is given outright. The "mdat" box makes the walk
  // step over a box before it meets "moov", and "moov" comes last, which the size 0 row below
  // relies on.
  return box("ftyp", QByteArray("isom\0\0\0\0", 8)) + box("mdat", QByteArray(64, 1)) +
         box("moov", moovPayload);
}

}  // namespace

class TestMp4EditList : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString path(const QString& name) const { return dir_.filePath(name); }

 private Q_SLOTS:
  // When this fails, Qt Test skips the test functions, so none of them runs without a folder to
  // write to.
  void initTestCase() { QVERIFY(dir_.isValid()); }

  void editLists_data() {
    // The starts are in seconds. audioStarts has one entry per sound track, in file order.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<double>("videoStart");
    QTest::addColumn<double>("audioStart");
    QTest::addColumn<QVector<double>>("audioStarts");
    const QByteArray mvhd = scaleBox("mvhd", 1000);
    // 1000 units of nothing at 1000 per second, then media from 0: the track starts at 1.0 s.
    const QByteArray vEmpty1s = box("edts", elst({{1000, -1}, {2000, 0}}));
    // Showing begins at sample 1024, so media time 0 lies before the movie's start: -1024 / 48000,
    // about -0.0213 s.
    const QByteArray aPriming = box("edts", elst({{2000, 1024}}));
    QTest::newRow("no edit lists") << movie(mvhd + trak("vide", 12800, {}) + trak("soun", 48000, {})) << 0.0
                                   << 0.0 << QVector<double>{0.0};
    QTest::newRow("empty edit of 1 s before the video")
        << movie(mvhd + trak("vide", 12800, vEmpty1s) + trak("soun", 48000, {})) << 1.0 << 0.0
        << QVector<double>{0.0};
    QTest::newRow("AAC priming of 1024 at 48 kHz")
        << movie(mvhd + trak("vide", 12800, {}) + trak("soun", 48000, aPriming)) << 0.0 << -1024.0 / 48000
        << QVector<double>{-1024.0 / 48000};
    // The empty edit gives +1 s and the skipped media 512 / 12800 = 0.04 s, so the start is 0.96
    // s.
    QTest::newRow("64-bit edit list")
        << movie(mvhd + trak("vide", 12800, box("edts", elst({{1000, -1}, {5, 512}}, 1))))
        << 1.0 - 512.0 / 12800 << 0.0 << QVector<double>{};
    // Both "elst" boxes lie in one "edts": 500 + 500 units of empty edit make 1 s, and the last
    // edit begins at media time 0, so it shifts nothing.
    QTest::newRow("two edit lists add up")
        << movie(mvhd + trak("vide", 12800, box("edts", elst({{500, -1}}) + elst({{500, -1}, {9, 0}}))))
        << 1.0 << 0.0 << QVector<double>{};
    // One entry is present where a million are stated. It must still count, and reading has to
    // stop at the end of the box.
    QTest::newRow("count beyond the entries")
        << movie(mvhd + trak("soun", 48000, box("edts", elst({{2000, 1024}}, 0, 1000000)))) << 0.0
        << -1024.0 / 48000 << QVector<double>{-1024.0 / 48000};
    // The scale now lies at offset 20. A reader that looked at offset 12 would find 0 there.
    QTest::newRow("version 1 time scales") << movie(scaleBox("mvhd", 1000, 1) + trak("vide", 12800, vEmpty1s))
                                           << 1.0 << 0.0 << QVector<double>{};
    // With a scale of 0 the media time cannot be turned into seconds, so the first track reports
    // 0.0 and the second one supplies audioStart.
    QTest::newRow("sound track without media time scale")
        << movie(mvhd + trak("soun", 0, aPriming) + trak("soun", 48000, aPriming)) << 0.0 << -1024.0 / 48000
        << QVector<double>{0.0, -1024.0 / 48000};
    {
      // A child that claims more than its parent holds ends that parent's walk;
      // the handler read before it still counts, the edits after it do not.
      QByteArray t = box("mdia", scaleBox("mdhd", 48000) + hdlr("soun"));
      // The entry inside is well formed and would give -1024 / 48000 if it were followed; the
      // expected 0.0 shows that it is not.
      t += be32(0x7FFFFFF0) + QByteArray("edts", 4) + elst({{2000, 1024}});
      QTest::newRow("child larger than its parent")
          << movie(mvhd + box("trak", t)) << 0.0 << 0.0 << QVector<double>{0.0};
    }
    {
      QByteArray moov = mvhd + trak("soun", 48000, aPriming);
      // A walk that trusted this size would land in the middle of the header. The sound track
      // before it is kept, and the video track after it keeps the default 0.0 instead of 1.0.
      moov += be32(4) + QByteArray("free", 4);  // smaller than its own header
      moov += trak("vide", 12800, vEmpty1s);
      QTest::newRow("size smaller than the header")
          << movie(moov) << 0.0 << -1024.0 / 48000 << QVector<double>{-1024.0 / 48000};
    }
    {
      // The last child may run to the end of its parent (size 0).
      QByteArray last = trak("vide", 12800, vEmpty1s);
      // The first four bytes of a box are its size; the type behind them stays.
      last.replace(0, 4, be32(0));
      QTest::newRow("size 0 runs to the parent's end")
          << movie(mvhd + last) << 1.0 << 0.0 << QVector<double>{};
    }
    {
      // Size 1 means that a 64-bit size follows the type. It counts the 16 header bytes too, so
      // "moov" begins at offset 48.
      QByteArray big = be32(1) + QByteArray("mdat", 4) + be64(16 + 32) + QByteArray(32, 0);
      QTest::newRow("64-bit box size before moov")
          << big + box("moov", mvhd + trak("vide", 12800, vEmpty1s)) << 1.0 << 0.0 << QVector<double>{};
    }
    {
      // This is 2^64 - 16. Added to the 16 header bytes it would wrap to 0, so the end has to be
      // checked without that sum. The intact "moov" behind it must stay unread.
      QByteArray wrap = be32(1) + QByteArray("mdat", 4) + be64(0xFFFFFFFFFFFFFFF0ull);
      QTest::newRow("64-bit size that would wrap")
          << wrap + box("moov", mvhd + trak("vide", 12800, vEmpty1s)) << 0.0 << 0.0 << QVector<double>{};
    }
    {
      // The last box of the file may run to its end (size 0), the "moov" too;
      // a box after such a box lies inside it.
      const QByteArray moov = mvhd + trak("vide", 12800, vEmpty1s) + trak("soun", 48000, aPriming);
      const QByteArray sized = movie(moov);
      QByteArray unsized = sized;
      // "moov" is the last box, so its size field lies 8 bytes before its payload. The two rows
      // that follow expect the same starts from both forms.
      unsized.replace(sized.size() - moov.size() - 8, 4, be32(0));
      QTest::newRow("moov of size 0 at the end, as the sized one")
          << unsized << 1.0 << -1024.0 / 48000 << QVector<double>{-1024.0 / 48000};
      QTest::newRow("moov of its own size at the end")
          << sized << 1.0 << -1024.0 / 48000 << QVector<double>{-1024.0 / 48000};
      QByteArray zero = be32(0) + QByteArray("free", 4) + QByteArray(8, 0);
      QTest::newRow("size 0 at the top runs to the end of the file")
          << zero + box("moov", mvhd + trak("vide", 12800, vEmpty1s)) << 0.0 << 0.0 << QVector<double>{};
    }
    {
      QByteArray cut = box("moov", mvhd + trak("vide", 12800, vEmpty1s));
      // The ten bytes come off the zeros at the end of the handler box, so the edit list is still
      // whole. The start is 0.0 all the same, because the box claims more than the file holds.
      cut.chop(10);
      QTest::newRow("moov cut short") << cut << 0.0 << 0.0 << QVector<double>{};
    }
    QTest::newRow("not an MP4") << QByteArray("just some text, nothing else") << 0.0 << 0.0
                                << QVector<double>{};
  }
  void editLists() {
    QFETCH(QByteArray, file);
    QFETCH(double, videoStart);
    QFETCH(double, audioStart);
    QFETCH(QVector<double>, audioStarts);
    const QString p = path(QStringLiteral("boxes.mp4"));
    QFile f(p);
    // The rows share one file name; truncating keeps the tail of a longer earlier row out of a
    // shorter one.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(file);
    f.close();
    const Starts s = startsOf(p);
    // The starts come from divisions, so they are compared with a tolerance far below one sample
    // at 48 kHz (about 2e-5 s).
    QVERIFY2(std::abs(s.video - videoStart) < 1e-9, qPrintable(QString::number(s.video)));
    QVERIFY2(std::abs(s.firstAudio - audioStart) < 1e-9, qPrintable(QString::number(s.firstAudio)));
    // The count is checked first, since the loop below indexes the result by the expected length.
    QCOMPARE(int(s.audio.size()), audioStarts.size());
    for (int i = 0; i < audioStarts.size(); ++i)
      QVERIFY(std::abs(s.audio[size_t(i)] - audioStarts[i]) < 1e-9);
  }

  // The spans of a track's media that its edit list shows, by track ID.
  void editSpans_data() {
    QTest::addColumn<QByteArray>("edts");
    // The file written by editSpans() has two tracks: 7 is the video with the row's edit list, 8 a
    // sound track without one.
    QTest::addColumn<quint32>("id");
    QTest::addColumn<bool>("found");
    // Per span: media start, media length (-1: to the end of the media) and
    // where it is shown, counted from the first span (media time scale 12800).
    QTest::addColumn<QVector<qint64>>("spans");
    const auto edits = [](const QVector<E>& entries, int version = 0) {
      return box("edts", elst(entries, version));
    };
    const QVector<qint64> none;
    // 3000 units at 1000 per second are 3 s, or 38400 at 12800 per second.
    QTest::newRow("one span") << edits({{3000, 16000}}) << 7u << true << QVector<qint64>{16000, 38400, 0};
    // The leading empty edit delays the whole track, not the span's place after the first span, so
    // shownAt stays 0.
    QTest::newRow("empty edit, then a span")
        << edits({{500, -1}, {3000, 16000}}) << 7u << true << QVector<qint64>{16000, 38400, 0};
    QTest::newRow("duration 0: to the end")
        << edits({{0, 1024}}) << 7u << true << QVector<qint64>{1024, -1, 0};
    // The first span fills 1 s, or 12800 units, so the second is shown at 12800 though its media
    // starts at 25600.
    QTest::newRow("two spans") << edits({{1000, 0}, {1000, 25600}}) << 7u << true
                               << QVector<qint64>{0, 12800, 0, 25600, 12800, 12800};
    // The gap of 500 units is 6400 in the media scale: 12800 + 6400 = 19200.
    QTest::newRow("two spans with an empty edit between")
        << edits({{1000, 0}, {500, -1}, {1000, 25600}}) << 7u << true
        << QVector<qint64>{0, 12800, 0, 25600, 12800, 19200};
    QTest::newRow("a span before the one before") << edits({{1000, 25600}, {1000, 0}}) << 7u << false << none;
    // The first span covers media 0 to 12800 and the second starts at 6400, inside it.
    QTest::newRow("overlapping spans") << edits({{1000, 0}, {1000, 6400}}) << 7u << false << none;
    // A span that runs to the end of the media leaves no room for another.
    QTest::newRow("to the end, then another span") << edits({{0, 0}, {1000, 25600}}) << 7u << false << none;
    // The rate is 16.16 fixed point, so this is 2.0.
    QTest::newRow("another speed") << edits({{3000, 16000, 0x00020000}}) << 7u << false << none;
    QTest::newRow("only an empty edit") << edits({{1000, -1}}) << 7u << false << none;
    QTest::newRow("no edit list") << QByteArray() << 7u << false << none;
    // Track 8 has no edits of its own and must not be given those of track 7.
    QTest::newRow("another track") << edits({{3000, 16000}}) << 8u << false << none;
    QTest::newRow("media time 2^62") << edits({{3000, qint64(1) << 62}}, 1) << 7u << false << none;
    QTest::newRow("media time 2^63 - 1")
        << edits({{3000, std::numeric_limits<qint64>::max()}}, 1) << 7u << false << none;
    // Only -1 has a meaning among the negative media times; in version 0 this is stored as FF FF
    // FF FE.
    QTest::newRow("media time below -1") << edits({{3000, -2}}) << 7u << false << none;
    // Converting this duration to the media scale multiplies it by 12.8, which no longer fits 64
    // bits.
    QTest::newRow("segment of 2^63 - 1")
        << edits({{std::numeric_limits<qint64>::max(), 0}}, 1) << 7u << false << none;
    // 100 s into media that lasts 60 s.
    QTest::newRow("media time past the media's length")
        << edits({{3000, 12800 * 100}}) << 7u << false << none;
  }
  void editSpans() {
    QFETCH(QByteArray, edts);
    QFETCH(quint32, id);
    QFETCH(bool, found);
    QFETCH(QVector<qint64>, spans);
    const QString p = path(QStringLiteral("span.mp4"));
    QFile f(p);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The video's media lasts 60 s.
    f.write(movie(scaleBox("mvhd", 1000) + trak("soun", 48000, QByteArray(), 8) +
                  trak("vide", 12800, edts, 7, 12800 * 60)));
    f.close();
    const auto index = readMp4Index(p);
    // The sound track is written first, so the lookup has to go by ID and not by position.
    const Mp4Track* track = index->track(id);
    const TimeLine line = track ? trackTimeLine(*index, *track) : TimeLine{};
    QCOMPARE(line.followed, found);
    if (!found) {
      // An edit list that is not followed shifts nothing: even the lone empty edit of 1 s leaves
      // the start at 0.0.
      QCOMPARE(line.start, 0.0);
      return;
    }
    QCOMPARE(line.mediaScale, 12800u);
    // The expected list is flat, three numbers per span. Comparing the sizes first keeps the
    // indexing below in range.
    QCOMPARE(int(line.spans.size()) * 3, spans.size());
    for (size_t i = 0; i < line.spans.size(); ++i) {
      QCOMPARE(qint64(line.spans[i].mediaStart), spans[int(3 * i)]);
      QCOMPARE(qint64(line.spans[i].mediaLength), spans[int(3 * i + 1)]);
      QCOMPARE(qint64(line.spans[i].shownAt), spans[int(3 * i + 2)]);
    }
  }

  void moovOver64MiB_data() {
    QTest::addColumn<bool>("toTheEnd");
    QTest::newRow("sized") << false;
    QTest::newRow("size 0, to the end of the file") << true;
  }
  void moovOver64MiB() {
    // A sparse file: the "moov" box holds 70 MiB, which is more than is ever read.
    QFETCH(bool, toTheEnd);
    const QString p = path(QStringLiteral("bigmoov.mp4"));
    QFile f(p);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const quint32 size = 70u * 1024 * 1024;
    f.write(be32(toTheEnd ? 0 : size) + QByteArray("moov", 4) + scaleBox("mvhd", 1000) +
            trak("vide", 12800, box("edts", elst({{1000, -1}, {2000, 0}}))));
    // Growing the file fills it with zeros up to exactly the stated size, so "moov" ends with the
    // file in both rows.
    QVERIFY(f.resize(size));
    f.close();
    // The track and its empty edit of 1 s stand at the very start of the box, so a reader that
    // took just the first part would report 1.0.
    QCOMPARE(startsOf(p).video, 0.0);
  }
};

QTEST_GUILESS_MAIN(TestMp4EditList)
#include "tst_mp4editlist.moc"
