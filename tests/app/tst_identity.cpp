// The converted files stay byte for byte what they were: three small sources,
// made the same way on every run, are converted by the built program, and the
// outputs' hashes (with the random track UIDs zeroed) are compared with the
// recorded ones. Any change to decoding, pixel conversion, encoding or muxing
// that alters a single byte shows here. The runs on one processor check that
// the number of threads does not change the bytes either.

#include "tests/support/FakeHost.h"
#include "tests/support/Tools.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QtEndian>
#include <QtTest>

#ifndef ZWEBM_PROGRAM
#error "ZWEBM_PROGRAM must name the built program"
#endif

namespace {

// EBML element IDs on the way to the track UIDs.
constexpr quint32 kSegment = 0x18538067;
constexpr quint32 kTracks = 0x1654AE6B;
constexpr quint32 kTrackEntry = 0xAE;
constexpr quint32 kTrackUid = 0x73C5;
// The muxer draws each track UID from 7 random bytes and writes it in as few
// bytes as its value needs, so about one UID in 256 is shorter and moves every
// byte after it. The recorded hashes are of files whose UIDs take all 7.
constexpr quint64 kUidBytes = 7;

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

// Zeroes the payload of every TrackUID inside Segment/Tracks/TrackEntry of
// the elements in [begin, end) and counts in `shortUids` those of fewer than
// kUidBytes bytes. Returns the number of UIDs zeroed, -1 when the file is not
// well-formed EBML.
int maskTrackUids(QByteArray& data, qsizetype begin, qsizetype end, int depth, int* shortUids) {
  static const quint32 kPath[] = {kSegment, kTracks, kTrackEntry};
  int masked = 0;
  qsizetype pos = begin;
  while (pos < end) {
    quint64 id = 0, size = 0;
    bool unknown = false;
    const int idLen = readVint(data, pos, true, &id, nullptr);
    if (!idLen) return -1;
    const int sizeLen = readVint(data, pos + idLen, false, &size, &unknown);
    if (!sizeLen) return -1;
    const qsizetype payload = pos + idLen + sizeLen;
    const qsizetype next = unknown ? end : payload + qsizetype(size);
    if (next > end) return -1;
    if (depth == 3 && id == kTrackUid) {
      for (qsizetype i = payload; i < next; ++i) data[i] = 0;
      ++masked;
      if (size < kUidBytes) ++*shortUids;
    } else if (depth < 3 && id == kPath[depth]) {
      const int inner = maskTrackUids(data, payload, next, depth + 1, shortUids);
      if (inner < 0) return -1;
      masked += inner;
    }
    pos = next;
  }
  return masked;
}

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

class TestIdentity : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  std::unique_ptr<ztest::PrivateEnv> env_;
  QString program_;
  QString media(const QString& name) const { return dir_.path() + QStringLiteral("/media/") + name; }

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
    env_ = std::make_unique<ztest::PrivateEnv>();
    program_ = ztest::toolFolderCopy(QStringLiteral(ZWEBM_PROGRAM), dir_.path());
    QVERIFY(!program_.isEmpty());
    // Single-threaded, bit-exact encoders: the same source bytes on every run.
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

  // Runs `program` with `args`, which convert to `out`, and reads the result
  // into `bytes` with its `uids` track UIDs zeroed. Converts again (a few times
  // at most) while a UID came out shorter than kUidBytes.
  void convertMasked(const QString& program, const QStringList& args, const QString& out, int uids,
                     QByteArray* bytes) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      QFile::remove(out);
      QProcess p;
      p.start(program, args);
      QVERIFY(p.waitForStarted());
      QVERIFY(p.waitForFinished(180000));
      QCOMPARE(p.exitCode(), 0);
      QVERIFY(p.readAllStandardOutput().contains("OK frames="));
      *bytes = ztest::bytesOf(out);
      int shortUids = 0;
      QCOMPARE(maskTrackUids(*bytes, 0, bytes->size(), 0, &shortUids), uids);
      if (shortUids == 0) return;
    }
    QFAIL("every conversion gave a track UID shorter than 7 bytes");
  }

  void outputIsUnchanged_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("uids");
    QTest::addColumn<QByteArray>("sha256");
    const struct {
      const char* name;
      const char* input;
      QStringList options;
      int uids;
      const char* sha256;
    } rows[] = {
        {"H.264 and AAC",
         "clip.mp4",
         {},
         2,
         "5e224aaa8a455f818d5d54d4505b8f371ae9a3acbf8cb805a9e35e4c7e420066"},
        {"H.264 and AAC halved to 30 fps",
         "clip.mp4",
         {"--to30"},
         2,
         "1c50d06ad7a9e48eb4ef4729c4a4e6d13bc0c0979e00800bc027708c3567c06f"},
        {"PNG sequence with alpha and WAV",
         "seq",
         {"--fps", "24"},
         2,
         "5d512124891fba5c7b776f6f68d99850e00c6cea0f759ab790b46e51b26f9f5d"},
        {"PNG sequence at 60 fps halved to 30",
         "seq",
         {"--fps", "60", "--to30"},
         2,
         "8f5a3a4a5bc5974c7f8face6a23ef3977a56338c9614d6f47fdd3a2bfc89588f"},
        {"VP9 WebM with alpha",
         "alpha.webm",
         {"--quality", "2"},
         1,
         "93fc30f4976c4fd9a7e5610bf143a5744ffad2bccb984a9c16b722efb8e9de1d"},
    };
    for (const auto& row : rows) {
      for (const bool oneCpu : {false, true}) {
        const QByteArray name = QByteArray(row.name) + (oneCpu ? " on one processor" : "");
        QTest::newRow(name.constData())
            << QString::fromLatin1(row.input)
            << (oneCpu ? QStringList{QStringLiteral("@one")} : QStringList{}) + row.options << row.uids
            << QByteArray(row.sha256);
      }
    }
  }

  void outputIsUnchanged() {
    QFETCH(QString, input);
    QFETCH(QStringList, options);
    QFETCH(int, uids);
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
    QByteArray bytes;
    convertMasked(program, args, out, uids, &bytes);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(), sha256);
  }

  // The masking itself: two conversions differ only in their track UIDs.
  void onlyTheTrackUidsDiffer() {
    QByteArray files[2];
    for (QByteArray& bytes : files) {
      const QString out = dir_.path() + QStringLiteral("/out/twice.webm");
      convertMasked(program_, {QStringLiteral("--convert"), media(QStringLiteral("seq")), out}, out, 2,
                    &bytes);
      if (QTest::currentTestFailed()) return;
    }
    QCOMPARE(files[0], files[1]);
  }
};

QTEST_GUILESS_MAIN(TestIdentity)
#include "tst_identity.moc"
