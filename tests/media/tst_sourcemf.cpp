// The video-file source and its audio reader: real files made with ffmpeg
// when the test starts, synthetic readers for what FFmpeg never delivers
// (display apertures, bottom-up rows, RGB32, type changes, missing decoders,
// stalled audio).

#include "tests/media/FfmpegBatch.h"
#include "toolkit/core/Localize.h"
#include "toolkit/media/MfReader.h"
#include "toolkit/media/SourceMf.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace ztool;

namespace {

// The tests compare these texts in full with QCOMPARE, so a changed word or line break fails them.
// They are the English versions, which is why initTestCase sets g_lang before anything is opened.
const QString kUnknownFormat = QStringLiteral(
    "This file cannot be opened (unknown format).\n\nPlease export videos with alpha (e.g. from "
    "DaVinci Resolve) as a PNG or TIFF image sequence.");
const QString kNoVideo = QStringLiteral("The file contains no video.");
const QString kIndexCut = QStringLiteral(
    "This file is cut short or damaged: the index that lists its pictures and sound is missing or "
    "incomplete.");
const QString kHevcNeeded = QStringLiteral(
    "This video is HEVC (H.265), and the installed video libraries (FFmpeg) have no HEVC decoder.");
const QString kHevcFailed = QStringLiteral(
    "The HEVC video could not be decoded: its first picture is damaged or uses a form of HEVC the "
    "decoder does not support.");
const QString kBufferError = QStringLiteral("Buffer not readable");
const QString kAudioReadError = QStringLiteral("Audio: read error");

// ---- synthetic readers ---------------------------------------------------------

struct FakePicture {
  // The sample handed out points straight into this vector, so it has to stay unchanged for as
  // long as the reader that holds it is in use.
  std::vector<uint8_t> bytes;
  int pitch = 0;  // 0: a plain buffer (the type's stride applies)
  long long firstRow = 0;
  // Ten million units make a second: 400000 is 0.04 s, one picture at 25 fps.
  long long time = 0;       // 100 ns
  bool typeChange = false;  // this sample brings `newType`
  // Read only when typeChange is set; otherwise the reader keeps the type it had.
  MfCurrentType newType;
  // Turned round into buffer.readable when the sample is filled in.
  bool unreadable = false;
  long long length = -1;  // claimed length; -1: the real one
};

// Each value breaks the sound at a different stage. None hides the stream altogether, RefuseType
// fails in setOutputType, NoCurrentType fails one step later in currentType, and the two endless
// modes and ErrorFlag open normally and only go wrong in readAudio.
enum class FakeAudio { None, Blocks, EndlessEmpty, EndlessGaps, ErrorFlag, RefuseType, NoCurrentType };

// A plain description of a file that a test fills in before calling useFake. Readers work on
// copies of it, so changing a field afterwards has no effect until useFake is called again;
// audioReads is the one exception.
struct FakeMedia {
  uint32_t subtype = mfFourCC('H', '2', '6', '4');
  // Refusing NV12 while RGB32 stays allowed is how the RGB32 tests reach that path; refusing both
  // plays a missing decoder.
  bool acceptNv12 = true;
  bool acceptRgb32 = true;
  MfCurrentType type;
  std::vector<FakePicture> pictures;
  FakeAudio audio = FakeAudio::None;
  // The count the stream claims for itself. It also becomes the output count when the caller asks
  // for 0 channels.
  int audioChannels = 2;
  // Time stamp in 100 ns and the interleaved samples: {5000000, four floats} is two stereo sample
  // pairs at 0.5 s.
  std::vector<std::pair<long long, std::vector<float>>> audioBlocks;
  // Shared on purpose: every copy of the description counts into the same number, so a test can
  // see the reads made by a reader it never holds itself.
  std::shared_ptr<long long> audioReads = std::make_shared<long long>(0);
};

// Plays a FakeMedia through the MfReader interface. Pictures and sound blocks have separate
// positions, and the video type is kept apart from the description because a sample can replace it
// midway.
class FakeReader : public MfReader {
 public:
  // current_ is set from m_ and not from the parameter, which has been moved from by then. This
  // needs m_ to be declared before current_, since members are initialised in order of
  // declaration.
  explicit FakeReader(FakeMedia media) : m_(std::move(media)), current_(m_.type) {}

  // Nothing is remembered about the selection; the result only tells whether the stream exists.
  // With FakeAudio::None the audio stream does not.
  bool setStreamSelection(uint32_t stream, bool) override {
    return stream == kMfAllStreams || isVideo(stream) || isAudio(stream);
  }
  // Any stream other than the one video and the optional audio gives InvalidStream, so a request
  // for a second sound track finds nothing here.
  MfStatus nativeType(uint32_t stream, MfNativeType& out) override {
    out = MfNativeType{};
    if (isVideo(stream)) {
      out.major = MfMajor::Video;
      out.subtype = m_.subtype;
      out.width = m_.type.width;
      out.height = m_.type.height;
      out.fpsNum = 25;
      out.fpsDen = 1;
      return MfStatus::Ok;
    }
    if (isAudio(stream)) {
      out.major = MfMajor::Audio;
      // The tag that audioLabels expects to be named AAC, hence the "(AAC)" in the texts of
      // audioOpenFailures.
      out.subtype = 0x1610;
      out.sampleRate = 44100;
      out.channels = m_.audioChannels;
      return MfStatus::Ok;
    }
    return MfStatus::InvalidStream;
  }
  // For audio the request is stored and later reported by currentType, so a test can read off
  // which rate and channel count were asked for. No conversion takes place: the blocks are
  // delivered as they are.
  bool setOutputType(uint32_t stream, MfOutput format, int rate, int channels) override {
    // Only NV12 and RGB32 can be accepted for video, each by its own switch; any other format is
    // refused.
    if (isVideo(stream))
      return format == MfOutput::NV12 ? m_.acceptNv12 : format == MfOutput::RGB32 && m_.acceptRgb32;
    if (!isAudio(stream) || m_.audio == FakeAudio::RefuseType) return false;
    // Zero stands for "as in the stream": rate 0 becomes 44100 and channels 0 becomes the native
    // count.
    audioRate_ = rate ? rate : 44100;
    audioChannels_ = channels ? channels : m_.audioChannels;
    return true;
  }
  // For video this follows the last type change that readSample delivered, so the answer depends
  // on how far reading has got.
  bool currentType(uint32_t stream, MfCurrentType& out) override {
    if (isVideo(stream)) {
      out = current_;
      return true;
    }
    if (!isAudio(stream) || m_.audio == FakeAudio::NoCurrentType) return false;
    out = MfCurrentType{};
    out.sampleRate = audioRate_;
    out.channels = audioChannels_;
    return true;
  }
  bool duration(long long& out) override {
    // 2 s in units of 100 ns, whatever pictures the description holds.
    out = 20000000;
    return true;
  }
  // The target is ignored and reading restarts at the first picture. The sound position and the
  // current video type stay as they are.
  bool setPosition(long long) override {
    next_ = 0;
    return true;
  }
  // The result is true on every path; the end, an error or a missing sample are told only through
  // the fields of the sample.
  bool readSample(uint32_t stream, MfSample& out) override {
    // Clears what the last sample left behind, so that a flag such as typeChanged or endOfStream
    // cannot carry over.
    out = MfSample{};
    if (isAudio(stream)) return readAudio(out);
    if (next_ >= m_.pictures.size()) {
      out.endOfStream = true;
      return true;
    }
    const FakePicture& p = m_.pictures[next_++];
    // The type is switched before the sample is returned, so a caller that sees typeChanged and
    // then asks currentType gets the layout of this very sample, not of the one before.
    if (p.typeChange) {
      current_ = p.newType;
      out.typeChanged = true;
    }
    out.present = true;
    out.time = p.time;
    out.buffer.readable = !p.unreadable;
    out.buffer.data = p.bytes.data();
    // The claimed length may differ from the real one: badBuffers claims 64 bytes for a picture of
    // 72.
    out.buffer.length = p.length >= 0 ? p.length : static_cast<long long>(p.bytes.size());
    out.buffer.pitch = p.pitch;
    out.buffer.firstRow = p.firstRow;
    return true;
  }

 private:
  // A stream can be named by the "first video" constant or by its index, and both mean the same
  // one here. Audio does likewise with index 1.
  bool isVideo(uint32_t s) const { return s == kMfFirstVideoStream || s == 0; }
  bool isAudio(uint32_t s) const {
    return m_.audio != FakeAudio::None && (s == kMfFirstAudioStream || s == 1);
  }
  bool readAudio(MfSample& out) {
    // Counted before the mode is looked at, so reads that deliver nothing are counted too;
    // stalledAudio relies on that.
    ++*m_.audioReads;
    switch (m_.audio) {
      case FakeAudio::EndlessEmpty:
        out.present = true;  // a sample without a single byte
        out.buffer.data = nullptr;
        out.buffer.length = 0;
        return true;
      case FakeAudio::EndlessGaps:
        return true;  // no sample at all
      case FakeAudio::ErrorFlag:
        // The call itself still succeeds; the failure is visible only in this flag.
        out.error = true;
        return true;
      // Blocks ends up here, and so would RefuseType and NoCurrentType if they were ever read.
      // None cannot, because isAudio is false for it.
      default:
        break;
    }
    if (nextBlock_ >= m_.audioBlocks.size()) {
      out.endOfStream = true;
      return true;
    }
    const auto& b = m_.audioBlocks[nextBlock_++];
    out.present = true;
    out.time = b.first;
    out.buffer.data = reinterpret_cast<const uint8_t*>(b.second.data());
    // The length is in bytes, not samples: four floats give 16.
    out.buffer.length = static_cast<long long>(b.second.size() * sizeof(float));
    return true;
  }

  FakeMedia m_;
  MfCurrentType current_;
  size_t next_ = 0;
  size_t nextBlock_ = 0;
  int audioRate_ = 0;
  int audioChannels_ = 0;
};

// The factory keeps its own copy of the description and builds a new reader on each call, so every
// opening starts at the first picture and the first block. It stays in force until cleanup or
// until another factory is set.
void useFake(const FakeMedia& media) {
  setMfReaderFactory([media](const QString&, QString*) { return std::make_unique<FakeReader>(media); });
}

// Aperture and stride keep their defaults; tests that need them set them afterwards.
MfCurrentType videoType(int w, int h) {
  MfCurrentType t;
  t.width = w;
  t.height = h;
  return t;
}

// NV12 of a coded w x h picture with Y(r, c) = 10r + c, U = 100 + 10r + c,
// V = 200 + 10r + c for chroma row r and pair c.
FakePicture nv12(int w, int h, int pitch, long long time = 0) {
  FakePicture p;
  // Chroma has half the rows, rounded up so that an odd last row still has its colour: 6 rows give
  // 3, 5 rows would also give 3.
  const int cr = (h + 1) / 2;
  // The filler 0xEE (238) lies above every value the tests' pictures contain, the largest being V
  // = 223 in an 8 x 6 picture. A row read with the wrong pitch therefore shows up as 238 in the
  // comparison.
  p.bytes.assign(size_t(pitch) * (h + cr), 0xEE);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) p.bytes[size_t(r * pitch + c)] = uint8_t(10 * r + c);
  // The chroma plane begins after all h coded rows and uses the same pitch. U and V alternate byte
  // by byte, so pair c sits at 2c and 2c + 1.
  for (int r = 0; r < cr; ++r)
    for (int c = 0; c < (w + 1) / 2; ++c) {
      p.bytes[size_t((h + r) * pitch + 2 * c)] = uint8_t(100 + 10 * r + c);
      p.bytes[size_t((h + r) * pitch + 2 * c + 1)] = uint8_t(200 + 10 * r + c);
    }
  p.pitch = pitch;
  p.time = time;
  return p;
}

// One BGRx row of `n` pixels of one colour.
std::vector<uint8_t> bgrxRow(int n, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> row;
  // The bytes lie in the order blue, green, red. The fourth is neither 0 nor 255, so it would
  // stand out if it were taken for alpha.
  for (int i = 0; i < n; ++i) row.insert(row.end(), {b, g, r, 0x7F});
  return row;
}

// One delivery of nextAudio: start in seconds on the video's time line, samples interleaved over
// the channels.
struct Block {
  double start;
  std::vector<float> samples;
};

}  // namespace

// initTestCase makes all files once, and the tests only read them, apart from editListOfARealFile,
// which writes a changed copy under a new name. Tests with synthetic readers install a factory
// that cleanup removes again.
class TestSourceMf : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString path(const QString& name) const { return dir_.filePath(name); }

  // Reads until nextAudio returns something other than 1. A failure is only logged and the blocks
  // read so far are returned, so a caller must check the blocks themselves to notice sound that
  // broke off.
  static std::vector<Block> readAllAudio(MediaSource& s) {
    std::vector<Block> out;
    std::vector<float> samples;
    double start = 0;
    int r;
    while ((r = s.nextAudio(samples, start)) == 1) out.push_back({start, samples});
    if (r < 0) qWarning() << "audio failed:" << s.error;
    return out;
  }

 private Q_SLOTS:
  // Works in two rounds, because some files are made out of others: the first wait must finish
  // before the remuxes and the damaged copies read their sources, and the second before a test
  // opens any of the results.
  void initTestCase() {
    g_lang = 1;
    QVERIFY(dir_.isValid());
    // The cover picture is written by Qt and not by ffmpeg, so it is there before the first
    // command that takes it as input.
    QImage cover(32, 32, QImage::Format_RGB32);
    cover.fill(Qt::red);
    QVERIFY(cover.save(path("cover.png")));

    ztest::FfmpegBatch batch;
    // The output path goes last, where ffmpeg expects it, so each call lists only inputs and
    // options.
    auto make = [&](const char* name, const QStringList& args) { batch.add(args + QStringList{path(name)}); };
    // 2 s at 25 fps are the 50 pictures that realFiles counts; the small variant below gives 25.
    const QStringList video{"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=2"};
    const QStringList small{"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=1"};
    // A click of 1 ms at 1.000 s in 44.1 kHz AAC, with and without B-frames and
    // edit lists; the stereo MP4 with B-frames is also the plain H.264/AAC case.
    const QString click = QStringLiteral("aevalsrc=if(between(t\\,1\\,1.001)\\,0.9\\,0):s=%1:d=2");
    // The click is generated in mono and spread to two channels by -ac 2. At 44100 Hz its
    // millisecond is about 44 samples long.
    const QStringList clickAudio{"-f", "lavfi", "-i", click.arg(44100), "-ac", "2", "-c:a", "aac"};
    // The commas in the click expression are escaped for ffmpeg, whose filter syntax would
    // otherwise take them as the end of the filter.
    make("click_b.mp4",
         video + clickAudio + QStringList{"-c:v", "libx264", "-bf", "2", "-pix_fmt", "yuv420p"});
    make("click_b.mov", video + clickAudio + QStringList{"-c:v", "libx264", "-bf", "2"});
    // +faststart moves the index to the front of the file. The halved copy made further down
    // depends on it: its index survives the cut.
    make("click_nob.mp4",
         video + clickAudio + QStringList{"-c:v", "libx264", "-bf", "0", "-movflags", "+faststart"});
    // Two sound tracks of different rates, both with the click.
    make("two_tracks.mp4", video + QStringList{"-f",   "lavfi",   "-i",      click.arg(44100),
                                               "-f",   "lavfi",   "-i",      click.arg(22050),
                                               "-map", "0",       "-map",    "1",
                                               "-map", "2",       "-ac:a:0", "2",
                                               "-c:v", "libx264", "-c:a",    "aac"});
    // The log level keeps x265 from writing its statistics among the test output.
    make("hevc.mp4", small + QStringList{"-c:v", "libx265", "-x265-params", "log-level=error", "-pix_fmt",
                                         "yuv420p", "-tag:v", "hvc1"});
    // The one sine channel is copied to all six, which gives a true 5.1 stream for the reduction
    // to stereo.
    make("surround.mp4", small + QStringList{"-f", "lavfi", "-i", "sine=f=300:r=48000:d=1", "-af",
                                             "pan=5.1|FL=c0|FR=c0|FC=c0|LFE=c0|BL=c0|BR=c0", "-c:v",
                                             "libx264", "-c:a", "aac"});
    make("mono.mp4", small + QStringList{"-f", "lavfi", "-i", "sine=f=300:r=22050:d=1", "-c:v", "libx264",
                                         "-c:a", "aac"});
    make("prores.mov", small + QStringList{"-c:v", "prores_ks", "-profile:v", "0"});
    // ProRes 4444 whose pictures carry an alpha plane (half transparent).
    make("prores4444.mov",
         small + QStringList{"-vf",
                             "format=yuva444p10le,geq=lum='lum(X,Y)':cb='cb(X,Y)':"
                             "cr='cr(X,Y)':a='512'",
                             "-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le"});
    make("mpeg2.ts", small + QStringList{"-c:v", "mpeg2video"});
    // A raw elementary stream: no container, no time stamps, no duration.
    make("raw.h264", small + QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p"});
    // The cover is input 0 and is mapped first, so it becomes the first video stream of the file
    // and the real video the second. A reader that simply took the first one would deliver a 32 x
    // 32 picture.
    make("cover.mp4", QStringList{"-i", path("cover.png")} + video +
                          QStringList{"-f",
                                      "lavfi",
                                      "-i",
                                      "sine=r=44100:d=2",
                                      "-map",
                                      "0",
                                      "-map",
                                      "1",
                                      "-map",
                                      "2",
                                      "-ac",
                                      "2",
                                      "-c:v:0",
                                      "png",
                                      "-c:v:1",
                                      "libx264",
                                      "-c:a",
                                      "aac",
                                      "-disposition:v:0",
                                      "attached_pic"});
    // Here the cover is the only video stream, so the file has to count as one without video.
    make("cover.m4a", {"-i", path("cover.png"), "-f", "lavfi", "-i", "sine=r=44100:d=1", "-map", "0", "-map",
                       "1", "-c:v", "png", "-c:a", "aac", "-disposition:v:0", "attached_pic"});
    make("tone.wav", {"-f", "lavfi", "-i", "sine=r=22050:d=1", "-c:a", "pcm_s16le"});
    // Seek fixtures: 3 s at 30 fps, a key frame every 10 pictures.
    const QStringList gop{"-f", "lavfi",         "-i", "testsrc2=s=160x120:r=30:d=3", "-g",
                          "10", "-sc_threshold", "0"};
    // -sc_threshold 0 in the shared arguments stops x264 from adding key frames at scene changes,
    // so the distance between them is the one given by -g.
    make("gop_b.mp4", gop + QStringList{"-c:v", "libx264", "-bf", "3", "-pix_fmt", "yuv420p"});
    make("gop_nob.ts", gop + QStringList{"-c:v", "libx264", "-bf", "0", "-pix_fmt", "yuv420p"});
    make("gop_b.mpg", gop + QStringList{"-c:v", "mpeg2video", "-bf", "2"});
    // Long groups (a key frame every 60 pictures), where a seek decodes on
    // for up to two seconds and skips the pictures nothing refers to.
    make("gop60_b.mp4", {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=30:d=3", "-g", "60", "-sc_threshold", "0",
                         "-c:v", "libx264", "-bf", "3", "-pix_fmt", "yuv420p"});
    // An MPEG-2 program stream whose last I picture carries no time stamp.
    make("untimed_key.mpg", {"-f", "lavfi", "-i", "testsrc2=s=32x24:r=10:d=1", "-c:v", "mpeg2video", "-g",
                             "5", "-bf", "2", "-f", "vob"});
    make("gop_b10.mpg", {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=10:d=3", "-c:v", "mpeg2video", "-g", "5",
                         "-bf", "2", "-f", "vob"});
    // AVI, whose clock ticks once per picture.
    make("mjpeg10.avi", {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=10:d=2", "-c:v", "mjpeg"});
    make("mpeg4_b.avi",
         {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=2", "-c:v", "mpeg4", "-bf", "2", "-g", "12"});
    make("raw100.h264", {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=4", "-c:v", "libx264", "-bf", "2",
                         "-g", "25", "-pix_fmt", "yuv420p"});
    // The commands below read gop_b.mp4, gop60_b.mp4 and prores.mov, and the damaged files are cut
    // from finished ones, so everything so far must be complete.
    QVERIFY(batch.wait());
    // Copied without encoding again: the pictures are the same in each container and only the way
    // times and index are stored differs.
    for (const char* remux : {"gop_b.mov", "gop_b.avi", "gop_b.mkv", "gop_b.ts"})
      make(remux, {"-i", path("gop_b.mp4"), "-c", "copy"});
    make("gop60_b.ts", {"-i", path("gop60_b.mp4"), "-c", "copy"});
    // A second cut out at 1.3 s without re-encoding: the pictures from the key
    // frame at 0 s on are kept, the edit list shows 32 pictures from 1.3 s on.
    make("cut60_b.mp4", {"-ss", "1.3", "-i", path("gop60_b.mp4"), "-t", "1", "-c", "copy"});
    // The video one second after the sound: an empty edit of 1 s in MOV.
    make("late_video.mov",
         {"-f", "lavfi", "-i", "sine=r=48000:d=2", "-itsoffset", "1", "-i", path("prores.mov"), "-map", "1",
          "-map", "0", "-c:v", "copy", "-c:a", "pcm_s16le"});

    // Damaged and foreign files.
    QFile text(path("notes.txt"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    for (int i = 0; i < 80; ++i) text.write("A line of plain text.\n");
    text.close();
    // Opening for writing and closing again is enough to create a file of zero bytes.
    QFile empty(path("empty.mp4"));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    // PNG content under a video name, to show that the content decides and not the ending.
    QVERIFY(QFile::copy(path("cover.png"), path("picture.mp4")));
    QFile whole(path("click_b.mp4"));
    QVERIFY(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    QFile cut(path("truncated.mp4"));  // the index sits at the end and is lost
    QVERIFY(cut.open(QIODevice::WriteOnly));
    cut.write(bytes.left(bytes.size() / 2));
    cut.close();
    // A copy is cut, because click_nob.mp4 itself is still needed whole by other tests.
    QVERIFY(QFile::copy(path("click_nob.mp4"), path("faststart.mp4")));
    QFile fs(path("faststart.mp4"));
    QVERIFY(fs.open(QIODevice::ReadWrite));
    QVERIFY(fs.resize(fs.size() / 2));  // the index survives, half the pictures do not
    // Second round: the remuxed files must be complete before the first test runs.
    QVERIFY(batch.wait());
  }

  // Qt Test calls this after every test function and every data row, also after a failed one.
  // Without it a synthetic reader would still be in place when the next test opens a real file.
  void cleanup() { setMfReaderFactory({}); }

  // ---- real files ----

  void realFiles_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("channels");  // 0: no audio
    QTest::addColumn<QString>("audioCodec");
    QTest::addColumn<double>("audioSeconds");
    // The rate of the encoded sound, not of the output. The encoder's priming counts 1024 samples
    // at this rate.
    QTest::addColumn<int>("nativeRate");
    QTest::newRow("H.264/AAC 44.1 kHz MP4") << "click_b.mp4"
                                            << "H.264" << 160 << 120 << 50 << 2 << "AAC" << 2.0 << 44100;
    QTest::newRow("HEVC") << "hevc.mp4"
                          << "HEVC" << 64 << 48 << 25 << 0 << "" << 0.0 << 0;
    QTest::newRow("5.1 AAC to stereo") << "surround.mp4"
                                       << "H.264" << 64 << 48 << 25 << 2 << "AAC" << 1.0 << 48000;
    QTest::newRow("mono 22.05 kHz to mono") << "mono.mp4"
                                            << "H.264" << 64 << 48 << 25 << 1 << "AAC" << 1.0 << 22050;
    QTest::newRow("cover art beside the video") << "cover.mp4"
                                                << "H.264" << 160 << 120 << 50 << 2 << "AAC" << 2.0 << 44100;
    QTest::newRow("ProRes 422 10-bit") << "prores.mov"
                                       << "ProRes" << 64 << 48 << 25 << 0 << "" << 0.0 << 0;
    QTest::newRow("MPEG-2 in TS (no frame count)") << "mpeg2.ts"
                                                   << "MPEG-2" << 64 << 48 << 25 << 0 << "" << 0.0 << 0;
    QTest::newRow("raw H.264 (no duration)") << "raw.h264"
                                             << "H.264" << 64 << 48 << 25 << 0 << "" << 0.0 << 0;
  }
  // Checks the facts first, then every picture, then the sound, all from the same source. The
  // sound is read after the pictures have run to their end, so the one must not use up the other.
  void realFiles() {
    QFETCH(QString, name);
    QFETCH(QString, codec);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, frames);
    QFETCH(int, channels);
    QFETCH(QString, audioCodec);
    QFETCH(double, audioSeconds);
    QFETCH(int, nativeRate);
    QString error;
    bool hevcMissing = false;
    auto src = openMfSource(path(name), &error, &hevcMissing);
    QVERIFY2(src, qPrintable(error));
    QVERIFY(error.isEmpty());
    QVERIFY(!hevcMissing);
    const MediaInfo& info = src->info;
    QCOMPARE(info.kind, 1);
    QCOMPARE(info.path, path(name));
    QCOMPARE(info.codec, codec);
    QCOMPARE(info.width, width);
    QCOMPARE(info.height, height);
    QCOMPARE(info.fpsNum, 25);
    QCOMPARE(info.fpsDen, 1);
    QCOMPARE(info.fps, 25.0);
    QCOMPARE(info.frames, (long long)frames);
    QVERIFY(std::abs(info.duration - frames / 25.0) < 0.1);
    QCOMPARE(info.alpha, false);
    QCOMPARE(info.audio, channels > 0);
    QCOMPARE(info.audioTracks, channels > 0 ? 1 : 0);
    // The file size is kept as a double, hence the conversion before the comparison.
    QCOMPARE(info.bytes, double(QFileInfo(path(name)).size()));
    if (channels > 0) {
      // The output rate is 48000 for each row, also for sound stored at 44100 or 22050 Hz.
      QCOMPARE(info.audioRate, 48000);
      QCOMPARE(info.audioChannels, channels);
      QCOMPARE(info.audioCodec, audioCodec);
    }

    // Every picture, at rising times from the first one's.
    Frame f;
    int count = 0;
    int r;
    // nextVideo returns 1 for each picture, 0 at the end and -1 on failure. The loop stops at both
    // of the latter, so the check after it has to tell them apart.
    while ((r = src->nextVideo(f)) == 1) {
      QCOMPARE(f.width, width);
      QCOMPARE(f.height, height);
      QCOMPARE(f.y.size(), size_t(width * height));
      // Half of each side, rounded up: 160 x 120 has 80 x 60 = 4800 bytes of U.
      QCOMPARE(f.u.size(), size_t(((width + 1) / 2) * ((height + 1) / 2)));
      QVERIFY(f.a.empty());
      QCOMPARE(f.matrix, 601);  // small pictures without a matrix tag
      QVERIFY2(std::abs(f.time - count / 25.0) < 0.002, qPrintable(QString::number(f.time)));
      ++count;
    }
    QCOMPARE(r, 0);
    QCOMPARE(count, frames);

    // Audio: 48 kHz float blocks in a row. The encoder's priming of 1024
    // samples lies before time 0 (the edit list says so) and the last block
    // ends with the sound, give or take the encoder's padding.
    const std::vector<Block> blocks = readAllAudio(*src);
    if (channels == 0) {
      QVERIFY(blocks.empty());
      return;
    }
    QVERIFY(!blocks.empty());
    // At 44100 Hz this is 0.0232 s, at 22050 Hz 0.0464 s, so the first block is expected to start
    // that far before zero.
    const double priming = 1024.0 / nativeRate;
    QVERIFY2(std::abs(blocks.front().start + priming) < 0.001,
             qPrintable(QString::number(blocks.front().start)));
    // Begins with the first block's own start, so the first round compares it with itself and each
    // later one with the end of the block before.
    double end = blocks.front().start;
    for (const Block& b : blocks) {
      // A block never splits a sample pair; the length computed below depends on that.
      QCOMPARE(b.samples.size() % size_t(channels), size_t(0));
      QVERIFY2(std::abs(b.start - end) < 0.001, qPrintable(QString::number(b.start - end)));
      // Floats over channels over rate: 2048 floats in stereo are 1024 / 48000 = 0.0213 s.
      end = b.start + double(b.samples.size() / size_t(channels)) / 48000.0;
    }
    // For the 44.1 kHz row with 2 s of sound the end must lie between 1.998 s and about 2.025 s.
    QVERIFY2(end > audioSeconds - 0.002 && end < audioSeconds + priming + 0.002,
             qPrintable(QString::number(end)));
  }

  // The audio shift of edit lists puts the click at its true time, with and
  // without B-frames (whose delay moves the first picture's own time stamp).
  void clickAtTrueTime_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("track");
    QTest::addColumn<double>("avShift");
    const double priming = -1024.0 / 44100.0;
    // Two B-frames delay the first picture by two picture times, 2 x 0.04 = 0.08 s. Together with
    // the priming of -0.0232 s the shift comes to about 0.0568 s.
    QTest::newRow("MOV with B-frames") << "click_b.mov" << 0 << priming + 0.08;
    QTest::newRow("MP4 with B-frames") << "click_b.mp4" << 0 << priming + 0.08;
    QTest::newRow("MP4 without B-frames") << "click_nob.mp4" << 0 << priming;
    // The expected shift is the one of the first track at 44.1 kHz, because the test checks it
    // before it switches to the second.
    QTest::newRow("second sound track, 22.05 kHz") << "two_tracks.mp4" << 1 << priming + 0.08;
  }
  void clickAtTrueTime() {
    QFETCH(QString, name);
    QFETCH(int, track);
    QFETCH(double, avShift);
    QString error;
    auto src = openMfSource(path(name), &error, nullptr);
    QVERIFY2(src, qPrintable(error));
    QVERIFY2(std::abs(src->info.avShift - avShift) < 1e-4, qPrintable(QString::number(src->info.avShift)));
    // Called after the shift was checked and before any sound is read, so the blocks below all
    // come from the chosen track.
    QVERIFY(src->setAudioTrack(track));
    Frame f;
    QCOMPARE(src->nextVideo(f), 1);
    QCOMPARE(f.time, 0.0);
    const std::vector<Block> blocks = readAllAudio(*src);
    QVERIFY(!blocks.empty());
    const int ch = src->info.audioChannels;
    // The click's onset: the first sample above half the peak.
    float peak = 0;
    for (const Block& b : blocks)
      for (float v : b.samples) peak = std::max(peak, std::abs(v));
    // Guards the search below: in a silent track the threshold would be close to zero and any
    // noise would pass for the click.
    QVERIFY(peak > 0.3f);
    double onset = -1;
    for (const Block& b : blocks) {
      // The inner loop ends at the first hit because onset is no longer negative. The whole-number
      // division turns the position among interleaved floats into one in time: in stereo, i = 5
      // belongs to sample pair 2.
      for (size_t i = 0; i < b.samples.size() && onset < 0; ++i)
        if (std::abs(b.samples[i]) > peak / 2) onset = b.start + double(i / size_t(ch)) / 48000.0;
      if (onset >= 0) break;
    }
    // 1.5 ms is far less than the 0.0232 s of priming or the 0.08 s of B-frame delay, so leaving
    // out either correction would fail here.
    QVERIFY2(std::abs(onset - 1.0) < 0.0015, qPrintable(QString::number(onset, 'f', 5)));
  }

  void audioTracks() {
    QString error;
    auto src = openMfSource(path("two_tracks.mp4"), &error, nullptr);
    QVERIFY2(src, qPrintable(error));
    QCOMPARE(src->info.audioTracks, 2);
    QCOMPARE(src->info.audioChannels, 2);
    // Switching updates the facts in place: the first track is stereo, the second was left in
    // mono.
    QVERIFY(src->setAudioTrack(1));
    QCOMPARE(src->info.audioChannels, 1);
    QCOMPARE(src->info.audioRate, 48000);
    // A refused track, beyond the last or negative, must leave the choice made before untouched,
    // which the channel count confirms.
    QVERIFY(!src->setAudioTrack(2));
    QVERIFY(!src->setAudioTrack(-1));
    QCOMPARE(src->info.audioChannels, 1);

    auto silent = openMfSource(path("hevc.mp4"), &error, nullptr);
    QVERIFY2(silent, qPrintable(error));
    // Without sound, track 0 is still accepted and only others are refused; reading then gives the
    // end at once and no error.
    QVERIFY(silent->setAudioTrack(0));
    QVERIFY(!silent->setAudioTrack(1));
    std::vector<float> samples{1.f};
    double start = 0;
    QCOMPARE(silent->nextAudio(samples, start), 0);
  }

  void openErrors_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::newRow("text file") << "notes.txt" << kUnknownFormat;
    QTest::newRow("zero-byte file") << "empty.mp4" << kUnknownFormat;
    QTest::newRow("PNG renamed .mp4") << "picture.mp4" << kUnknownFormat;
    // The one row with a text of its own: half of the file is still recognisable as MP4, but the
    // index at its end is gone.
    QTest::newRow("truncated MP4 without its index") << "truncated.mp4" << kIndexCut;
    QTest::newRow("missing file") << "does-not-exist.mp4" << kUnknownFormat;
    QTest::newRow("audio with cover art only") << "cover.m4a" << kNoVideo;
    QTest::newRow("WAV file") << "tone.wav" << kNoVideo;
  }
  void openErrors() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QString error;
    bool hevcMissing = false;
    QVERIFY(!openMfSource(path(name), &error, &hevcMissing));
    QCOMPARE(error, text);
    QVERIFY(!hevcMissing);
    QVERIFY(!openMfSource(path(name), nullptr, nullptr));  // no out-parameters: still no crash
  }

  // A file cut in the middle of its pictures opens, delivers what it holds
  // and then fails with a read error: its index says more was to come.
  void truncatedPictures() {
    QString error;
    auto src = openMfSource(path("faststart.mp4"), &error, nullptr);
    QVERIFY2(src, qPrintable(error));
    Frame f;
    int count = 0;
    int r;
    while ((r = src->nextVideo(f)) == 1) ++count;
    QCOMPARE(r, -1);
    QCOMPARE(src->error, QStringLiteral("Read error (video decoder)"));
    QVERIFY(count > 0 && count < 50);
    std::vector<float> samples;
    double start = 0;
    // The sound is read to its own end, and the empty loop keeps the last result in r. It has to
    // fail separately from the video, with its own text.
    while ((r = src->nextAudio(samples, start)) == 1) {
    }
    QCOMPARE(r, -1);
    QCOMPARE(src->error, kAudioReadError);
  }

  // Pictures with an alpha plane are delivered without it, and the facts say
  // that the file has alpha that is not read.
  void alphaNotRead_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("alphaInFile");
    QTest::newRow("ProRes 4444 with alpha") << "prores4444.mov" << true;
    QTest::newRow("ProRes 422") << "prores.mov" << false;
    QTest::newRow("H.264") << "click_nob.mp4" << false;
  }
  void alphaNotRead() {
    QFETCH(QString, name);
    QFETCH(bool, alphaInFile);
    QString error;
    auto src = openMfSource(path(name), &error, nullptr);
    QVERIFY2(src, qPrintable(error));
    // alpha says that the source delivers an alpha plane, which it does for none of these files;
    // alphaNotRead alone tells whether the file has one.
    QCOMPARE(src->info.alpha, false);
    QCOMPARE(src->info.alphaNotRead, alphaInFile);
    Frame f;
    QCOMPARE(src->nextVideo(f), 1);
    QVERIFY(f.a.empty());
  }

  // fromStart marks the targets that must lead back to the first picture: zero, negative values
  // and NaN. The others lie past the end of the 2 s file.
  void seekTimes_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<bool>("fromStart");
    QTest::newRow("0") << 0.0 << true;
    QTest::newRow("negative") << -3.0 << true;
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << true;
    QTest::newRow("-inf") << -std::numeric_limits<double>::infinity() << true;
    QTest::newRow("+inf") << std::numeric_limits<double>::infinity() << false;
    QTest::newRow("huge") << 1e300 << false;
    // 1e12 s are 1e19 units of 100 ns, more than the 9.22e18 a signed 64-bit number holds, so the
    // conversion must limit the value first.
    QTest::newRow("past the 64-bit range in 100 ns") << 1e12 << false;
  }
  void seekTimes() {
    QFETCH(double, seconds);
    QFETCH(bool, fromStart);
    QString error;
    auto src = openMfSource(path("click_b.mp4"), &error, nullptr);
    QVERIFY2(src, qPrintable(error));
    Frame f;
    // Two pictures are read so that the position has left the start; otherwise a seek that did
    // nothing would pass for target 0.
    QCOMPARE(src->nextVideo(f), 1);
    QCOMPARE(src->nextVideo(f), 1);
    QVERIFY(src->seekVideo(seconds));
    const int r = src->nextVideo(f);
    if (fromStart) {
      QCOMPARE(r, 1);
      QCOMPARE(f.time, 0.0);
    } else {
      // Past the end both outcomes are accepted, a last picture or the end of the stream, but not
      // an error.
      QVERIFY(r == 1 || r == 0);
      if (r == 1) QVERIFY(f.time >= 0 && f.time < 2.0);
    }
  }

  // After the seek the first picture may lie before the target, and reading on from there must
  // reach the picture at exactly 1.0 s without skipping it.
  void seekLandsAtOrBefore() {
    QString error;
    auto src = openMfSource(path("click_b.mp4"), &error, nullptr);
    QVERIFY2(src, qPrintable(error));
    QVERIFY(src->seekVideo(1.0));
    Frame f;
    QCOMPARE(src->nextVideo(f), 1);
    QVERIFY(f.time <= 1.0 + 1e-9);
    while (f.time < 1.0 - 1e-6) QCOMPARE(src->nextVideo(f), 1);
    QVERIFY(std::abs(f.time - 1.0) < 1e-6);
  }

  // A seek keeps its promise in every container: after seekVideo(t) the
  // first picture lies at or before t (late pictures come from decoding-time
  // indexes ahead of the presentation times, from containers without an
  // index, from clocks that tick once per picture, and from pictures without
  // a time stamp); it is the straight run's last picture at or before t, and
  // a time past the end gives the last picture. Targets: each picture's time
  // and the midpoints between them. seekVideo(0) gives the first picture again.
  void seekFrameExact_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("pictures");
    QTest::newRow("MP4, B-frames") << "gop_b.mp4" << 90;
    QTest::newRow("MOV, B-frames") << "gop_b.mov" << 90;
    QTest::newRow("AVI, B-frames") << "gop_b.avi" << 90;
    QTest::newRow("MKV, B-frames") << "gop_b.mkv" << 90;
    QTest::newRow("MPEG-TS, B-frames") << "gop_b.ts" << 90;
    QTest::newRow("MPEG-TS") << "gop_nob.ts" << 90;
    QTest::newRow("MPEG-2 program stream") << "gop_b.mpg" << 90;
    QTest::newRow("MP4, B-frames, long groups") << "gop60_b.mp4" << 90;
    QTest::newRow("MPEG-TS, B-frames, long groups") << "gop60_b.ts" << 90;
    // Only the 32 pictures shown by the edit list count, although the file keeps the earlier ones
    // from the key frame on.
    QTest::newRow("MP4 cut without re-encoding, long groups") << "cut60_b.mp4" << 32;
    QTest::newRow("MPEG-2 program stream, last key frame without a time") << "untimed_key.mpg" << 10;
    QTest::newRow("MPEG-2 program stream, 10 fps") << "gop_b10.mpg" << 30;
    QTest::newRow("AVI, Motion JPEG, 10 fps") << "mjpeg10.avi" << 20;
    QTest::newRow("AVI, MPEG-4, B-frames, 25 fps") << "mpeg4_b.avi" << 50;
    QTest::newRow("raw H.264 stream") << "raw100.h264" << 100;
  }
  // Decodes the file once from front to back as the reference, then seeks to every target in the
  // same source and compares time and all three planes with the reference picture.
  void seekFrameExact() {
    QFETCH(QString, name);
    QFETCH(int, pictures);
    QString error;
    auto src = openMfSource(path(name), &error, nullptr);
    QVERIFY2(src, qPrintable(error));
    // Every decoded picture is kept in memory, which is affordable because the fixtures are small
    // and have at most 100 pictures.
    std::vector<Frame> straight(static_cast<size_t>(pictures));
    for (Frame& f : straight) QCOMPARE(src->nextVideo(f), 1);
    Frame f;
    // The end must follow right after the expected number, which makes the count exact in both
    // directions.
    QCOMPARE(src->nextVideo(f), 0);
    const double period = 1.0 / src->info.fps;
    std::vector<double> targets;
    // Each picture gives two targets. At 30 fps picture 1 gives 0.0333 s and 0.05 s; 90 pictures
    // make 180 targets, and the one past the end makes 181.
    for (int k = 0; k < pictures; ++k) targets.insert(targets.end(), {k * period, (k + 0.5) * period});
    targets.push_back(pictures * period + 1.0);  // past the end
    // Misses are collected and not reported at once, so that one run shows all the targets a
    // container gets wrong.
    QStringList late, wrong;
    for (const double t : targets) {
      QVERIFY(src->seekVideo(t));
      if (src->nextVideo(f) != 1) {
        late << QStringLiteral("seek %1 -> none").arg(t, 0, 'f', 4);
        continue;
      }
      // Within a millisecond: what containers round their times by.
      if (f.time > t + 0.001 || f.time < 0)
        late << QStringLiteral("seek %1 -> first %2").arg(t, 0, 'f', 4).arg(f.time, 0, 'f', 4);
      // Finds the last reference picture at or before the target. For t = 0.05 at 30 fps the times
      // 0 and 0.0333 pass and 0.0667 does not, so j is 1. It stays 0 if no later picture
      // qualifies.
      size_t j = 0;
      while (j + 1 < straight.size() && straight[j + 1].time <= t + 0.001) ++j;
      const Frame& s = straight[j];
      if (f.time != s.time || f.y != s.y || f.u != s.u || f.v != s.v)
        wrong << QStringLiteral("%1 (%2, not %3)")
                     .arg(t, 0, 'f', 4)
                     .arg(f.time, 0, 'f', 4)
                     .arg(s.time, 0, 'f', 4);
    }
    QVERIFY2(late.isEmpty(),
             qPrintable(QStringLiteral("%1 of %2 late: ").arg(late.size()).arg(targets.size()) +
                        late.join(QStringLiteral(", "))));
    QVERIFY2(wrong.isEmpty(),
             qPrintable(QStringLiteral("other pictures at ") + wrong.join(QStringLiteral(", "))));
    // The last target was past the end, so this goes back over the whole file.
    QVERIFY(src->seekVideo(0));
    QCOMPARE(src->nextVideo(f), 1);
    QCOMPARE(f.time, 0.0);
    QVERIFY(f.y == straight[0].y);
  }

  // ---- synthetic readers ----

  void displayAperture() {
    FakeMedia m;
    // The coded picture is 8 x 6, of which only 4 x 2 from column 2, row 2 are to be shown. The
    // pitch of 12 adds four filler bytes to each row.
    m.type = videoType(8, 6);
    m.type.hasAperture = true;
    m.type.apertureX = 2;
    m.type.apertureY = 2;
    m.type.apertureWidth = 4;
    m.type.apertureHeight = 2;
    m.pictures = {nv12(8, 6, 12, 5000000), nv12(8, 6, 12, 5400000)};
    useFake(m);
    QString error;
    auto src = openMfSource(QStringLiteral("fake.avi"), &error, nullptr);
    QVERIFY2(src, qPrintable(error));
    QCOMPARE(src->info.width, 4);
    QCOMPARE(src->info.height, 2);
    Frame f;
    QCOMPARE(src->nextVideo(f), 1);
    QCOMPARE(f.time, 0.0);
    QCOMPARE(src->nextVideo(f), 1);
    QCOMPARE(f.time, 0.04);  // from the first sample's own time stamp
    QCOMPARE(f.width, 4);
    QCOMPARE(f.height, 2);
    // Rows 2 and 3, columns 2 to 5, by the rule 10r + c: 22 to 25 and 32 to 35.
    const std::vector<uint8_t> y{22, 23, 24, 25, 32, 33, 34, 35};
    QCOMPARE(f.y, y);
    // The chroma plane starts after all 6 coded rows; chroma row 1, pairs 1 and 2.
    QCOMPARE(f.u, (std::vector<uint8_t>{111, 112}));
    QCOMPARE(f.v, (std::vector<uint8_t>{211, 212}));
    QCOMPARE(f.matrix, 601);
    QCOMPARE(f.fullRange, false);
  }

  void bottomUpRgb32() {
    FakeMedia m;
    m.acceptNv12 = false;
    m.type = videoType(2, 2);
    m.type.hasStride = true;
    // Two pixels of four bytes make a row of 8; the minus sign says that the rows lie bottom up.
    m.type.stride = -8;
    FakePicture p;
    // Bottom-up: the blue bottom row comes first in memory.
    p.bytes = bgrxRow(2, 0, 0, 255);
    const std::vector<uint8_t> red = bgrxRow(2, 255, 0, 0);
    p.bytes.insert(p.bytes.end(), red.begin(), red.end());
    m.pictures = {p};
    useFake(m);
    QString error;
    auto src = openMfSource(QStringLiteral("fake.avi"), &error, nullptr);
    QVERIFY2(src, qPrintable(error));
    // NV12 was refused, so the source must have fallen back to RGB32.
    QVERIFY(src->rgb32);
    Frame f;
    QCOMPARE(src->nextVideo(f), 1);
    // By the BT.709 weights in video range, red is 16 + 219 x 0.2126 = 62.6, rounded to 63, and
    // blue is 16 + 219 x 0.0722 = 31.8, rounded to 32. With the rows the wrong way up, 32 would
    // come first.
    QCOMPARE(f.y, (std::vector<uint8_t>{63, 63, 32, 32}));  // red on top, blue below
    QCOMPARE(f.matrix, 709);
    QVERIFY(f.a.empty());  // the fourth byte is never alpha
  }

  void rgb32WithPitch() {
    FakeMedia m;
    m.acceptNv12 = false;
    m.type = videoType(2, 2);
    FakePicture p;
    for (const auto& row : {bgrxRow(2, 255, 255, 255), bgrxRow(2, 0, 0, 0)}) {
      p.bytes.insert(p.bytes.end(), row.begin(), row.end());
      p.bytes.insert(p.bytes.end(), 4, 0x55);  // padding up to the pitch of 12
    }
    // 8 bytes of pixels and 4 of padding. Ignoring the pitch would take the 0x55 padding for the
    // first pixel of the second row.
    p.pitch = 12;
    m.pictures = {p};
    useFake(m);
    QString error;
    auto src = openMfSource(QStringLiteral("fake.avi"), &error, nullptr);
    QVERIFY2(src, qPrintable(error));
    Frame f;
    QCOMPARE(src->nextVideo(f), 1);
    // White and black in video range are 235 and 16; both are colourless, so the single U and V of
    // the 2 x 2 picture are 128.
    QCOMPARE(f.y, (std::vector<uint8_t>{235, 235, 16, 16}));
    QCOMPARE(f.u, (std::vector<uint8_t>{128}));
    QCOMPARE(f.v, (std::vector<uint8_t>{128}));
  }

  void typeChangeMidStream() {
    FakeMedia m;
    m.type = videoType(4, 2);
    // A larger picture at 0.04 s that brings its own type. Read with the old 4 x 2 layout it would
    // give the wrong size and the wrong chroma.
    FakePicture second = nv12(6, 4, 6, 400000);
    second.typeChange = true;
    second.newType = videoType(6, 4);
    m.pictures = {nv12(4, 2, 4), second};
    useFake(m);
    QString error;
    auto src = openMfSource(QStringLiteral("fake.avi"), &error, nullptr);
    QVERIFY2(src, qPrintable(error));
    Frame f;
    QCOMPARE(src->nextVideo(f), 1);
    QCOMPARE(f.width, 4);
    QCOMPARE(src->nextVideo(f), 1);
    QCOMPARE(f.width, 6);
    QCOMPARE(f.height, 4);
    QCOMPARE(src->info.width, 6);
    // The last luma sample, row 3 and column 5: 10 x 3 + 5 = 35. The last U is row 1, pair 2: 100
    // + 10 + 2 = 112.
    QCOMPARE(f.y[size_t(3 * 6 + 5)], uint8_t(35));
    QCOMPARE(f.u[size_t(1 * 3 + 2)], uint8_t(112));
    QCOMPARE(src->nextVideo(f), 0);
  }

  void openFailures_data() {
    QTest::addColumn<uint>("subtype");
    QTest::addColumn<bool>("decodes");  // an output type is accepted
    QTest::addColumn<int>("pictures");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hevcMissing");
    const uint hevc = mfFourCC('H', 'E', 'V', 'C');
    const uint h264 = mfFourCC('H', '2', '6', '4');
    QTest::newRow("HEVC without decoder") << hevc << false << 1 << 4 << kHevcNeeded << true;
    QTest::newRow("H.264 without decoder")
        << h264 << false << 1 << 4
        << "The video cannot be decoded (H.264): the installed video libraries have no decoder for it.\n\n"
           "Please export videos with alpha (e.g. from DaVinci Resolve) as a PNG or TIFF image sequence."
        << false;
    // A codec the reader knows nothing of is named as unknown, never as "none".
    QTest::newRow("unknown codec without a label")
        << 0u << false << 1 << 4
        << "The video cannot be decoded (unknown codec): the installed video libraries have no decoder for "
           "it.\n\nPlease export videos with alpha (e.g. from DaVinci Resolve) as a PNG or TIFF image "
           "sequence."
        << false;
    // The flag is also expected when a decoder accepts the format but no picture comes out, though
    // the text differs from the one for a missing decoder.
    QTest::newRow("HEVC, no picture decodes") << hevc << true << 0 << 4 << kHevcFailed << true;
    QTest::newRow("H.264, no picture decodes")
        << h264 << true << 0 << 4 << "The video could not be decoded (H.264)." << false;
    QTest::newRow("picture size zero") << h264 << true << 1 << 0 << "Image format not readable." << false;
  }
  void openFailures() {
    QFETCH(uint, subtype);
    QFETCH(bool, decodes);
    QFETCH(int, pictures);
    QFETCH(int, width);
    QFETCH(QString, text);
    QFETCH(bool, hevcMissing);
    FakeMedia m;
    m.subtype = subtype;
    // Both formats are switched together: refusing only NV12 would lead to the RGB32 fallback and
    // not to a failed opening.
    m.acceptNv12 = m.acceptRgb32 = decodes;
    m.type = videoType(width, 2);
    // The bytes are those of a 4 x 2 picture even in the row with width 0, so there the declared
    // size is the only thing wrong.
    for (int i = 0; i < pictures; ++i) m.pictures.push_back(nv12(4, 2, 4));
    useFake(m);
    QString error;
    bool missing = false;
    QVERIFY(!openMfSource(QStringLiteral("fake.mkv"), &error, &missing));
    QCOMPARE(error, text);
    QCOMPARE(missing, hevcMissing);
  }

  // Layouts that do not fit the buffer fail before a row is read.
  void badBuffers_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("buffer shorter than the picture") << 0;
    QTest::newRow("buffer not lockable") << 1;
    QTest::newRow("negative aperture offset") << 2;
    QTest::newRow("aperture beyond the coded width") << 3;
    QTest::newRow("pitch smaller than a row") << 4;
    QTest::newRow("first row beyond the buffer") << 5;
    QTest::newRow("huge coded size") << 6;
    QTest::newRow("pitch near the 32-bit limit") << 7;
  }
  void badBuffers() {
    QFETCH(int, kind);
    FakeMedia m;
    m.type = videoType(8, 6);
    // The sound layout each case spoils in one respect: 8 bytes for 6 luma and 3 chroma rows, 72
    // in all.
    FakePicture bad = nv12(8, 6, 8, 400000);
    switch (kind) {
      case 0:
        // 48 bytes of luma and two of the three chroma rows, 64 in all; the last chroma row is
        // missing.
        bad.length = 8 * 6 + 8 * 2;
        break;
      case 1:
        bad.unreadable = true;
        break;
      case 2:
      case 3:
      case 6:
        bad.typeChange = true;
        // Each side of 2^29 makes an area of 2^58, far beyond 32 bits. The aperture stays at 4 x
        // 2, so the size shown looks harmless and only the coded size can give the case away.
        bad.newType = videoType(kind == 6 ? 1 << 29 : 8, kind == 6 ? 1 << 29 : 6);
        bad.newType.hasAperture = true;
        // Offset 6 and width 4 reach column 10 of a picture that is 8 wide.
        bad.newType.apertureX = kind == 2 ? -2 : kind == 3 ? 6 : 0;
        bad.newType.apertureY = kind == 2 ? -2 : 0;
        bad.newType.apertureWidth = 4;
        bad.newType.apertureHeight = 2;
        break;
      case 4:
        // Half of the 8 bytes that one row needs.
        bad.pitch = 4;
        break;
      case 5:
        bad.firstRow = 1LL << 40;
        break;
      case 7:
        // The smallest int has no positive counterpart in 32 bits, so turning its sign round there
        // would overflow. The first row at 2^36 keeps the offsets positive: five rows further it
        // is still 2^36 - 5 x 2^31, far outside the 72 bytes.
        bad.pitch = std::numeric_limits<int>::min();
        bad.firstRow = 1LL << 36;
        break;
    }
    // The intact picture comes first, so the source opens and delivers it; the failure then
    // belongs to the second picture alone.
    m.pictures = {nv12(8, 6, 8), bad};
    useFake(m);
    QString error;
    auto src = openMfSource(QStringLiteral("fake.avi"), &error, nullptr);
    QVERIFY2(src, qPrintable(error));
    Frame f;
    QCOMPARE(src->nextVideo(f), 1);
    QCOMPARE(src->nextVideo(f), -1);
    QCOMPARE(src->error, kBufferError);
  }

  // Both endless modes must be given up after 10000 reads without a sample, while the error flag
  // ends it at the first read.
  void stalledAudio_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<long long>("reads");
    QTest::newRow("endless empty samples") << int(FakeAudio::EndlessEmpty) << 10000LL;
    QTest::newRow("endless gaps without samples") << int(FakeAudio::EndlessGaps) << 10000LL;
    QTest::newRow("error flag") << int(FakeAudio::ErrorFlag) << 1LL;
  }
  void stalledAudio() {
    QFETCH(int, mode);
    QFETCH(long long, reads);
    FakeMedia m;
    m.type = videoType(4, 2);
    m.pictures = {nv12(4, 2, 4)};
    m.audio = FakeAudio(mode);
    useFake(m);
    QString error;
    auto src = openMfSource(QStringLiteral("fake.avi"), &error, nullptr);
    QVERIFY2(src, qPrintable(error));
    QVERIFY(src->info.audio);
    // Filled beforehand, so the check at the end shows that a failed call empties the vector.
    std::vector<float> samples{1.f, 2.f};
    double start = 0;
    *m.audioReads = 0;
    QCOMPARE(src->nextAudio(samples, start), -1);
    // The counter was set back to zero after opening, so only the reads of this one nextAudio call
    // count.
    QCOMPARE(*m.audioReads, reads);
    QCOMPARE(src->error, kAudioReadError);  // once, as it stands
    QVERIFY(samples.empty());
  }

  void audioBlocksOnTheVideoTimeLine() {
    FakeMedia m;
    m.type = videoType(4, 2);
    // The first picture's time becomes zero for the sound as well: blocks at 0.5 s and 0.6 s come
    // out at 0.0 and 0.1.
    m.pictures = {nv12(4, 2, 4, 5000000)};  // the video starts at 0.5 s
    m.audio = FakeAudio::Blocks;
    m.audioBlocks = {{5000000, {0.f, 0.f, 0.f, 0.f}}, {6000000, {1.f, 1.f}}};
    useFake(m);
    QString error;
    auto src = openMfSource(QStringLiteral("fake.avi"), &error, nullptr);
    QVERIFY2(src, qPrintable(error));
    QCOMPARE(src->info.audioRate, 48000);
    QCOMPARE(src->info.audioChannels, 2);
    std::vector<float> samples;
    double start = -1;
    QCOMPARE(src->nextAudio(samples, start), 1);
    QCOMPARE(start, 0.0);
    QCOMPARE(samples.size(), size_t(4));
    QCOMPARE(src->nextAudio(samples, start), 1);
    // The first block holds only two sample pairs, so counting samples would put this one almost
    // at zero. The start has to come from the block's own time stamp.
    QCOMPARE(start, 0.1);
    QCOMPARE(src->nextAudio(samples, start), 0);
  }

  void audioOpenFailures_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("track");
    QTest::addColumn<QString>("text");
    QTest::newRow("no audio stream") << int(FakeAudio::None) << 0 << "Audio: file not readable";
    // The synthetic reader has one audio stream, so track 1 must be refused although sound exists.
    QTest::newRow("track beyond the streams") << int(FakeAudio::Blocks) << 1 << "Audio: file not readable";
    QTest::newRow("negative track") << int(FakeAudio::Blocks) << -1 << "Audio: file not readable";
    QTest::newRow("output refused") << int(FakeAudio::RefuseType) << 0 << "The audio cannot be decoded (AAC)";
    QTest::newRow("no current type") << int(FakeAudio::NoCurrentType) << 0
                                     << "The audio cannot be decoded (AAC)";
  }
  void audioOpenFailures() {
    QFETCH(int, mode);
    QFETCH(int, track);
    QFETCH(QString, text);
    FakeMedia m;
    m.type = videoType(4, 2);
    m.audio = FakeAudio(mode);
    useFake(m);
    MfAudio audio;
    QString error;
    QVERIFY(!audio.open(QStringLiteral("fake.wav"), &error, track));
    QCOMPARE(error, text);
    std::vector<float> samples{1.f};
    long long time = 0;
    // Reading after a failed opening gives the end, not an error, and still empties the vector.
    QCOMPARE(audio.read(samples, time), 0);
    QVERIFY(samples.empty());

    // Here there is no reader at all, and the same MfAudio object is used again after its first
    // failure.
    setMfReaderFactory([](const QString&, QString*) { return std::unique_ptr<MfReader>(); });
    QVERIFY(!audio.open(QStringLiteral("fake.wav"), &error, 0));
    QCOMPARE(error, QStringLiteral("Audio: file not readable"));
  }

  // The facts promised sound, but its reader no longer opens when the sound
  // is first read (the file was replaced meanwhile): a read error, every time,
  // not a silent end.
  void audioReaderLostAfterOpening() {
    FakeMedia m;
    m.type = videoType(4, 2);
    m.pictures.push_back(nv12(4, 2, 4));
    m.audio = FakeAudio::Blocks;
    m.audioBlocks.push_back({0, std::vector<float>(8, 0.5f)});
    useFake(m);
    QString error;
    auto src = openMfSource(QStringLiteral("fake.mp4"), &error, nullptr);
    QVERIFY2(src, qPrintable(error));
    QVERIFY(src->info.audio);
    // The source is already open at this point, so the next call for sound is the first to meet
    // the factory that gives no reader.
    setMfReaderFactory([](const QString&, QString*) { return std::unique_ptr<MfReader>(); });
    std::vector<float> samples{1.f};
    double start = 0;
    QCOMPARE(src->nextAudio(samples, start), -1);
    QCOMPARE(src->error, QStringLiteral("Audio: file not readable"));
    QVERIFY(samples.empty());
    // The failure must last: a second call may not turn into a quiet end of the sound.
    QCOMPARE(src->nextAudio(samples, start), -1);

    // Without audio in the facts there is nothing to miss: the end.
    m.audio = FakeAudio::None;
    useFake(m);
    src = openMfSource(QStringLiteral("fake.mp4"), &error, nullptr);
    QVERIFY2(src, qPrintable(error));
    QVERIFY(!src->info.audio);
    QCOMPARE(src->nextAudio(samples, start), 0);
  }

  void audioMonoAndStereo_data() {
    QTest::addColumn<int>("nativeChannels");
    QTest::addColumn<int>("channels");
    QTest::newRow("mono stays mono") << 1 << 1;
    QTest::newRow("stereo") << 2 << 2;
    QTest::newRow("5.1 becomes stereo") << 6 << 2;
    // If 0 were passed on unchanged, the synthetic reader would answer with its own count, also 0;
    // the 2 shows that stereo was asked for by name.
    QTest::newRow("unknown count asks for stereo") << 0 << 2;
  }
  // No blocks are needed, because opening alone settles the format. The synthetic reader reports
  // the count it was asked for, so audio.channels shows the request made for each native count.
  void audioMonoAndStereo() {
    QFETCH(int, nativeChannels);
    QFETCH(int, channels);
    FakeMedia m;
    m.audio = FakeAudio::Blocks;
    m.audioChannels = nativeChannels;
    useFake(m);
    MfAudio audio;
    QString error;
    QVERIFY2(audio.open(QStringLiteral("fake.wav"), &error, 0), qPrintable(error));
    QCOMPARE(audio.rate, 48000);
    QCOMPARE(audio.channels, channels);
    QCOMPARE(audio.codecName, QStringLiteral("AAC"));
  }

  void realWav() {
    MfAudio audio;
    QString error;
    // openErrors refuses this file as a source because it has no video; the audio reader alone
    // must open it.
    QVERIFY2(audio.open(path("tone.wav"), &error, 0), qPrintable(error));
    QCOMPARE(audio.rate, 48000);
    QCOMPARE(audio.channels, 1);
    QCOMPARE(audio.codecName, QStringLiteral("PCM"));
    std::vector<float> samples;
    // Starts at -1 so that the 0 checked below must have been written by the read.
    long long time = -1;
    long long total = 0;
    QCOMPARE(audio.read(samples, time), 1);
    QCOMPARE(time, 0LL);
    // The first block was already read above, so it is added before the next read; a plain while
    // loop would lose it.
    do total += static_cast<long long>(samples.size());
    while (audio.read(samples, time) == 1);
    // One second in mono is 48000 samples after the conversion from 22050 Hz, with a little room
    // for the resampler's ends.
    QVERIFY2(std::llabs(total - 48000) < 100, qPrintable(QString::number(total)));
  }

  // ---- labels ----

  void videoLabels_data() {
    QTest::addColumn<uint>("fourcc");
    QTest::addColumn<QString>("label");
    QTest::newRow("H264") << mfFourCC('H', '2', '6', '4') << "H.264";
    QTest::newRow("AVC1") << mfFourCC('A', 'V', 'C', '1') << "H.264";
    QTest::newRow("HEVS") << mfFourCC('H', 'E', 'V', 'S') << "HEVC";
    QTest::newRow("apch") << mfFourCC('a', 'p', 'c', 'h') << "ProRes";
    // Some codes arrive with their four bytes in reverse order, and both orders must give the same
    // label.
    QTest::newRow("hcpa (reversed)") << mfFourCC('h', 'c', 'p', 'a') << "ProRes";
    QTest::newRow("AVdh reversed") << mfFourCC('h', 'd', 'V', 'A') << "DNxHD/DNxHR";
    QTest::newRow("rle space") << mfFourCC('r', 'l', 'e', ' ') << "QuickTime Animation";
    QTest::newRow("space elr") << mfFourCC(' ', 'e', 'l', 'r') << "QuickTime Animation";
    // The label is this German word even though g_lang is set to 1, so it does not follow the
    // language setting.
    QTest::newRow("RGB32") << 22u << "unkomprimiert";
    QTest::newRow("I420") << mfFourCC('I', '4', '2', '0') << "unkomprimiert";
    QTest::newRow("MPG2") << mfFourCC('M', 'P', 'G', '2') << "MPEG-2";
    QTest::newRow("number 3") << 3u << "?";
    // A zero byte ends the text, so the "c" after it is dropped. In the next two rows bytes
    // outside printable ASCII become question marks.
    QTest::newRow("cut at zero byte") << mfFourCC('a', 'b', '\0', 'c') << "ab";
    QTest::newRow("control byte") << mfFourCC('x', '\x01', 'y', 'z') << "x?yz";
    QTest::newRow("high byte") << mfFourCC('F', 'F', 'V', '\xC8') << "FFV?";
    QTest::newRow("trimmed") << mfFourCC(' ', 'a', 'b', ' ') << "ab";
    // No code gives an empty label; openFailures shows how the error text then says "unknown
    // codec".
    QTest::newRow("zero") << 0u << "";
  }
  void videoLabels() {
    QFETCH(uint, fourcc);
    QFETCH(QString, label);
    QCOMPARE(videoCodecName(fourcc), label);
  }

  void audioLabels_data() {
    QTest::addColumn<uint>("tag");
    QTest::addColumn<QString>("label");
    QTest::newRow("PCM") << 1u << "PCM";
    QTest::newRow("float") << 3u << "PCM float";
    QTest::newRow("MP3") << 0x55u << "MP3";
    QTest::newRow("AAC 0xFF") << 0xFFu << "AAC";
    QTest::newRow("AAC 0x1610") << 0x1610u << "AAC";
    QTest::newRow("WMA") << 0x162u << "WMA";
    QTest::newRow("AC-3") << 0x2000u << "AC-3";
    QTest::newRow("Opus") << 0x704Fu << "Opus";
    QTest::newRow("FLAC") << 0xF1ACu << "FLAC";
    // A tag without a known name is shown as its number, in lower-case hexadecimal.
    QTest::newRow("ALAC") << 0x6C61u << "Audio 0x6c61";
  }
  void audioLabels() {
    QFETCH(uint, tag);
    QFETCH(QString, label);
    QCOMPARE(audioCodecName(tag), label);
  }

  // ---- edit lists ----

  // The edit-list reader sees the file a source opens: an empty edit of one
  // second before the video moves the audio one second earlier, also when
  // the last box, the "moov", runs to the end of the file (size 0).
  void editListOfARealFile_data() {
    QTest::addColumn<bool>("moovToTheEnd");
    QTest::newRow("moov of its own size") << false;
    QTest::newRow("moov of size 0, the last box") << true;
  }
  void editListOfARealFile() {
    QFETCH(bool, moovToTheEnd);
    QString name = path("late_video.mov");
    if (moovToTheEnd) {
      QFile f(name);
      QVERIFY(f.open(QIODevice::ReadOnly));
      QByteArray bytes = f.readAll();
      // Walk the top-level boxes (32-bit sizes here) to the "moov", which
      // the muxer writes last.
      qsizetype at = 0;
      // A box begins with its size in four big-endian bytes, followed by its four-letter type. The
      // loop jumps from box to box by that size until the type is "moov" or no whole header is
      // left.
      while (at + 8 <= bytes.size() && bytes.mid(at + 4, 4) != "moov")
        at += qsizetype(qFromBigEndian<quint32>(bytes.constData() + at));
      QVERIFY(at + 8 <= bytes.size());
      // Size 0 means "up to the end of the file" and is valid only for the last box, so the moov
      // must end exactly where the file does.
      QCOMPARE(at + qsizetype(qFromBigEndian<quint32>(bytes.constData() + at)), bytes.size());
      // Four bytes replace four bytes. Nothing moves, so the positions that the index stores for
      // pictures and sound remain right.
      bytes.replace(at, 4, QByteArray(4, 0));
      // Written under a new name, so the original keeps its own size field for the other row.
      name = path("late_video_moov0.mov");
      QFile out(name);
      QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
      QCOMPARE(out.write(bytes), bytes.size());
    }
    QString error;
    auto src = openMfSource(name, &error, nullptr);
    QVERIFY2(src, qPrintable(error));
    // The expected shift is -1 s, so adding 1 must give about zero.
    QVERIFY2(std::abs(src->info.avShift + 1.0) < 1e-3, qPrintable(QString::number(src->info.avShift)));
  }
};

// Runs without a GUI application, so no display is needed; QImage works without one.
QTEST_GUILESS_MAIN(TestSourceMf)
#include "tst_sourcemf.moc"
