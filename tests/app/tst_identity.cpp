// The converted files stay what they were: three small sources, made the
// same way on every run, are converted by the built program, and a digest of
// each output is compared with the recorded one. The digest holds every byte
// of the video track (pictures, alpha additions, times, flags), the track
// headers and the segment facts, and of the audio track everything but the
// Opus packets' payloads: the Opus encoder and the maths library pick their
// code by the processor's features, so the same audio encodes to other bytes
// on another machine, while the video encoder's output does not change with
// them. Any change to decoding, pixel conversion, video encoding, audio timing
// or muxing shows here. The runs on one processor check that the number of
// threads does not change the bytes either.

#include "tests/support/ProgramTest.h"
#include "tests/support/Tools.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QtEndian>
#include <QtTest>

#ifndef ZWEBM_PROGRAM
#error "ZWEBM_PROGRAM must name the built program"
#endif

namespace {

// EBML element IDs the digest looks at.
constexpr quint32 kSegment = 0x18538067;
constexpr quint32 kCluster = 0x1F43B675;
constexpr quint32 kClusterTime = 0xE7;
constexpr quint32 kSimpleBlock = 0xA3;
constexpr quint32 kBlockGroup = 0xA0;
constexpr quint32 kBlock = 0xA1;
constexpr quint32 kTracks = 0x1654AE6B;
constexpr quint32 kTrackEntry = 0xAE;
constexpr quint32 kTrackNumber = 0xD7;
constexpr quint32 kTrackType = 0x83;
constexpr quint32 kTrackUid = 0x73C5;
constexpr quint64 kAudioType = 2;
// Left out: random (track UIDs), positions that move with the audio's sizes
// (seek head, cues, voids, cluster positions and previous sizes).
const QSet<quint32> kLeftOut = {kTrackUid, 0x114D9B74, 0x1C53BB6B, 0xEC, 0xA7, 0xAB};

// Reads an EBML variable-length number at `pos` (an ID keeps its marker bit,
// a size loses it). Returns its length in bytes, 0 when malformed.
int readVint(const QByteArray& data, qsizetype pos, bool keepMarker, quint64* value, bool* unknown) {
  if (pos >= data.size()) return 0;
  const auto first = quint8(data[pos]);
  int len = 1;
  while (len <= 8 && !(first & (0x80 >> (len - 1)))) ++len;
  if (len > 8 || pos + len > data.size()) return 0;
  quint64 v = keepMarker ? first : (first & (0xFF >> len));
  bool allOnes = (first & (0xFF >> len)) == (0xFF >> len);
  for (int i = 1; i < len; ++i) {
    v = (v << 8) | quint8(data[pos + i]);
    allOnes = allOnes && quint8(data[pos + i]) == 0xFF;
  }
  *value = v;
  if (unknown) *unknown = !keepMarker && allOnes;
  return len;
}

quint64 unsignedOf(const QByteArray& data, qsizetype pos, qsizetype end) {
  quint64 v = 0;
  for (; pos < end; ++pos) v = (v << 8) | quint8(data[pos]);
  return v;
}

// Walks the EBML elements in [begin, end) and appends the digest's bytes to
// `out`: the ID and payload of each element kept, master elements of the
// segment, its tracks and clusters entered (their sizes left out, as the
// audio moves them), each block with its track, its time from the start of
// the file, its flags and, unless it is audio, its payload. `walk` is false
// when the file is not well-formed EBML; `tracks` counts the track entries.
struct Digest {
  QByteArray out;
  QSet<quint64> audioTracks;
  qint64 clusterTime = 0;
  int tracks = 0;

  bool walk(const QByteArray& data, qsizetype begin, qsizetype end) {
    qsizetype pos = begin;
    while (pos < end) {
      quint64 id = 0, size = 0;
      bool unknown = false;
      const int idLen = readVint(data, pos, true, &id, nullptr);
      if (!idLen) return false;
      const int sizeLen = readVint(data, pos + idLen, false, &size, &unknown);
      if (!sizeLen) return false;
      const qsizetype payload = pos + idLen + sizeLen;
      const qsizetype next = unknown ? end : payload + qsizetype(size);
      if (next > end) return false;
      if (!element(data, quint32(id), payload, next)) return false;
      pos = next;
    }
    return true;
  }

  bool element(const QByteArray& data, quint32 id, qsizetype payload, qsizetype next) {
    if (kLeftOut.contains(id)) return true;
    out.append(reinterpret_cast<const char*>(&id), sizeof id);
    if (id == kSegment || id == kCluster || id == kBlockGroup || id == kTracks)
      return walk(data, payload, next);
    if (id == kTrackEntry) {
      ++tracks;
      if (!trackEntry(data, payload, next)) return false;
      return walk(data, payload, next);
    }
    if (id == kClusterTime) clusterTime = qint64(unsignedOf(data, payload, next));
    if (id == kSimpleBlock || id == kBlock) return block(data, payload, next);
    out.append(data.constData() + payload, next - payload);
    return true;
  }

  // Notes the entry's track number when it is an audio track.
  bool trackEntry(const QByteArray& data, qsizetype pos, qsizetype end) {
    quint64 number = 0, type = 0;
    while (pos < end) {
      quint64 id = 0, size = 0;
      const int idLen = readVint(data, pos, true, &id, nullptr);
      const int sizeLen = idLen ? readVint(data, pos + idLen, false, &size, nullptr) : 0;
      if (!sizeLen) return false;
      const qsizetype payload = pos + idLen + sizeLen;
      if (payload + qsizetype(size) > end) return false;
      if (id == kTrackNumber) number = unsignedOf(data, payload, payload + qsizetype(size));
      if (id == kTrackType) type = unsignedOf(data, payload, payload + qsizetype(size));
      pos = payload + qsizetype(size);
    }
    if (type == kAudioType) audioTracks.insert(number);
    return true;
  }

  bool block(const QByteArray& data, qsizetype payload, qsizetype next) {
    quint64 track = 0;
    const int trackLen = readVint(data, payload, false, &track, nullptr);
    if (!trackLen || payload + trackLen + 3 > next) return false;
    const qint64 time = clusterTime + qFromBigEndian<qint16>(data.constData() + payload + trackLen);
    const char flags = data[payload + trackLen + 2];
    out.append(reinterpret_cast<const char*>(&track), sizeof track);
    out.append(reinterpret_cast<const char*>(&time), sizeof time);
    out.append(flags);
    if (!audioTracks.contains(track))
      out.append(data.constData() + payload + trackLen + 3, next - payload - trackLen - 3);
    return true;
  }
};

// A little-endian 16-bit PCM WAV file.
QByteArray wavFile(const QVector<qint16>& samples, int rate, int channels) {
  QByteArray out;
  auto u32 = [&out](quint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
  };
  auto u16 = [&out](quint16 v) {
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
  };
  const auto bytes = quint32(samples.size() * 2);
  out.append("RIFF");
  u32(36 + bytes);
  out.append("WAVEfmt ");
  u32(16);
  u16(1);
  u16(quint16(channels));
  u32(quint32(rate));
  u32(quint32(rate * channels * 2));
  u16(quint16(channels * 2));
  u16(16);
  out.append("data");
  u32(bytes);
  for (qint16 s : samples) u16(quint16(s));
  return out;
}

}  // namespace

class TestIdentity : public ztest::ProgramTest {
  Q_OBJECT

  // Colour and alpha gradients that move from picture to picture, so that
  // every alpha weight and chroma position gets exercised.
  void makeSequence(const QString& folder, int count, QSize size) {
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
      QImage img(size, QImage::Format_RGBA8888);
      for (int y = 0; y < size.height(); ++y) {
        auto* line = img.scanLine(y);
        for (int x = 0; x < size.width(); ++x) {
          line[4 * x + 0] = uchar((x * 5 + i * 13) & 0xFF);
          line[4 * x + 1] = uchar((y * 7 + x * 3 + i * 29) & 0xFF);
          line[4 * x + 2] = uchar((x * y + i * 41) & 0xFF);
          line[4 * x + 3] = uchar(x < 8 ? 0 : x > size.width() - 8 ? 255 : (x * 11 + y * 3 + i * 17) & 0xFF);
        }
      }
      QVERIFY(img.save(QStringLiteral("%1/pic_%2.png").arg(folder).arg(i + 1, 3, 10, QLatin1Char('0'))));
    }
    // 0.6 s of a stereo 44.1 kHz sawtooth pair (integer-made: no maths library).
    QVector<qint16> samples;
    const int frames = 44100 * 6 / 10;
    for (int n = 0; n < frames; ++n) {
      samples.append(qint16(((n * 331) % 20000) - 10000));
      samples.append(qint16(((n * 173) % 16000) - 8000));
    }
    QFile wav(folder + QStringLiteral("/sound.wav"));
    QVERIFY(wav.open(QIODevice::WriteOnly));
    QVERIFY(wav.write(wavFile(samples, 44100, 2)) > 0);
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(makeToolFolder());
    // Single-threaded, bit-exact encoders: the same pictures on every run (the
    // AAC sound may differ from machine to machine, as the Opus sound does).
    const QString lavfi = QStringLiteral("lavfi");
    QVERIFY(
        ztest::ffmpeg({"-f",      lavfi,       "-i",        "testsrc2=size=150x86:rate=60:duration=1",
                       "-f",      lavfi,       "-i",        "sine=frequency=440:sample_rate=44100:duration=1",
                       "-c:v",    "libx264",   "-threads",  "1",
                       "-preset", "veryfast",  "-pix_fmt",  "yuv420p",
                       "-c:a",    "aac",       "-fflags",   "+bitexact",
                       "-flags",  "+bitexact", "-shortest", media(QStringLiteral("clip.mp4"))}));
    QVERIFY(ztest::ffmpeg(
        {"-f",
         lavfi,
         "-i",
         "testsrc2=size=98x62:rate=25:duration=1",
         "-vf",
         "format=yuva420p,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='mod(X*7+Y*3+N*20,256)'",
         "-c:v",
         "libvpx-vp9",
         "-threads",
         "1",
         "-row-mt",
         "0",
         "-deadline",
         "good",
         "-cpu-used",
         "4",
         "-b:v",
         "400k",
         "-fflags",
         "+bitexact",
         "-flags",
         "+bitexact",
         "-f",
         "webm",
         media(QStringLiteral("alpha.webm"))}));
    makeSequence(media(QStringLiteral("seq")), 10, QSize(98, 62));
  }

  void cleanupTestCase() { env_.reset(); }

  // Runs `program` with `args`, which convert to `out`, and puts the digest of
  // the result into `digest`; the result must hold `tracks` tracks.
  void convertDigest(const QString& program, const QStringList& args, const QString& out, int tracks,
                     QByteArray* digest) {
    QFile::remove(out);
    const ztest::ProgramRun r = ztest::runProgram(program, args);
    QCOMPARE(r.code, 0);
    QVERIFY(r.lines.join(QLatin1Char('\n')).contains(QLatin1String("OK frames=")));
    Digest d;
    const QByteArray bytes = ztest::bytesOf(out);
    QVERIFY(d.walk(bytes, 0, bytes.size()));
    QCOMPARE(d.tracks, tracks);
    *digest = d.out;
  }

  void outputIsUnchanged_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("tracks");
    QTest::addColumn<QByteArray>("sha256");
    const struct {
      const char* name;
      const char* input;
      QStringList options;
      int tracks;
      const char* sha256;
    } rows[] = {
        {"H.264 and AAC",
         "clip.mp4",
         {},
         2,
         "f9a24c161dd8143a21db660a1047de34021bb43c8e5e5675619e02e467f191f6"},
        {"H.264 and AAC halved to 30 fps",
         "clip.mp4",
         {"--to30"},
         2,
         "d117cad1be22cd246f1c9020ce02d80aeda9dc8b01505aa73edbc17c70c0d78d"},
        {"PNG sequence with alpha and WAV",
         "seq",
         {"--fps", "24"},
         2,
         "4acdb26261640f0f664d5aacec8435dbdbbfb6422c059e04d97a2aa0f151cb61"},
        {"PNG sequence at 60 fps halved to 30",
         "seq",
         {"--fps", "60", "--to30"},
         2,
         "ca39d7de35eb6174c1395c3563c06be3bf931472fbf2a682741fc5f98160b25b"},
        {"VP9 WebM with alpha",
         "alpha.webm",
         {"--quality", "2"},
         1,
         "a2693a83e8170159e73e2df060ca321ddf46d26c9fc2aac1403a4996b9327523"},
    };
    for (const auto& row : rows) {
      for (const bool oneCpu : {false, true}) {
        const QByteArray name = QByteArray(row.name) + (oneCpu ? " on one processor" : "");
        QTest::newRow(name.constData())
            << QString::fromLatin1(row.input)
            << (oneCpu ? QStringList{QStringLiteral("@one")} : QStringList{}) + row.options << row.tracks
            << QByteArray(row.sha256);
      }
    }
  }

  void outputIsUnchanged() {
    QFETCH(QString, input);
    QFETCH(QStringList, options);
    QFETCH(int, tracks);
    QFETCH(QByteArray, sha256);
    const QString out = dir_.path() + QStringLiteral("/out/result.webm");
    QString program = program_;
    QStringList args = QStringList{QStringLiteral("--convert"), media(input), out} + options;
    if (args.removeAll(QStringLiteral("@one"))) {
      // Decoding, pixel conversion and the encoder see a single processor.
      args.prepend(program_);
      args = QStringList{QStringLiteral("-c"), QStringLiteral("0")} + args;
      program = QStringLiteral("taskset");
    }
    QByteArray digest;
    convertDigest(program, args, out, tracks, &digest);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(QCryptographicHash::hash(digest, QCryptographicHash::Sha256).toHex(), sha256);
  }

  // The digest itself: two conversions, whose track UIDs are drawn at random,
  // give one digest, and it holds the pictures (the file's video payloads).
  void twoRunsGiveOneDigest() {
    QByteArray digests[2];
    for (QByteArray& digest : digests) {
      const QString out = dir_.path() + QStringLiteral("/out/twice.webm");
      convertDigest(program_, {QStringLiteral("--convert"), media(QStringLiteral("seq")), out}, out, 2,
                    &digest);
      if (QTest::currentTestFailed()) return;
    }
    QCOMPARE(digests[0], digests[1]);
    QVERIFY(digests[0].size() > 4000);
  }
};

QTEST_GUILESS_MAIN(TestIdentity)
#include "tst_identity.moc"
