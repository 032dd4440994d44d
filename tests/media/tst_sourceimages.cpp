// The image-sequence source over real files made at test time: PNG and TIFF
// pictures written by Qt and ImageMagick, WAV files written by ffmpeg.

#include "media/SourceImages.h"
#include "tests/support/TiffBytes.h"
#include "tests/support/Tools.h"
#include "toolkit/core/Localize.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRgba64>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

using ztool::Frame;
using ztool::MediaSource;

namespace {

// The size keeps every sample formula below in range: x * 16 + 5 ends at 245 and y * 20 + 3 at
// 223. It also gives 192 pixels, few enough for a 256-entry palette to hold one colour each. A
// larger size would wrap some samples and break the palette case.
constexpr int kW = 16;
constexpr int kH = 12;

// Varied colours and alpha (including 0 and small values under bright
// colours), so that channel order, row order and any premultiplication show.
QImage pattern8() {
  QImage img(kW, kH, QImage::Format_RGBA8888);
  for (int y = 0; y < kH; ++y) {
    uchar* p = img.scanLine(y);
    for (int x = 0; x < kW; ++x) {
      p[4 * x] = uchar(x * 16 + 5);
      p[4 * x + 1] = uchar(y * 20 + 3);
      p[4 * x + 2] = uchar(250 - x * 8 - y);
      // No two pixels share this value: 7 * y differs modulo 16 for the twelve rows, and x adds
      // multiples of 16 below 256. A swapped row or column therefore shows in the alpha alone.
      p[4 * x + 3] = uchar((x * 16 + y * 7) % 256);
    }
  }
  return img;
}

// 16-bit values whose rounding to 8 bits differs from truncation.
QImage pattern16(bool grey) {
  QImage img(kW, kH, QImage::Format_RGBA64);
  for (int y = 0; y < kH; ++y) {
    auto* p = reinterpret_cast<QRgba64*>(img.scanLine(y));
    for (int x = 0; x < kW; ++x) {
      // At x = 0 this is 200, and 200 / 257 = 0.78 rounds to 1 while dropping the low byte gives
      // 0. The largest value, 15 * 4099 + 200 = 61685, still fits 16 bits, as do the largest green
      // (55129) and alpha (65028).
      const quint16 r = quint16(x * 4099 + 200);
      const quint16 g = grey ? r : quint16(y * 5000 + 129);
      const quint16 b = grey ? r : quint16(65535 - x * 3000);
      const quint16 a = quint16(x * 4000 + y * 457 + 1);
      // Colour and alpha are stored as they are, not multiplied together, so a bright colour keeps
      // its value under a small alpha.
      p[x] = QRgba64::fromRgba64(r, g, b, a);
    }
  }
  return img;
}

// A 16-bit picture as the 8-bit straight RGBA it must read as.
QImage rounded8(const QImage& img16) {
  QImage out(img16.width(), img16.height(), QImage::Format_RGBA8888);
  for (int y = 0; y < img16.height(); ++y) {
    const auto* s = reinterpret_cast<const QRgba64*>(img16.constScanLine(y));
    uchar* d = out.scanLine(y);
    for (int x = 0; x < img16.width(); ++x) {
      const quint16 c[4] = {s[x].red(), s[x].green(), s[x].blue(), s[x].alpha()};
      // 257 is 65535 / 255, so 65535 maps to 255 exactly and 0 to 0. The values in between go to
      // the nearest 8-bit step.
      for (int i = 0; i < 4; ++i) d[4 * x + i] = uchar(std::lround(c[i] / 257.0));
    }
  }
  return out;
}

// Grey values: each pixel's red repeated in green and blue.
QImage greyed(QImage img) {
  // Works on bytes, so `img` must have four bytes per pixel with red first. The parameter is a
  // copy, and the first scanLine() detaches it, which leaves the caller's picture unchanged.
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      uchar* p = img.scanLine(y) + 4 * x;
      p[1] = p[2] = p[0];
    }
  return img;
}

// What a file saved without alpha must read as: the colours stay, also those that lay under alpha
// 0, and just the fourth byte becomes 255. Like greyed(), it needs an RGBA8888 picture.
QImage opaque(QImage img) {
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) img.scanLine(y)[4 * x + 3] = 255;
  return img;
}

// Runs ImageMagick's `convert`. On failure the arguments and its error output go to the log,
// because the QVERIFY around the call would show no more than "false".
bool magick(const QStringList& args) {
  QByteArray err;
  const bool ok = ztest::run(QStringLiteral("convert"), args, nullptr, &err);
  if (!ok) qWarning().noquote() << "convert failed:" << args.join(QLatin1Char(' ')) << err;
  return ok;
}

// Asks ImageMagick what a file really contains. The result of the run is not checked here: a
// failed run shows as unexpected text in the caller's comparison. The format is printed once per
// page of a multi-page file, and surrounding blanks are trimmed.
QString identify(const QString& format, const QString& path) {
  QByteArray out;
  ztest::run(QStringLiteral("identify"), {QStringLiteral("-format"), format, path}, &out);
  return QString::fromUtf8(out).trimmed();
}

// Replaces whatever `path` held before. A short write counts as a failure.
bool writeBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The bitwise, reflected CRC-32 that PNG chunks carry. It starts with all bits set and returns the
// complement; without either step the decoder would refuse the chunk.
quint32 crc32(const char* data, int size) {
  quint32 crc = 0xFFFFFFFFu;
  for (int i = 0; i < size; ++i) {
    // The cast matters where char is signed: a byte such as 0x89 would otherwise be sign-extended
    // and flip the upper 24 bits too.
    crc ^= uchar(data[i]);
    // 0u - (crc & 1u) is all ones when the lowest bit is set and zero otherwise, so the polynomial
    // is applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Overwrites four bytes that must already exist from `at` on. 100000 is 0x000186A0 and becomes 00
// 01 86 A0.
void putBig32(QByteArray& b, int at, quint32 v) {
  for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (24 - 8 * i));
}

// One PNG chunk: length, type, data and checksum.
QByteArray pngChunk(const char* type, const QByteArray& data) {
  // The four leading zero bytes hold the place of the length, and four more at the end that of the
  // checksum. Both are filled in once the chunk is laid out.
  QByteArray c(4, 0);
  putBig32(c, 0, quint32(data.size()));
  c += QByteArray(type, 4) + data + QByteArray(4, 0);
  // The checksum covers the type and the data but not the length, hence the start at offset 4 and
  // the four bytes added to the data size. For an empty IEND it runs over just the four type
  // bytes.
  putBig32(c, int(c.size()) - 4, crc32(c.constData() + 4, int(data.size()) + 4));
  return c;
}

// A PNG written chunk by chunk: `kW` x `kH` pixels of the given bit depth and
// colour type, `rows` the unfiltered samples, `extra` chunks before the data.
QByteArray handPng(int bits, int colourType, const QByteArray& rows, const QByteArray& extra) {
  // Bytes 10 to 12 stay zero: deflate compression, the standard filter set, no interlacing.
  QByteArray header(13, 0);
  putBig32(header, 0, kW);
  putBig32(header, 4, kH);
  header[8] = char(bits);
  header[9] = char(colourType);
  QByteArray filtered;
  // The row length comes from the data, so any sample layout works as long as `rows` holds exactly
  // kH equal rows: 16 bytes for 8-bit grey, 96 for 16-bit RGB.
  const qsizetype rowBytes = rows.size() / kH;
  // Each row starts with its filter byte; 0 means the samples follow unchanged.
  for (int y = 0; y < kH; ++y) filtered += '\0' + rows.mid(y * rowBytes, rowBytes);
  // The signature needs its explicit length of 8. qCompress() puts four bytes of uncompressed size
  // before the zlib stream; mid(4) drops them, since IDAT must start with the stream itself.
  // `extra` goes before IDAT because tRNS is valid only there.
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + extra +
         pngChunk("IDAT", qCompress(filtered).mid(4)) + pngChunk("IEND", {});
}

// Two bytes of a 16-bit sample, big-endian.
QByteArray big16(quint16 v) { return QByteArray(1, char(v >> 8)) + char(v & 0xFF); }

// The frame an RGBA picture must turn into.
Frame frameOf(const QImage& rgba, bool alpha) {
  // The planes come from ztool::rgbaToFrame, so a comparison with this frame turns on the RGBA
  // pixels, not on colour arithmetic repeated here.
  Frame f;
  ztool::rgbaToFrame(rgba.constBits(), int(rgba.bytesPerLine()), rgba.width(), rgba.height(), alpha, f);
  return f;
}

// Opens a folder or a file as an image sequence, by default at 25 fps and without sound. Returns
// null on failure. `error`, when given, is overwritten in either case, so text left over from
// before does not survive the call.
std::unique_ptr<MediaSource> openSeq(const QString& path, int fps = 25, const QString& wav = {},
                                     QString* error = nullptr) {
  QString e;
  auto s = zwebm::openImageSource(path, fps, wav, &e);
  if (error) *error = e;
  return s;
}

// Keeps order and repeats, so a held gap shows as the same name twice in a row, and the expected
// lists need not know the temporary folder.
QStringList names(const QStringList& paths) {
  QStringList out;
  for (const QString& p : paths) out << QFileInfo(p).fileName();
  return out;
}

}  // namespace

// Runs the source over files made in `tmp`. initTestCase() writes one template per format, put()
// copies or damages them, and each case works in a folder of its own, since opening a folder takes
// in the pictures lying there. openSeq() then gives the source whose info, frames, sound and error
// texts are compared. The error and codec texts depend on ztool::g_lang, which must be 1 between
// tests.
class TestSourceImages : public QObject {
  Q_OBJECT

  QTemporaryDir tmp;
  // Both templates hold pattern8(), which is why tests can compare a copied file with that
  // pattern.
  QString templatePng;  // 16x12 RGBA PNG
  QString templateTif;  // 16x12 RGBA TIFF
  // Counts up across all tests and data rows, so no two calls of folder() give the same path.
  int caseNo = 0;

  // A fresh empty folder for one case.
  QString folder() {
    const QString d = tmp.path() + QStringLiteral("/case%1").arg(++caseNo);
    QDir().mkpath(d);
    return d;
  }

  // Puts a picture at `path`: a copy of a template by its suffix, or one of
  // the damaged kinds.
  bool put(const QString& path, const QString& kind = QStringLiteral("good")) {
    // Looks at the last suffix alone, in any case: "e1.TIFF" gets TIFF data, while "notes.txt" and
    // "shot_2.png.bak" get the PNG template.
    const bool tiff = QFileInfo(path).suffix().toLower().startsWith(QLatin1String("tif"));
    // QFile::copy() does not overwrite: putting two pictures at one path returns false for the
    // second.
    if (kind == QLatin1String("good")) return QFile::copy(tiff ? templateTif : templatePng, path);
    // Valid in its format and different just in its size. The pixels are left uninitialised, as
    // tests look no further than the 8 x 6.
    if (kind == QLatin1String("small"))
      return QImage(8, 6, QImage::Format_RGB888).save(path, tiff ? "TIFF" : "PNG");
    if (kind == QLatin1String("garbage")) return writeBytes(path, QByteArray(300, 'x'));
    // A few hundred bytes that claim a 2048 x 1097 picture in 1-pixel-wide
    // tiles: hundreds of thousands of them, all reading the same few bytes.
    if (kind.startsWith(QLatin1String("pixel tiles"))) {
      // "pixel tiles, RGB" writes three samples per pixel and plain "pixel tiles" four, so that
      // both TIFF readers get to see such a file.
      const quint16 samples = kind.endsWith(QLatin1String("RGB")) ? 3 : 4;
      return writeBytes(path, ztest::handTiledTiff(2048, 1097, 1, 6, samples, 2));
    }
    // The remaining kinds are made from the bytes of the PNG template, whatever the suffix of
    // `path`.
    QFile f(templatePng);
    if (!f.open(QIODevice::ReadOnly)) return false;
    QByteArray png = f.readAll();
    if (kind == QLatin1String("truncated")) return writeBytes(path, png.left(png.size() / 2));
    if (kind == QLatin1String("huge")) {  // a header claiming 100000 x 100000 pixels, checksum intact
      // After the 8-byte signature come the length (8) and the type (12), then width at 16 and
      // height at 20. The 13 header bytes end at 29, where the checksum stands. It is computed
      // anew over type and header, 4 + 13 = 17 bytes, so the decoder meets the size itself and not
      // a checksum error.
      putBig32(png, 16, 100000);
      putBig32(png, 20, 100000);
      putBig32(png, 29, crc32(png.constData() + 12, 17));
      return writeBytes(path, png);
    }
    // An unknown kind fails the caller's QVERIFY instead of leaving the file out unnoticed.
    return false;
  }

  // A copy of the half-second 44.1 kHz sine made once per channel count.
  bool wavFile(const QString& path, int channels) {
    // Made on first use and copied after that, so ffmpeg runs at most once for each channel count
    // that succeeds. Its rate differs from the 48000 Hz that sound() expects, so a missing
    // conversion would show in the sample count.
    const QString made = tmp.path() + QStringLiteral("/sine%1.wav").arg(channels);
    if (!QFile::exists(made) &&
        !ztest::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("sine=frequency=440:sample_rate=44100:duration=0.5"),
                        QStringLiteral("-ac"), QString::number(channels), made}))
      return false;
    return QFile::copy(made, path);
  }

 private Q_SLOTS:
  void initTestCase() {
    // Selects the English texts that the tests compare with; 0 gives the German ones.
    ztool::g_lang = 1;
    QVERIFY(tmp.isValid());
    templatePng = tmp.path() + QStringLiteral("/template.png");
    templateTif = tmp.path() + QStringLiteral("/template.tif");
    QVERIFY(pattern8().save(templatePng, "PNG"));
    QVERIFY(pattern8().save(templateTif, "TIFF"));
  }

  // ---- Finding the sequence ----

  void sequence_data() {
    QTest::addColumn<QStringList>("files");
    // A file name here opens that file, and its prefix and suffix then decide which others belong
    // to it.
    QTest::addColumn<QString>("chosen");  // empty: open the folder
    // One name per frame, not per file: a held image is listed once more for each number missing
    // after it.
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QString>("codec");
    const QString none;
    const QString big = QStringLiteral("9223372036854775807");  // 2^63 - 1

    // Numbers 1 to 4 with three present. The frame for 3 repeats a002.png, and the codec text
    // counts files and gaps apart.
    QTest::newRow("one number missing: held") << QStringList{"a001.png", "a002.png", "a004.png"} << none
                                              << QStringList{"a001.png", "a002.png", "a002.png", "a004.png"}
                                              << "PNG sequence (3 images, 1 missing - previous image held)";
    QTest::newRow("1 and 3: two of three present, filled")
        << QStringList{"a1.png", "a3.png"} << none << QStringList{"a1.png", "a1.png", "a3.png"}
        << "PNG sequence (2 images, 1 missing - previous image held)";
    // The range is 5 - 1 + 1 = 5 with two present, 40 percent. The row above has 2 of 3, 67
    // percent, and is filled; the two hold the limit between them.
    QTest::newRow("1 and 5: two of five, not filled")
        << QStringList{"a1.png", "a5.png"} << none << QStringList{"a1.png", "a5.png"}
        << "PNG sequence (2 images)";
    // 10 to 20 is eleven numbers with four present. Filling would turn four images into eleven
    // frames. The files are also created out of order, so the order must come from the numbers.
    QTest::newRow("10 11 13 20: four of eleven, not filled")
        << QStringList{"f20.png", "f10.png", "f13.png", "f11.png"} << none
        << QStringList{"f10.png", "f11.png", "f13.png", "f20.png"} << "PNG sequence (4 images)";
    // A folder gives one type of picture, the most frequent. With three of each, PNG is taken.
    QTest::newRow("png wins a tie with tif")
        << QStringList{"b1.tif", "b2.tif", "b3.tif", "a1.png", "a2.png", "a3.png"} << none
        << QStringList{"a1.png", "a2.png", "a3.png"} << "PNG sequence (3 images)";
    // One PNG, two .tif and two .tiff. Counted together the TIFF files would give four frames;
    // counted apart they tie at two.
    QTest::newRow("tif wins a tie with tiff, counted apart")
        << QStringList{"c1.png", "d1.tif", "d2.tif", "e1.tiff", "e2.tiff"} << none
        << QStringList{"d1.tif", "d2.tif"} << "TIFF sequence (2 images)";
    QTest::newRow("tiff label") << QStringList{"e1.TIFF", "e2.tiff"} << none
                                << QStringList{"e1.TIFF", "e2.tiff"} << "TIFF sequence (2 images)";
    QTest::newRow("suffix in any case") << QStringList{"a2.png", "a1.PNG"} << none
                                        << QStringList{"a1.PNG", "a2.png"} << "PNG sequence (2 images)";
    // 1 and 3 alone would be filled, as in the row "1 and 3". The file without a number is what
    // prevents it here.
    QTest::newRow("an unnumbered file: first, nothing filled")
        << QStringList{"003.png", "intro.png", "001.png"} << none
        << QStringList{"intro.png", "001.png", "003.png"} << "PNG sequence (3 images)";
    QTest::newRow("folder ignores prefixes") << QStringList{"b2.png", "a1.png"} << none
                                             << QStringList{"a1.png", "b2.png"} << "PNG sequence (2 images)";
    // a01 and a1 both count as number 1, and "a01" sorts before "a1". With a number used twice,
    // the gap at 2 stays open.
    QTest::newRow("same number twice: by path, not filled")
        << QStringList{"a3.png", "a1.png", "a01.png"} << none << QStringList{"a01.png", "a1.png", "a3.png"}
        << "PNG sequence (3 images)";
    // put() gives notes.txt and x.wav real PNG data, so it is the suffix and not the content that
    // keeps them out.
    QTest::newRow("other files ignored") << QStringList{"a1.png", "notes.txt", "a2.png", "x.wav"} << none
                                         << QStringList{"a1.png", "a2.png"} << "PNG sequence (2 images)";
    // The last number is the largest signed 64-bit value. Code that steps one past it while
    // filling the gap would overflow.
    QTest::newRow("near 2^63: filled")
        << QStringList{"x9223372036854775805.png", "x" + big + ".png"} << none
        << QStringList{"x9223372036854775805.png", "x9223372036854775805.png", "x" + big + ".png"}
        << "PNG sequence (2 images, 1 missing - previous image held)";
    // The count 2^63 - 1 - 0 + 1 does not fit a signed 64-bit integer. Wrapped to a negative
    // number it could pass for a small range.
    QTest::newRow("0 and 2^63-1: range 2^63, not filled")
        << QStringList{"x" + big + ".png", "x0.png"} << none << QStringList{"x0.png", "x" + big + ".png"}
        << "PNG sequence (2 images)";
    // Twenty nines exceed even the unsigned 64-bit range. The file is kept and sorts as 0, before
    // 5.
    QTest::newRow("digits past 64 bits count as 0")
        << QStringList{"x" + big + ".png", "x99999999999999999999.png", "x5.png"} << none
        << QStringList{"x99999999999999999999.png", "x5.png", "x" + big + ".png"}
        << "PNG sequence (3 images)";

    // take_0001 has another prefix, shot_0001.tif another type, and shot_2.png.bak another suffix.
    // The three left sort by value, so shot_1 comes before shot_0007 although its text sorts after
    // it. 3 of 100 numbers are too few to fill.
    QTest::newRow("file: prefix and suffix in any case")
        << QStringList{"shot_1.PNG",    "shot_0007.png", "shot_0100.png",
                       "take_0001.png", "shot_0001.tif", "shot_2.png.bak"}
        << "shot_0007.png" << QStringList{"shot_1.PNG", "shot_0007.png", "shot_0100.png"}
        << "PNG sequence (3 images)";
    // other_2.png has the missing number but not the prefix, so the gap is filled with shot_1.png
    // instead.
    QTest::newRow("file: gap held") << QStringList{"shot_1.png", "shot_3.png", "other_2.png"} << "shot_3.png"
                                    << QStringList{"shot_1.png", "shot_1.png", "shot_3.png"}
                                    << "PNG sequence (2 images, 1 missing - previous image held)";
    // Without digits in the chosen name there is no series to follow, and the numbered neighbours
    // are left out.
    QTest::newRow("file: no digits, a still image")
        << QStringList{"clip.png", "clip1.png", "clip2.png"} << "clip.png" << QStringList{"clip.png"}
        << "PNG sequence (1 images)";
    QTest::newRow("file: alone") << QStringList{"a5.tif"} << "a5.tif" << QStringList{"a5.tif"}
                                 << "TIFF sequence (1 images)";
    QTest::newRow("file: near 2^63") << QStringList{"x9223372036854775806.png", "x" + big + ".png", "x1.png"}
                                     << "x" + big + ".png"
                                     << QStringList{"x1.png", "x9223372036854775806.png", "x" + big + ".png"}
                                     << "PNG sequence (3 images)";
  }

  void sequence() {
    QFETCH(QStringList, files);
    QFETCH(QString, chosen);
    QFETCH(QStringList, frames);
    QFETCH(QString, codec);
    const QString dir = folder();
    for (const QString& f : files) QVERIFY(put(dir + '/' + f));

    QString error;
    auto s = openSeq(chosen.isEmpty() ? dir : dir + '/' + chosen, 25, {}, &error);
    QVERIFY2(s, qPrintable(error));
    QCOMPARE(names(s->info.files), frames);
    QCOMPARE(s->info.codec, codec);
    QCOMPARE(s->info.kind, 3);
    // Counts held frames too, so it can be larger than the number of files.
    QCOMPARE(s->info.frames, (long long)frames.size());
    // The path is the first image of the sequence, even when a later one or the folder was opened.
    QCOMPARE(s->info.path, s->info.files.first());
    QVERIFY(QFileInfo(s->info.path).isAbsolute());
    QCOMPARE(QFileInfo(s->info.path).absolutePath(), QFileInfo(dir).absoluteFilePath());

    // A held image counts once in the size. Its repeats follow each other directly, so comparing
    // with the previous name is enough to skip them.
    double bytes = 0;
    QString previous;
    for (const QString& f : frames) {
      if (f != previous) bytes += double(QFileInfo(dir + '/' + f).size());
      previous = f;
    }
    QCOMPARE(s->info.bytes, bytes);

    // Every frame decodes, held ones included, at index / fps.
    Frame frame;
    for (int i = 0; i < frames.size(); ++i) {
      QCOMPARE(s->nextVideo(frame), 1);
      QCOMPARE(frame.time, i / 25.0);
      QCOMPARE(frame.width, kW);
    }
    // 0 is the regular end of the stream; a failure would give -1.
    QCOMPARE(s->nextVideo(frame), 0);
  }

  void nothingFound_data() {
    QTest::addColumn<QStringList>("files");
    QTest::newRow("empty folder") << QStringList{};
    // JPEG is not among the types taken, and a sound alone makes no sequence.
    QTest::newRow("no pictures") << QStringList{"a1.txt", "a2.jpg", "sound.wav"};
  }

  void nothingFound() {
    QFETCH(QStringList, files);
    const QString dir = folder();
    for (const QString& f : files) QVERIFY(writeBytes(dir + '/' + f, "x"));
    // openSeq() replaces this preset, so the comparison below sees what the open reported.
    QString error = QStringLiteral("unchanged");
    QVERIFY(!openSeq(dir, 25, {}, &error));
    QCOMPARE(error, QStringLiteral("No PNG/TIFF images found."));
  }

  // ---- Frame rate and seeking ----

  void frameRate_data() {
    QTest::addColumn<int>("fps");
    QTest::addColumn<int>("expected");
    // Zero and below fall back to 30, while a value above 240 is cut to 240 instead of being
    // replaced by the default.
    QTest::newRow("0 gives 30") << 0 << 30;
    QTest::newRow("negative gives 30") << -5 << 30;
    QTest::newRow("1 stays") << 1 << 1;
    QTest::newRow("25 stays") << 25 << 25;
    QTest::newRow("240 stays") << 240 << 240;
    QTest::newRow("300 gives 240") << 300 << 240;
    QTest::newRow("int max gives 240") << std::numeric_limits<int>::max() << 240;
  }

  void frameRate() {
    QFETCH(int, fps);
    QFETCH(int, expected);
    const QString dir = folder();
    for (const char* f : {"a1.png", "a2.png", "a3.png"}) QVERIFY(put(dir + '/' + f));
    auto s = openSeq(dir, fps);
    QVERIFY(s);
    QCOMPARE(s->info.fpsNum, expected);
    QCOMPARE(s->info.fpsDen, 1);
    QCOMPARE(s->info.fps, double(expected));
    // Three images without a gap: 0.1 s at 30 fps, 3 s at 1 fps.
    QCOMPARE(s->info.duration, 3.0 / expected);
  }

  void seek_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("frame");  // -1: end of stream
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("1 s at 25 fps") << 1.0 << 25;
    // 0.28 has no exact double, so multiplied by 25 it may miss 7 by a rounding error. The seek
    // must still reach frame 7 and not stop at 6.
    QTest::newRow("k / fps lands on k") << 7 / 25.0 << 7;
    // 0.0399 * 25 = 0.9975 belongs to frame 0, which is shown until 0.04 s. Rounding to the
    // nearest frame would give 1.
    QTest::newRow("just before a frame") << 0.0399 << 0;
    QTest::newRow("last frame") << 29 / 25.0 << 29;
    // 1.2 s would be frame 30, one past the last index 29.
    QTest::newRow("at the end") << 30 / 25.0 << -1;
    QTest::newRow("past the end") << 100.0 << -1;
    QTest::newRow("negative") << -1.0 << 0;
    // For this and the rows below no integer holds the frame index, and C++ leaves such a
    // conversion undefined. They must be sorted out as doubles: too large goes to the end, minus
    // infinity and NaN to the start.
    QTest::newRow("huge") << 1e300 << -1;
    QTest::newRow("infinite") << inf << -1;
    QTest::newRow("minus infinite") << -inf << 0;
    QTest::newRow("NaN") << std::nan("") << 0;
  }

  void seek() {
    QFETCH(double, seconds);
    QFETCH(int, frame);
    // Filled by the first row and shared by the others, which just read it. Frame k is file k + 1,
    // named f01 to f30.
    static QString dir;
    if (dir.isEmpty()) {
      dir = folder();
      for (int i = 1; i <= 30; ++i)
        QVERIFY(put(dir + QStringLiteral("/f%1.png").arg(i, 2, 10, QLatin1Char('0'))));
    }
    auto s = openSeq(dir, 25);
    QVERIFY(s);
    Frame f;
    QCOMPARE(s->nextVideo(f), 1);  // a seek also moves back
    // Seeking past the end succeeds as well; the end shows as 0 from the next read.
    QVERIFY(s->seekVideo(seconds));
    if (frame < 0) {
      QCOMPARE(s->nextVideo(f), 0);
      return;
    }
    QCOMPARE(s->nextVideo(f), 1);
    QCOMPARE(f.time, frame / 25.0);
  }

  // ---- Pictures: formats, bit depths, alpha ----

  void pixels_data() {
    // Names a branch in pixels(), which writes the file and the picture it must read as.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("alpha");
    QTest::newRow("png rgba 8-bit") << "png8" << true;
    QTest::newRow("png rgba 16-bit") << "png16" << true;
    QTest::newRow("png rgb, no alpha") << "pngrgb" << false;
    QTest::newRow("png grey 16-bit") << "pnggrey16" << false;
    QTest::newRow("png palette with a transparent colour") << "pngpal" << true;
    QTest::newRow("png palette, opaque") << "pngpalopaque" << false;
    QTest::newRow("png rgb 16-bit with a transparent colour") << "png16trns" << true;
    QTest::newRow("png grey with a transparent grey") << "pnggreytrns" << true;
    QTest::newRow("tiff rgba 8-bit, straight alpha") << "tif8" << true;
    QTest::newRow("tiff rgba 8-bit, tiled") << "tif8tiled" << true;
    QTest::newRow("tiff rgba 16-bit") << "tif16" << true;
    QTest::newRow("tiff rgba 16-bit, separate planes") << "tif16planar" << true;
    QTest::newRow("tiff rgba 16-bit, big-endian") << "tif16msb" << true;
    QTest::newRow("tiff grey+alpha 16-bit") << "tifga16" << true;
    QTest::newRow("tiff grey+alpha 8-bit") << "tifga8" << true;
    QTest::newRow("tiff rgb 8-bit, no alpha") << "tifrgb" << false;
    QTest::newRow("tiff grey 16-bit, no alpha") << "tifgrey16" << false;
    QTest::newRow("tiff cmyk") << "tifcmyk" << false;
    QTest::newRow("tiff multi-page: first page") << "tifpages" << true;
    QTest::newRow("tiff rgb 8-bit, 256x256 tiles") << "tifrgbtiles256" << false;
    QTest::newRow("tiff rgb 8-bit, 16x16 tiles") << "tifrgbtiles16" << false;
    QTest::newRow("tiff grey 8-bit, 256x256 tiles") << "tifgreytiles" << false;
    QTest::newRow("tiff rgb 16-bit, 16x16 tiles") << "tif16tiles" << false;
    QTest::newRow("tiff palette, 16x16 tiles") << "tifpaltiles" << false;
  }

  void pixels() {
    QFETCH(QString, kind);
    QFETCH(bool, alpha);
    const QString dir = folder();
    const QString png = dir + QStringLiteral("/src.png");
    const QString png16 = dir + QStringLiteral("/src16.png");
    const QString tif = dir + QStringLiteral("/p1.tif");
    // Branches that write a TIFF set this to `tif`; the others write straight to this PNG.
    QString file = dir + QStringLiteral("/p1.png");
    QImage expected;
    // Makes ImageMagick store the colours unmultiplied. With associated alpha the colours under
    // alpha 0 would be lost before the source ever read the file.
    const QString straight = QStringLiteral("tiff:alpha=unassociated");

    if (kind == "png8") {
      expected = pattern8();
      QVERIFY(expected.save(file, "PNG"));
    } else if (kind == "png16") {
      expected = rounded8(pattern16(false));
      QVERIFY(pattern16(false).save(file, "PNG"));
    } else if (kind == "pnggrey16" || kind == "tifgrey16") {
      expected = opaque(rounded8(pattern16(true)));
      const QImage grey = pattern16(true).convertToFormat(QImage::Format_Grayscale16);
      if (kind == "pnggrey16") {
        QVERIFY(grey.save(file, "PNG"));
      } else {
        QVERIFY(grey.save(png16, "PNG"));
        QVERIFY(magick({png16, "-depth", "16", tif}));
        // ImageMagick chooses the stored type itself. Without this check the case could pass on a
        // file of another layout than its name says; the other identify() checks serve the same
        // end.
        QCOMPARE(identify("%[channels] %z", tif), QStringLiteral("gray 16"));
        file = tif;
      }
    } else if (kind == "pngrgb") {
      expected = opaque(pattern8());
      QVERIFY(pattern8().convertToFormat(QImage::Format_RGB888).save(file, "PNG"));
    } else if (kind == "png16trns" || kind == "pnggreytrns") {
      // The colour of the pixel at (3, 2) is the transparent one (no other
      // pixel has it); it keeps its colour under the alpha.
      const bool grey = kind == "pnggreytrns";
      const QImage deep = pattern16(false);
      expected = QImage(kW, kH, QImage::Format_RGBA8888);
      // Collects the samples as handPng() wants them: one byte per pixel for grey, six for 16-bit
      // RGB.
      QByteArray rows;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const QRgba64 c = reinterpret_cast<const QRgba64*>(deep.constScanLine(y))[x];
          // The alpha formula of pattern8(), so each pixel has a grey level of its own; (3, 2) has
          // 3 * 16 + 2 * 7 = 62.
          const int level = (x * 16 + y * 7) % 256;
          rows += grey ? QByteArray(1, char(level)) : big16(c.red()) + big16(c.green()) + big16(c.blue());
          // The | binds tighter than the ?:, so it applies to the RGB side alone, where it
          // replaces the pattern's alpha. qRgb() is opaque already.
          expected.setPixel(x, y,
                            grey ? qRgb(level, level, level) : rounded8(deep).pixel(x, y) | 0xFF000000u);
        }
      // Clears the alpha and leaves the colour bits, as the reader must do for the keyed colour.
      expected.setPixel(3, 2, expected.pixel(3, 2) & 0x00FFFFFFu);
      const int sampleBytes = grey ? 1 : 6;
      // Pixel (3, 2) is number 2 * 16 + 3 = 35, so its sample starts at byte 35 for grey and at
      // byte 210 for RGB.
      const QByteArray stored = rows.mid((2 * kW + 3) * sampleBytes, sampleBytes);
      // A tRNS entry is 16 bits wide at any depth, so the 8-bit grey gets a zero byte in front:
      // level 62 is stored as 00 3E.
      const QByteArray key = grey ? QByteArray(1, 0) + stored : stored;  // grey: one 16-bit value
      // Colour type 0 is grey and 2 is RGB. Neither has an alpha channel, so the alpha can come
      // just from tRNS.
      QVERIFY(writeBytes(file, handPng(grey ? 8 : 16, grey ? 0 : 2, rows, pngChunk("tRNS", key))));
    } else if (kind == "pngpal" || kind == "pngpalopaque") {
      QImage pal(kW, kH, QImage::Format_Indexed8);
      if (kind == "pngpal")
        pal.setColorTable({qRgba(255, 0, 0, 255), qRgba(0, 0, 255, 0), qRgba(0, 255, 0, 128)});
      else
        pal.setColorTable({qRgb(255, 0, 0), qRgb(0, 0, 255), qRgb(0, 255, 0)});
      // Uses all three palette entries in every row, so in the transparent case the alphas 255, 0
      // and 128 all occur.
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) pal.setPixel(x, y, uint((x + 2 * y) % 3));
      QVERIFY(pal.save(file, "PNG"));
      expected = pal.convertToFormat(QImage::Format_RGBA8888);
    } else if (kind == "tif8" || kind == "tif8tiled") {
      expected = pattern8();
      QVERIFY(expected.save(png, "PNG"));
      QStringList args{png, "-define", straight};
      // The picture is 12 rows high, so a 16 x 16 tile reaches four rows past its bottom edge.
      // Those rows must not end up in the frame.
      if (kind == "tif8tiled")
        args << "-define"
             << "tiff:tile-geometry=16x16";
      QVERIFY(magick(args << tif));
      file = tif;
    } else if (kind == "tif16" || kind == "tif16planar" || kind == "tif16msb" || kind == "tifga16") {
      const bool grey = kind == "tifga16";
      expected = rounded8(pattern16(grey));
      QVERIFY(pattern16(grey).save(png16, "PNG"));
      QStringList args{png16, "-define", straight, "-depth", "16"};
      if (kind == "tif16planar")
        args << "-interlace"
             << "plane";
      if (kind == "tif16msb")
        args << "-endian"
             << "MSB";
      if (grey)
        args << "-type"
             << "GrayscaleAlpha";
      QVERIFY(magick(args << tif));
      if (grey) QCOMPARE(identify("%[channels] %z", tif), QStringLiteral("graya 16"));
      file = tif;
    } else if (kind == "tifga8") {
      expected = greyed(pattern8());
      QVERIFY(expected.save(png, "PNG"));
      QVERIFY(magick({png, "-define", straight, "-type", "GrayscaleAlpha", "-depth", "8", tif}));
      QCOMPARE(identify("%[channels] %z", tif), QStringLiteral("graya 8"));
      file = tif;
    } else if (kind == "tifrgb") {
      expected = opaque(pattern8());
      QVERIFY(pattern8().convertToFormat(QImage::Format_RGB888).save(png, "PNG"));
      QVERIFY(magick({png, "-depth", "8", tif}));
      file = tif;
    } else if (kind == "tifcmyk") {
      // Top half C 0 M 128 Y 255 K 0, bottom half K 51 only.
      QVERIFY(magick({"-size", "16x6", "xc:cmyk(0,128,255,0)", "-size", "16x6", "xc:cmyk(0,0,0,51)",
                      "-append", "-depth", "8", tif}));
      // Makes sure the file was not turned into RGB on writing, which would leave the CMYK
      // conversion untested.
      QCOMPARE(identify("%[colorspace]", tif), QStringLiteral("CMYK"));
      expected = QImage(kW, kH, QImage::Format_RGBA8888);
      // Each channel is (255 - ink) * (255 - K) / 255: magenta 128 leaves 127 of green, and K 51
      // alone leaves 204 everywhere.
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
          expected.setPixelColor(x, y, y < 6 ? QColor(255, 127, 0) : QColor(204, 204, 204));
      file = tif;
    } else if (kind.startsWith("tifrgbtiles") || kind == "tifgreytiles" || kind == "tifpaltiles") {
      // 192 colours: a palette holds them all.
      expected = opaque(pattern8());
      if (kind == "tifgreytiles") expected = greyed(expected);
      QVERIFY(expected.convertToFormat(QImage::Format_RGB888).save(png, "PNG"));
      QStringList args{png, "-depth", "8", "-define"};
      // With 256 x 256 the whole picture lies in a corner of one tile; with 16 x 16 the tile
      // matches the width and is cut just in height.
      args << (kind == "tifrgbtiles16" || kind == "tifpaltiles" ? "tiff:tile-geometry=16x16"
                                                                : "tiff:tile-geometry=256x256");
      if (kind == "tifgreytiles")
        args << "-type"
             << "Grayscale";
      if (kind == "tifpaltiles")
        args << "-type"
             << "Palette";
      QVERIFY(magick(args << tif));
      QCOMPARE(identify("%[tiff:photometric]", tif), kind == "tifgreytiles"  ? QStringLiteral("min-is-black")
                                                     : kind == "tifpaltiles" ? QStringLiteral("palette")
                                                                             : QStringLiteral("RGB"));
      file = tif;
    } else if (kind == "tif16tiles") {
      expected = opaque(rounded8(pattern16(false)));
      // Drops the alpha and keeps 16 bits per colour, so the rounding to 8 bits still has to be
      // done by the reader.
      QVERIFY(pattern16(false).convertToFormat(QImage::Format_RGBX64).save(png16, "PNG"));
      QVERIFY(magick({png16, "-alpha", "off", "-depth", "16", "-define", "tiff:tile-geometry=16x16", tif}));
      QCOMPARE(identify("%[channels] %z", tif), QStringLiteral("srgb 16"));
      file = tif;
    } else if (kind == "tifpages") {
      expected = pattern8();
      QVERIFY(expected.save(png, "PNG"));
      // The second page has the same size but other content, so reading the wrong page shows in
      // the pixels and not in the size. `png16` merely serves as a second file name here.
      QVERIFY(QImage(kW, kH, QImage::Format_RGB888).save(png16, "PNG"));
      QVERIFY(magick({png, png16, "-define", straight, tif}));
      // Each page prints the page count, so two pages give "2 2".
      QCOMPARE(identify("%n ", tif), QStringLiteral("2 2"));
      file = tif;
    }
    // Catches a kind in the table that no branch above handles.
    QVERIFY(!expected.isNull());
    // Passes as well when the branch made no such file. After this the picture under test is the
    // one left to read.
    QVERIFY(QFile::remove(png) || !QFile::exists(png));
    QVERIFY(QFile::remove(png16) || !QFile::exists(png16));

    QString error;
    auto s = openSeq(file, 25, {}, &error);
    QVERIFY2(s, qPrintable(error));
    QCOMPARE(s->info.alpha, alpha);
    QCOMPARE(s->info.width, kW);
    QCOMPARE(s->info.height, kH);
    Frame got;
    QCOMPARE(s->nextVideo(got), 1);
    const Frame want = frameOf(expected, alpha);
    QCOMPARE(got.width, kW);
    QCOMPARE(got.height, kH);
    // Vectors are compared whole, so a single differing sample fails. For a picture without alpha
    // both must be empty.
    QCOMPARE(got.a, want.a);  // alpha exactly as stored (none without alpha)
    QCOMPARE(got.y, want.y);
    QCOMPARE(got.u, want.u);
    QCOMPARE(got.v, want.v);
    QCOMPARE(got.matrix, 709);
    QVERIFY(!got.fullRange);
  }

  // The first, middle and last images decide; frames of an alpha sequence
  // from opaque images carry an opaque alpha plane.
  void alphaProbe_data() {
    // One letter per image: o RGB, a RGBA, p palette with a transparent colour;
    // upper case (O RGB, T RGBA) for TIFF files.
    QTest::addColumn<QString>("images");
    QTest::addColumn<bool>("alpha");
    QTest::newRow("all opaque") << "ooooo" << false;
    QTest::newRow("first has alpha") << "aoooo" << true;
    QTest::newRow("middle has alpha") << "ooaoo" << true;
    // Of five images those at index 0, 2 and 4 are looked at; this alpha is at index 3.
    QTest::newRow("fourth of five: not probed") << "oooao" << false;
    QTest::newRow("last image") << "oooooa" << true;
    QTest::newRow("only an unprobed one") << "oaooo" << false;
    QTest::newRow("last is a transparent palette") << "ooop" << true;
    QTest::newRow("tiff, all opaque") << "OOOO" << false;
    QTest::newRow("tiff, last has alpha") << "OOOT" << true;
    QTest::newRow("tiff, only an unprobed one") << "OTOOO" << false;
  }

  void alphaProbe() {
    QFETCH(QString, images);
    QFETCH(bool, alpha);
    const QString dir = folder();
    const QImage rgb = pattern8().convertToFormat(QImage::Format_RGB888);
    // One upper-case letter makes the whole row TIFF. The letters are lowered afterwards, so the
    // branches below need just one case.
    const bool tiff = images != images.toLower();
    images = images.toLower();
    for (int i = 0; i < images.size(); ++i) {
      const QString path = dir + QStringLiteral("/s%1.%2").arg(QString::number(i + 1), tiff ? "tif" : "png");
      const char* format = tiff ? "TIFF" : "PNG";
      if (images[i] == 'a' || images[i] == 't') {
        QVERIFY(pattern8().save(path, format));
      } else if (images[i] == 'p') {
        QVERIFY(pattern8().save(path, "PNG"));
      } else if (images[i] == 'p') {
        QImage pal(kW, kH, QImage::Format_Indexed8);
        pal.setColorTable({qRgb(0, 0, 0), qRgba(0, 0, 0, 0)});
        pal.fill(0);
        QVERIFY(pal.save(path, "PNG"));
      } else {
        QVERIFY(rgb.save(path, format));
      }
    }
    auto s = openSeq(dir);
    QVERIFY(s);
    QCOMPARE(s->info.alpha, alpha);
    Frame f;
    for (int i = 0; i < images.size(); ++i) {
      QCOMPARE(s->nextVideo(f), 1);
      if (!alpha) {
        // Holds also for rows such as "oooao": the decision made on opening applies to every
        // frame, even one whose image has alpha.
        QVERIFY(f.a.empty());
      } else if (images[i] == 'o') {
        // 16 * 12 = 192 samples, each opaque.
        QCOMPARE(f.a, std::vector<uint8_t>(size_t(kW * kH), 255));
      } else if (images[i] == 'a' || images[i] == 't') {
        QCOMPARE(f.a, frameOf(pattern8(), true).a);
      }
    }
  }

  // ---- Failures ----

  void differentSize() {
    const QString dir = folder();
    QVERIFY(put(dir + "/a1.png"));
    QVERIFY(put(dir + "/a2.png", "small"));
    QVERIFY(put(dir + "/a3.png"));
    auto s = openSeq(dir);
    QVERIFY(s);
    Frame f;
    QCOMPARE(s->nextVideo(f), 1);
    const QString text = QStringLiteral("Image a2.png has a different size (8×6 instead of 16×12)");
    QCOMPARE(s->nextVideo(f), -1);
    QCOMPARE(s->error, text);
    // Emptied so that the comparison below proves the second failure sets the text again.
    s->error.clear();
    QCOMPARE(s->nextVideo(f), -1);  // no advance: the same failure again
    QCOMPARE(s->error, text);
    // The text follows the language set at the time of the call, so it is not one kept from an
    // earlier failure.
    ztool::g_lang = 0;
    QCOMPARE(s->nextVideo(f), -1);
    QCOMPARE(s->error, QStringLiteral("Bild a2.png hat eine abweichende Größe (8×6 statt 16×12)"));
    // Later tests compare English texts again.
    ztool::g_lang = 1;
  }

  // Reading forward decodes the following images ahead; every frame still
  // equals the one a seek to it gives, also across held gaps, after a seek
  // back in the middle of a forward read, and at the end.
  void forwardReadEqualsSeeks() {
    const QString dir = folder();
    // 4 and 9 are missing. Ten of twelve are present, so the gaps are held and twelve frames
    // result: index 3 repeats image 3 and index 8 repeats image 8.
    for (int i : {1, 2, 3, 5, 6, 7, 8, 10, 11, 12}) {
      QImage img(24, 10, QImage::Format_RGBA8888);
      // Every image has one colour and alpha of its own, so a frame taken from the wrong file
      // shows in its planes. At i = 12 the values are 240, 15, 84 and 220, still within a byte.
      img.fill(QColor(i * 20, 255 - i * 20, i * 7, 40 + i * 15));
      QVERIFY(img.save(dir + QStringLiteral("/s%1.png").arg(i, 2, 10, QLatin1Char('0'))));
    }
    auto forward = openSeq(dir, 25);
    QVERIFY(forward);
    const long long frames = forward->info.frames;
    QCOMPARE(frames, 12LL);
    std::vector<Frame> read;
    Frame f;
    while (forward->nextVideo(f) == 1) read.push_back(f);
    QCOMPARE((long long)read.size(), frames);
    // A second source, read from the last frame to the first with a seek before each read, so no
    // frame profits from plain forward order.
    auto single = openSeq(dir, 25);
    QVERIFY(single);
    for (long long i = frames - 1; i >= 0; --i) {
      QVERIFY(single->seekVideo(double(i) / 25));
      QCOMPARE(single->nextVideo(f), 1);
      QCOMPARE(f.time, read[size_t(i)].time);
      QVERIFY(f.y == read[size_t(i)].y && f.u == read[size_t(i)].u && f.a == read[size_t(i)].a);
    }
    // Back to frame 2 after reading ahead to frame 6, then forward again.
    QVERIFY(forward->seekVideo(0));
    // Takes frames 0 to 6, so the seek that follows goes back over images already read.
    for (int i = 0; i < 7; ++i) QCOMPARE(forward->nextVideo(f), 1);
    QVERIFY(forward->seekVideo(2 / 25.0));
    for (long long i = 2; i < frames; ++i) {
      QCOMPARE(forward->nextVideo(f), 1);
      QVERIFY(f.y == read[size_t(i)].y && f.v == read[size_t(i)].v && f.a == read[size_t(i)].a);
    }
    QCOMPARE(forward->nextVideo(f), 0);
  }

  // Frame times are known ahead; a skipped frame is not decoded, but its
  // size is still checked.
  void skipAndUpcomingTimes() {
    const QString dir = folder();
    QVERIFY(put(dir + "/a1.png"));
    QVERIFY(put(dir + "/a2.png", "small"));
    QVERIFY(put(dir + "/a3.png"));
    QVERIFY(put(dir + "/a4.png"));
    auto s = openSeq(dir, 25);
    QVERIFY(s);
    // Not a valid time, so the 0.0 below can only have been set by the call.
    double t = -1;
    QVERIFY(s->upcomingTime(0, t) && t == 0.0);
    QVERIFY(s->upcomingTime(3, t) && t == 3 / 25.0);
    // Four frames have the indices 0 to 3, counted from the next one to be read.
    QVERIFY(!s->upcomingTime(4, t));
    Frame f;
    QCOMPARE(s->nextVideo(f), 1);
    QCOMPARE(s->skipVideo(), -1);  // a2 has another size, and skipping does not advance
    QCOMPARE(s->error, QStringLiteral("Image a2.png has a different size (8×6 instead of 16×12)"));
    // Steps over the image that fails, which neither reading nor skipping does by itself.
    QVERIFY(s->seekVideo(2 / 25.0));
    // The position is now frame 2, so one further is frame 3.
    QVERIFY(s->upcomingTime(1, t) && t == 3 / 25.0);
    QCOMPARE(s->skipVideo(), 1);
    QCOMPARE(s->nextVideo(f), 1);
    QCOMPARE(f.time, 3 / 25.0);
    QCOMPARE(s->skipVideo(), 0);
  }

  void unreadable_data() {
    QTest::addColumn<QString>("first");   // kind of a1.<suffix>
    QTest::addColumn<QString>("second");  // kind of a2.<suffix>
    QTest::addColumn<QString>("reason");  // the decoder's reason, empty when open succeeds
    QTest::addColumn<QString>("suffix");  // of both files
    QTest::newRow("first not a picture") << "garbage"
                                         << "good"
                                         << "Format not readable"
                                         << "png";
    QTest::newRow("first cut short") << "truncated"
                                     << "good"
                                     << "Image not readable"
                                     << "png";
    QTest::newRow("first claims 100000x100000") << "huge"
                                                << "good"
                                                << "Image not readable"
                                                << "png";
    QTest::newRow("later not a picture") << "good"
                                         << "garbage"
                                         << "Format not readable"
                                         << "png";
    QTest::newRow("later cut short") << "good"
                                     << "truncated"
                                     << "Image not readable"
                                     << "png";
    QTest::newRow("later claims 100000x100000") << "good"
                                                << "huge"
                                                << "Image not readable"
                                                << "png";
    // Tiles of a few pixels are refused as the file is opened, by our TIFF
    // reader and before Qt's, rather than read one at a time.
    QTest::newRow("first in 1-pixel tiles") << "pixel tiles"
                                            << "good"
                                            << "Format not readable"
                                            << "tif";
    QTest::newRow("first in 1-pixel tiles, RGB (Qt's reader)") << "pixel tiles, RGB"
                                                               << "good"
                                                               << "Format not readable"
                                                               << "tif";
    QTest::newRow("later in 1-pixel tiles") << "good"
                                            << "pixel tiles"
                                            << "Format not readable"
                                            << "tif";
  }

  void unreadable() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, reason);
    QFETCH(QString, suffix);
    const QString dir = folder();
    QVERIFY(put(dir + "/a1." + suffix, first));
    QVERIFY(put(dir + "/a2." + suffix, second));
    // Just one of the two files is damaged in each row; the message must name that one, in the
    // platform's own path notation.
    const QString bad = QDir::toNativeSeparators(dir + (first != "good" ? "/a1." : "/a2.") + suffix);
    const QString text = "Image not readable:\n" + bad + '\n' + reason;
    QString error;
    auto s = openSeq(dir, 25, {}, &error);
    // The first image is needed to open the sequence at all, so its failure gives no source. A
    // later one shows when its frame is read.
    if (first != "good") {
      QVERIFY(!s);
      QCOMPARE(error, text);
      return;
    }
    QVERIFY2(s, qPrintable(error));
    Frame f;
    QCOMPARE(s->nextVideo(f), 1);
    QCOMPARE(s->nextVideo(f), -1);
    QCOMPARE(s->error, text);
    // The position stays at the failed frame, so asking again gives the same result and text.
    QCOMPARE(s->nextVideo(f), -1);
    QCOMPARE(s->error, text);
  }

  void unreadableTiff_data() {
    QTest::addColumn<QString>("kind");
    // Arguments for `convert`, split at the blanks.
    QTest::newRow("grey+alpha cut short") << "-type GrayscaleAlpha";
    QTest::newRow("rgba cut short") << "-depth 16";
  }

  // A TIFF cut in the middle of its pixel data fails cleanly on both readers.
  void unreadableTiff() {
    QFETCH(QString, kind);
    const QString dir = folder();
    const QString png = tmp.path() + "/big.png";
    QImage img(64, 48, QImage::Format_RGBA8888);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x)
        img.setPixelColor(x, y, QColor(x * 4, y * 5, (x * y) % 256, (x + y) % 256));
    QVERIFY(img.save(png, "PNG"));
    const QString tif = dir + "/a1.tif";
    QVERIFY(
        magick(QStringList{png, "-define", "tiff:alpha=unassociated"} + kind.split(' ') + QStringList{tif}));
    QFile f(tif);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    // Closed before the same path is written again below.
    f.close();
    // Keep the header and the first part of the pixels.
    QVERIFY(writeBytes(tif, all.left(all.size() / 3)));
    QString error;
    auto s = openSeq(tif, 25, {}, &error);
    QVERIFY(!s);
    // Just the part up to the reason is fixed here, since the two readers may word the reason
    // differently.
    QVERIFY2(error.startsWith("Image not readable:\n" + QDir::toNativeSeparators(tif) + '\n'),
             qPrintable(error));
  }

  // ---- Sound ----

  void sound_data() {
    // Written as "name:how": ":1" asks for mono, ":bad" for a broken file, and a bare name for
    // stereo.
    QTest::addColumn<QStringList>("wavs");  // beside the images: name, with "bad" for a file that is no sound
    QTest::addColumn<QString>(
        "choice");                      // "@other": a good WAV in another folder; "@bad": a broken one there
    QTest::addColumn<QString>("used");  // file name of the sound used, empty for none
    QTest::addColumn<int>("channels");
    QTest::newRow("auto, one wav") << QStringList{"s.wav"} << "auto"
                                   << "s.wav" << 2;
    QTest::newRow("auto, upper-case suffix") << QStringList{"S.WAV"} << "auto"
                                             << "S.WAV" << 2;
    QTest::newRow("auto, mono") << QStringList{"m.wav:1"} << "auto"
                                << "m.wav" << 1;
    // With two sounds there is no telling which belongs to the pictures, so none is used.
    QTest::newRow("auto, two wavs") << QStringList{"s.wav", "t.wav"} << "auto"
                                    << "" << 0;
    QTest::newRow("auto, none") << QStringList{} << "auto"
                                << "" << 0;
    QTest::newRow("auto, one broken wav") << QStringList{"s.wav:bad"} << "auto"
                                          << "" << 0;
    // Just the lower-case word is special. This one is taken as a path, which does not exist, and
    // the pictures open without sound.
    QTest::newRow("AUTO is a file name") << QStringList{"s.wav"} << "AUTO"
                                         << "" << 0;
    QTest::newRow("empty: no sound") << QStringList{"s.wav"} << ""
                                     << "" << 0;
    QTest::newRow("path") << QStringList{"s.wav", "t.wav"} << "@other"
                          << "other.wav" << 2;
    QTest::newRow("path of a broken wav") << QStringList{"s.wav"} << "@bad"
                                          << "" << 0;
    QTest::newRow("path that does not exist") << QStringList{} << "@missing"
                                              << "" << 0;
  }

  void sound() {
    QFETCH(QStringList, wavs);
    QFETCH(QString, choice);
    QFETCH(QString, used);
    QFETCH(int, channels);
    const QString dir = folder();
    // Keeps the chosen sound away from the images, so it can be found through its path alone.
    const QString other = folder();
    for (const char* f : {"a1.png", "a2.png"}) QVERIFY(put(dir + '/' + f));
    for (const QString& spec : wavs) {
      const QString name = spec.section(':', 0, 0), how = spec.section(':', 1);
      // The broken file has a RIFF header whose size, 16, matches the bytes after it, but no
      // format or data. The length 24 is given because the zero bytes would otherwise end the text
      // early.
      if (how == "bad")
        QVERIFY(writeBytes(dir + '/' + name, QByteArray("RIFF\x10\0\0\0WAVEjunkjunkjunk", 24)));
      else
        QVERIFY(wavFile(dir + '/' + name, how.isEmpty() ? 2 : how.toInt()));
    }
    QString wav = choice;
    if (choice == "@other") {
      wav = other + "/other.wav";
      QVERIFY(wavFile(wav, 2));
    } else if (choice == "@bad") {
      wav = other + "/bad.wav";
      QVERIFY(writeBytes(wav, QByteArray(500, '\0')));
    } else if (choice == "@missing") {
      wav = other + "/missing.wav";
    }

    QString error;
    auto s = openSeq(dir + "/a1.png", 25, wav, &error);
    QVERIFY2(s, qPrintable(error));
    std::vector<float> samples;
    double start = -1;
    // A missing or broken sound does not fail the open: the source reports no sound, and reading
    // it gives the end, 0, rather than an error.
    if (used.isEmpty()) {
      QVERIFY(!s->info.audio);
      QVERIFY(s->info.audioPath.isEmpty());
      QCOMPARE(s->info.audioRate, 0);
      QCOMPARE(s->nextAudio(samples, start), 0);
      return;
    }
    QVERIFY(s->info.audio);
    QCOMPARE(QFileInfo(s->info.audioPath).fileName(), used);
    QCOMPARE(s->info.audioCodec, QStringLiteral("WAV"));
    QCOMPARE(s->info.audioRate, 48000);
    QCOMPARE(s->info.audioChannels, channels);

    // The whole sound, from time 0, at the reported rate and channels.
    size_t total = 0;
    int blocks = 0;
    // Each block returns 1 and the end 0. An error of -1 stops the test at the comparison instead
    // of looping on.
    for (int r; (r = s->nextAudio(samples, start)) != 0;) {
      QCOMPARE(r, 1);
      if (blocks++ == 0) QVERIFY2(std::abs(start) < 0.001, qPrintable(QString::number(start)));
      // The samples are interleaved, so a block must hold whole groups of one sample per channel.
      QCOMPARE(samples.size() % size_t(channels), size_t(0));
      total += samples.size() / size_t(channels);
    }
    // Half a second at 48000 Hz is 24000 samples per channel. The margin of 480, or 10 ms, leaves
    // room for what resampling adds or drops at the ends.
    QVERIFY2(std::abs(double(total) - 24000.0) < 480, qPrintable(QString::number(total)));
  }

  // A sound file that was there when the sequence opened but is gone when the
  // sound is first read: a read error on every call, never a quiet end.
  void wavLostAfterOpening() {
    const QString dir = folder();
    for (const char* f : {"a1.png", "a2.png"}) QVERIFY(put(dir + '/' + f));
    QVERIFY(wavFile(dir + "/sound.wav", 2));
    QString error;
    auto s = openSeq(dir + "/a1.png", 25, QStringLiteral("auto"), &error);
    QVERIFY2(s, qPrintable(error));
    // The sound was accepted on opening, so the failure below can come just from reading it.
    QVERIFY(s->info.audio);
    QVERIFY(QFile::remove(dir + "/sound.wav"));
    std::vector<float> samples;
    double start = 0;
    QCOMPARE(s->nextAudio(samples, start), -1);
    QCOMPARE(s->error, QStringLiteral("Audio: file not readable"));
    QCOMPARE(s->nextAudio(samples, start), -1);
  }
};

// Runs the slots under a QCoreApplication, which is enough for QImage, so no display is needed.
// The .moc include must follow because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSourceImages)
#include "tst_sourceimages.moc"
