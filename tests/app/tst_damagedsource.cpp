// Sources that end early because they are damaged or cut short, through the
// program's window-less modes: "--inspect" reports the read error, "--convert"
// fails with it and writes nothing, and no shorter result passes for the
// whole. The intact sources they were made from still convert, and so do
// valid files of every common kind that look like damage (streams of
// different lengths, fragments, live recordings, appended bytes, ...). The
// verdict does not depend on the decoder's thread count, and a file whose
// index was cut is named as cut.

#include "tests/support/ProgramTest.h"
#include "tests/support/Tools.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstring>

#ifndef ZWEBM_PROGRAM
#error "ZWEBM_PROGRAM must name the built program"
#endif

namespace {

// The payload of the first top-level "mdat" box of an MP4 file, as
// [offset, end); {0, 0} when there is none.
std::pair<qsizetype, qsizetype> mdatPayload(const QByteArray& mp4) {
  qsizetype at = 0;
  while (at + 8 <= mp4.size()) {
    const auto* p = reinterpret_cast<const uchar*>(mp4.constData() + at);
    const qsizetype size = qsizetype(p[0]) << 24 | qsizetype(p[1]) << 16 | qsizetype(p[2]) << 8 | p[3];
    if (size < 8) break;
    if (mp4.mid(at + 4, 4) == "mdat") return {at + 8, std::min(at + size, mp4.size())};
    at += size;
  }
  return {0, 0};
}

// Where each picture's bytes are in an MP4 file, as (offset, size), in
// decoding order, by ffprobe (which prints the size first).
QList<std::pair<qsizetype, qsizetype>> picturePlaces(const QString& mp4) {
  QByteArray out;
  QList<std::pair<qsizetype, qsizetype>> places;
  if (!ztest::run(
          QStringLiteral("ffprobe"),
          {"-v", "error", "-select_streams", "v", "-show_entries", "packet=pos,size", "-of", "csv=p=0", mp4},
          &out))
    return places;
  for (const QByteArray& line : out.split('\n')) {
    const QList<QByteArray> f = line.trimmed().split(',');
    if (f.size() == 2) places.append({f[1].toLongLong(), f[0].toLongLong()});
  }
  return places;
}

// `bytes` with noise over [from, to), the same noise every run.
void addNoise(QByteArray& bytes, qsizetype from, qsizetype to, quint32 seed) {
  QRandomGenerator noise(seed);
  for (qsizetype i = std::max<qsizetype>(0, from); i < std::min(to, bytes.size()); ++i)
    bytes[i] = char(noise.generate() & 0xFF);
}

const QString kCutText = QStringLiteral("This file is cut short or damaged");

// `bytes` whose stated length (a Matroska Info Duration in milliseconds, or
// an FLV onMetaData duration in seconds) says `seconds` more (or, with
// `replace`, exactly `seconds`); empty when it states none.
QByteArray statedLonger(QByteArray bytes, double seconds, bool replace = false) {
  auto number = [&](qsizetype at, int size, double factor) {
    QByteArray field = bytes.mid(at, size);
    std::reverse(field.begin(), field.end());  // big-endian in the file
    double value = 0;
    if (size == 8) {
      std::memcpy(&value, field.constData(), 8);
    } else {
      float f = 0;
      std::memcpy(&f, field.constData(), 4);
      value = f;
    }
    value = replace ? seconds * factor : value + seconds * factor;
    if (size == 8) {
      std::memcpy(field.data(), &value, 8);
    } else {
      const float f = float(value);
      std::memcpy(field.data(), &f, 4);
    }
    std::reverse(field.begin(), field.end());
    bytes.replace(at, size, field);
  };
  const qsizetype flv = bytes.indexOf("duration");
  if (bytes.startsWith("FLV") && flv > 0 && bytes[flv + 8] == 0) {
    number(flv + 9, 8, 1);
    return bytes;
  }
  const qsizetype mkv = bytes.indexOf(QByteArray::fromHex("4489"));
  if (mkv < 0 || (bytes[mkv + 2] != char(0x88) && bytes[mkv + 2] != char(0x84))) return {};
  number(mkv + 3, bytes[mkv + 2] == char(0x88) ? 8 : 4, 1000);
  return bytes;
}

// `ogg` with the granule position of its last page set to `granule`, the
// page's checksum made to hold again.
QByteArray withLastGranule(QByteArray ogg, quint64 granule) {
  const qsizetype page = ogg.lastIndexOf("OggS");
  if (page < 0 || page + 27 > ogg.size()) return {};
  for (int i = 0; i < 8; ++i) ogg[page + 6 + i] = char((granule >> (8 * i)) & 0xFF);
  for (int i = 22; i < 26; ++i) ogg[page + i] = 0;
  quint32 crc = 0;  // polynomial 0x04C11DB7, most significant bit first
  for (qsizetype i = page; i < ogg.size(); ++i) {
    crc ^= quint32(quint8(ogg[i])) << 24;
    for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  for (int i = 0; i < 4; ++i) ogg[page + 22 + i] = char((crc >> (8 * i)) & 0xFF);
  return ogg;
}

// `mp4` with the sample tables of its `track`-th track (0 first) emptied, as
// a recorder that opened a sound track but got no samples writes them: the
// track keeps its header and durations.
QByteArray withoutSamples(QByteArray mp4, int track) {
  qsizetype at = -1;
  for (int k = 0; k <= track; ++k) at = mp4.indexOf("trak", at + 1);
  if (at < 0) return {};
  const qsizetype end = mp4.indexOf("trak", at + 1) > 0 ? mp4.indexOf("trak", at + 1) : mp4.size();
  for (const char* table : {"stts", "stsc", "stco", "co64", "ctts", "stss", "stsz"}) {
    const qsizetype box = mp4.indexOf(table, at);
    if (box < 0 || box > end) continue;
    // After the type: version and flags, then (stsz) a sample size, then the count.
    const qsizetype count = box + 8 + (QByteArray(table) == "stsz" ? 4 : 0);
    mp4.replace(box + 8, count + 4 - (box + 8), QByteArray(int(count + 4 - (box + 8)), '\0'));
  }
  return mp4;
}

}  // namespace

class TestDamagedSource : public ztest::ProgramTest {
  Q_OBJECT

  QString outFolder() const { return dir_.path() + QStringLiteral("/out"); }

  // A copy of `from` holding only the given share of its bytes, in the media folder.
  bool cutCopy(const QString& from, double share, const QString& to) {
    const QByteArray all = ztest::fileBytes(from);
    return !all.isEmpty() && ztest::putFileBytes(media(to), all.left(qsizetype(double(all.size()) * share)));
  }

  // ffmpeg writing `format` into a pipe (no seeking back to finish the file),
  // saved as `to` in the media folder.
  bool pipeWritten(const QStringList& args, const QString& format, const QString& to) {
    QByteArray out;
    const QStringList head{"-hide_banner", "-loglevel", "error", "-nostdin"};
    return ztest::run(QStringLiteral("ffmpeg"), head + args + QStringList{"-f", format, "pipe:1"}, &out) &&
           !out.isEmpty() && ztest::putFileBytes(media(to), out);
  }

  // mkvmerge (which exits with 1 for warnings) writing `to` in the media
  // folder; true when `made` (by default `to`) is there.
  bool mkvmerge(const QStringList& args, const QString& to, const QString& made = QString()) {
    QByteArray out;
    ztest::run(QStringLiteral("mkvmerge"), QStringList{"-q", "-o", media(to)} + args, &out);
    return QFileInfo(media(made.isEmpty() ? to : made)).size() > 0;
  }

  // The first `share` of a file, to just before the last occurrence of `tail`
  // (a trailing element), as `to`.
  bool cutBefore(const QString& from, const QByteArray& tail, const QString& to) {
    const QByteArray all = ztest::fileBytes(media(from));
    const qsizetype at = all.lastIndexOf(tail);
    return at > 0 && ztest::putFileBytes(media(to), all.left(at));
  }

  // Valid files that look like damage, and damaged ones whose container
  // states its length, all tiny.
  void makeStatedLengthMedia() {
    const QString lavfi = QStringLiteral("lavfi");
    const QStringList picture{"-f", lavfi, "-i", "testsrc2=size=64x48:rate=10:duration=2"};
    const QStringList sound{"-f", lavfi, "-i", "sine=frequency=440:sample_rate=48000:duration=2"};
    const QStringList h264{"-c:v", "libx264", "-preset", "ultrafast", "-g", "5", "-pix_fmt", "yuv420p"};
    const QStringList aac = h264 + QStringList{"-c:a", "aac"};
    const QStringList vp9{"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libopus"};
    auto make = [&](const QStringList& args, const QString& name) {
      return ztest::ffmpeg(args + QStringList{media(name)});
    };
    for (const char* suffix : {"mkv", "mp4"}) {
      const QString s = QLatin1String(suffix);
      QVERIFY(make(picture + QStringList{"-f", lavfi, "-i", "sine=sample_rate=48000:duration=4"} + aac,
                   QStringLiteral("longaudio.") + s));
      QVERIFY(make(picture + QStringList{"-f", lavfi, "-i", "sine=sample_rate=48000:duration=0.7"} + aac,
                   QStringLiteral("shortaudio.") + s));
      QVERIFY(make(picture +
                       QStringList{"-f", lavfi, "-i", "sine=sample_rate=48000:duration=1.5", "-af",
                                   "adelay=500:all=1"} +
                       aac,
                   QStringLiteral("lateaudio.") + s));
      QVERIFY(
          make(QStringList{"-itsoffset", "0.5"} + picture + sound + aac, QStringLiteral("latevideo.") + s));
      QVERIFY(make(picture + sound + aac, QStringLiteral("plain.") + s));
    }
    QVERIFY(make(picture + sound + aac + QStringList{"-movflags", "frag_keyframe+empty_moov"}, "frag.mp4"));
    QVERIFY(
        make(picture + sound + aac + QStringList{"-movflags", "frag_keyframe+empty_moov+dash"}, "dash.mp4"));
    QVERIFY(make(picture + sound + aac + QStringList{"-metadata:s:v:0", "rotate=90"}, "phone.mp4"));
    QVERIFY(make(picture + sound + aac, "camera.mov"));
    QVERIFY(pipeWritten(picture + sound + aac, "matroska", "pipe.mkv"));
    QVERIFY(pipeWritten(picture + sound + vp9, "webm", "pipe.webm"));
    QVERIFY(make(picture + sound + vp9 + QStringList{"-live", "1"}, "live.webm"));
    QVERIFY(make(picture + sound + vp9, "plain.webm"));
    // Time lines that start late, as in a recording cut from a broadcast.
    QVERIFY(make(picture + sound + aac + QStringList{"-output_ts_offset", "10"}, "offset.mkv"));
    QVERIFY(make(picture + sound + vp9 + QStringList{"-output_ts_offset", "10"}, "offset.webm"));
    QVERIFY(mkvmerge({media("plain.mkv")}, "remux.mkv"));
    QVERIFY(mkvmerge({"--split", "1s", media("plain.mkv")}, "split.mkv", "split-002.mkv"));
    QVERIFY(make(picture + sound + aac + QStringList{"-f", "mpegts"}, "stream.ts"));
    QVERIFY(
        make(picture + sound + QStringList{"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob"}, "program.mpg"));
    QVERIFY(
        make(QStringList{"-f", lavfi, "-i",
                         "testsrc2=size=64x48:rate=10:duration=2,setpts='if(gt(N,8),PTS+N*0.02/TB,PTS)'"} +
                 sound + aac + QStringList{"-fps_mode", "vfr"},
             "vfr.mkv"));
    QVERIFY(ztest::putFileBytes(media("subtitles.srt"),
                                "1\n00:00:00,000 --> 00:00:01,000\nhello\n\n"
                                "2\n00:00:01,000 --> 00:00:03,500\nworld\n"));
    QVERIFY(ztest::putFileBytes(media("chapters.txt"),
                                ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\n"
                                "END=1000\ntitle=a\n[CHAPTER]\nTIMEBASE=1/1000\n"
                                "START=1000\nEND=2000\ntitle=b\n"));
    QVERIFY(make(picture + sound +
                     QStringList{"-i", media("subtitles.srt"), "-i", media("chapters.txt"), "-map", "0",
                                 "-map", "1", "-map", "2", "-map_chapters", "3"} +
                     aac +
                     QStringList{"-c:s", "srt", "-attach", media("chapters.txt"), "-metadata:s:t",
                                 "mimetype=text/plain"},
                 "extras.mkv"));
    QVERIFY(make(picture + sound + QStringList{"-c:v", "flv1", "-c:a", "libmp3lame"}, "plain.flv"));
    QVERIFY(make(picture + sound + QStringList{"-c:v", "mpeg4", "-c:a", "pcm_s16le"}, "plain.avi"));
    QVERIFY(make(picture + sound + h264 + QStringList{"-c:a", "libmp3lame"}, "mp3.avi"));
    QVERIFY(make(picture + sound + QStringList{"-c:v", "libtheora", "-c:a", "libvorbis"}, "plain.ogg"));
    for (const char* suffix : {"mkv", "mp4", "flv", "avi"}) {
      const QString from = media(QStringLiteral("plain.") + QLatin1String(suffix));
      QVERIFY(ztest::putFileBytes(media(QStringLiteral("zeros.") + QLatin1String(suffix)),
                                  ztest::fileBytes(from) + QByteArray(4096, '\0')));
    }
    // QuickTime's time scale of 600 with B-frames: FFmpeg gives each packet
    // a duration of one tick, while the pictures are 20 ticks apart.
    const QStringList bframes{"-c:v",
                              "libx264",
                              "-preset",
                              "superfast",
                              "-bf",
                              "2",
                              "-pix_fmt",
                              "yuv420p",
                              "-c:a",
                              "aac",
                              "-video_track_timescale",
                              "600"};
    QVERIFY(make(picture + sound + bframes, "timescale600.mov"));
    QVERIFY(make(picture + sound + bframes, "timescale600.mp4"));
    // Stated lengths a little longer than the content, as writers that take
    // them from a clock or an estimate give them.
    for (const auto& [from, seconds, to] :
         {std::tuple{"plain.mkv", 0.3, "plus300ms.mkv"}, std::tuple{"plain.mkv", 0.6, "plus600ms.mkv"},
          std::tuple{"plain.webm", 0.3, "plus300ms.webm"}, std::tuple{"plain.webm", 0.6, "plus600ms.webm"},
          std::tuple{"plain.flv", 0.5, "plus500ms.flv"}, std::tuple{"plain.flv", 0.9, "plus900ms.flv"}}) {
      const QByteArray longer = statedLonger(ztest::fileBytes(media(QLatin1String(from))), seconds);
      QVERIFY2(!longer.isEmpty(), from);
      QVERIFY(ztest::putFileBytes(media(QLatin1String(to)), longer));
    }
    // Tracks that outlast the pictures and the sound: subtitles as
    // downloaders embed them, a second, longer sound track.
    QVERIFY(ztest::putFileBytes(media("late.srt"), "1\n00:00:01,500 --> 00:00:04,500\nlate\n"));
    QVERIFY(ztest::putFileBytes(media("late.vtt"), "WEBVTT\n\n00:00:01.500 --> 00:00:04.500\nlate\n"));
    QVERIFY(make({"-i", media("plain.webm"), "-i", media("late.vtt"), "-map", "0", "-map", "1", "-c:v",
                  "copy", "-c:a", "copy", "-c:s", "webvtt"},
                 "subtitled.webm"));
    QVERIFY(make(picture + sound + QStringList{"-f", lavfi, "-i", "sine=f=880:sample_rate=48000:duration=4"} +
                     QStringList{"-map", "0:v", "-map", "1:a", "-map", "2:a"} + vp9,
                 "twosounds.webm"));
    QVERIFY(make(picture + sound +
                     QStringList{"-i", media("late.srt"), "-map", "0", "-map", "1", "-map", "2"} + aac +
                     QStringList{"-c:s", "srt"},
                 "subtitled.mkv"));
    QVERIFY(mkvmerge({media("plain.mp4"), media("late.srt")}, "subtitled-mkvmerge.mkv"));
    QVERIFY(mkvmerge({"--no-cues", media("plain.mp4"), media("late.srt")}, "subtitled-nocues.mkv"));
    // A sound track that holds no samples (a recorder that got no sound).
    const QByteArray silentTrack = withoutSamples(ztest::fileBytes(media("plain.mp4")), 1);
    QVERIFY(!silentTrack.isEmpty());
    QVERIFY(ztest::putFileBytes(media("nosamples.mp4"), silentTrack));
    // Absurd stated lengths: an FLV that states 9e12 seconds.
    QVERIFY(ztest::putFileBytes(media("absurd.flv"),
                                statedLonger(ztest::fileBytes(media("plain.flv")), 9e12, true)));
    // An Ogg file whose last granule position is absurd.
    QVERIFY(ztest::putFileBytes(
        media("granule.ogg"), withLastGranule(ztest::fileBytes(media("plain.ogg")), 0x7FFFFFFFFFFFFF00ULL)));
    // A small Ogg file with 192 KiB of would-be page starts appended.
    QByteArray junk;
    while (junk.size() < 192 * 1024) junk += QByteArray("OggS\xff\xff\xff", 7);
    QVERIFY(ztest::putFileBytes(media("junk.ogg"), ztest::fileBytes(media("plain.ogg")) + junk));

    const QByteArray cues = QByteArray::fromHex("1C53BB6B");
    QVERIFY(cutBefore("plain.mkv", cues, "nocues.mkv"));
    QVERIFY(cutBefore("plain.webm", cues, "nocues.webm"));

    // Damaged: noise over 5 % of a sized Matroska file's middle; FLV and AVI
    // cut; an MP4 with its index at the end cut inside it, so that the sound
    // track's boxes are lost; Ogg cut at 95 %.
    QByteArray mkv = ztest::fileBytes(media("clip.mkv"));
    addNoise(mkv, mkv.size() * 95 / 200, mkv.size() * 105 / 200, 33);
    QVERIFY(ztest::putFileBytes(media("noise.mkv"), mkv));
    for (const char* suffix : {"flv", "avi"})
      for (int percent : {30, 60, 90})
        QVERIFY(cutCopy(media(QStringLiteral("plain.") + QLatin1String(suffix)), percent / 100.0,
                        QStringLiteral("cut%1.%2").arg(percent).arg(QLatin1String(suffix))));
    QVERIFY(
        make({"-f", lavfi, "-i", "testsrc=size=32x24:rate=10:duration=0.5", "-f", lavfi, "-i", "sine=r=44100",
              "-t", "0.5", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-b:a", "16k"},
             "indexatend.mp4"));
    QVERIFY(cutCopy(media("indexatend.mp4"), 0.85, "cutindex.mp4"));
    QVERIFY(cutCopy(media("plain.ogg"), 0.95, "cut95.ogg"));
  }

  // All-intra pictures, 60 of them, with noise over the bytes of two
  // pictures: before the last four clean ones, and as the last two.
  void makeThreadMedia() {
    QVERIFY(ztest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=6", "-c:v", "libx264",
                           "-preset", "ultrafast", "-g", "1", "-pix_fmt", "yuv420p", media("intra.mp4")}));
    const QByteArray intact = ztest::fileBytes(media("intra.mp4"));
    const auto places = picturePlaces(media("intra.mp4"));
    QCOMPARE(places.size(), 60);
    for (const auto& [name, first] : {std::pair{"intramiddle.mp4", 54}, std::pair{"intratail.mp4", 58}}) {
      QByteArray bytes = intact;
      for (int k = first; k < first + 2; ++k)  // the length before each picture's data stays
        addNoise(bytes, places[k].first + 4, places[k].first + places[k].second, quint32(k));
      QVERIFY(ztest::putFileBytes(media(QLatin1String(name)), bytes));
    }
  }

  // MP4 and MOV files with their index at the end, cut before it (in the
  // pictures' bytes) and inside it; ProRes with alpha missing its last 0.1 %;
  // and bytes of no format at all.
  void makeCutIndexMedia() {
    const QStringList picture{"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=2"};
    const QStringList sound{"-f", "lavfi", "-i", "sine=sample_rate=44100:duration=2"};
    const QStringList h264{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"};
    for (const char* suffix : {"mp4", "mov"}) {
      const QString end = media(QStringLiteral("atend.") + QLatin1String(suffix));
      QVERIFY(ztest::ffmpeg(picture + sound + h264 + QStringList{end}));
      const QByteArray all = ztest::fileBytes(end);
      const auto [mdatBegin, mdatEnd] = mdatPayload(all);
      QVERIFY(mdatEnd > mdatBegin && mdatEnd < all.size());
      QVERIFY(ztest::putFileBytes(media(QStringLiteral("beforeindex.") + QLatin1String(suffix)),
                                  all.left((mdatBegin + mdatEnd) / 2)));
      QVERIFY(ztest::putFileBytes(media(QStringLiteral("insideindex.") + QLatin1String(suffix)),
                                  all.left((mdatEnd + all.size()) / 2)));
    }
    QVERIFY(ztest::ffmpeg(picture + QStringList{"-c:v", "prores_ks", "-profile:v", "4", "-pix_fmt",
                                                "yuva444p10le", media("prores.mov")}));
    QVERIFY(cutCopy(media("prores.mov"), 0.999, "prorescut.mov"));
    QRandomGenerator noise(5);
    QByteArray unknown(20000, '\0');
    for (char& c : unknown) c = char(noise.generate() & 0xFF);
    QVERIFY(ztest::putFileBytes(media("unknown.mp4"), unknown));
  }

 private Q_SLOTS:
  void initTestCase() {
    // The program's fresh memory is filled with a pattern, so that a value
    // a library leaves unset is never zero by chance.
    qputenv("MALLOC_PERTURB_", "190");
    QVERIFY(makeToolFolder());
    const QString lavfi = QStringLiteral("lavfi");
    const QStringList picture{"-f", lavfi, "-i", "testsrc2=size=160x120:rate=30:duration=3"};
    const QStringList sound{"-f", lavfi, "-i", "sine=frequency=440:sample_rate=48000:duration=3"};
    QVERIFY(ztest::ffmpeg(picture + sound +
                          QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags",
                                      "+faststart", media(QStringLiteral("clip.mp4"))}));
    QVERIFY(ztest::ffmpeg(picture + sound +
                          QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                      media(QStringLiteral("clip.mkv"))}));
    QVERIFY(ztest::ffmpeg(picture + sound +
                          QStringList{"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v",
                                      "400k", "-c:a", "libopus", media(QStringLiteral("clip.webm"))}));
    for (const char* suffix : {"mp4", "mkv", "webm"})
      for (int percent : {25, 50, 75})
        QVERIFY(cutCopy(media(QStringLiteral("clip.%1").arg(QLatin1String(suffix))), percent / 100.0,
                        QStringLiteral("cut%1.%2").arg(percent).arg(QLatin1String(suffix))));

    // The second half of the pictures' and sounds' bytes replaced by noise;
    // the index stays whole.
    QByteArray mp4 = ztest::fileBytes(media(QStringLiteral("clip.mp4")));
    const auto [begin, end] = mdatPayload(mp4);
    QVERIFY(end > begin);
    addNoise(mp4, begin + (end - begin) / 2, end, 27);
    QVERIFY(ztest::putFileBytes(media(QStringLiteral("noise.mp4")), mp4));
    // The same without sound, so that only the pictures tell the damage.
    QVERIFY(ztest::ffmpeg(picture + QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags",
                                                "+faststart", media(QStringLiteral("silent.mp4"))}));
    QByteArray silent = ztest::fileBytes(media(QStringLiteral("silent.mp4")));
    const auto [from, to] = mdatPayload(silent);
    QVERIFY(to > from);
    addNoise(silent, from + (to - from) / 2, to, 27);
    QVERIFY(ztest::putFileBytes(media(QStringLiteral("noisevideo.mp4")), silent));

    // Ten PNG images, twice; in one sequence the sixth is cut to 100 bytes.
    for (const char* folder : {"seq", "badseq"}) {
      QVERIFY(QDir().mkpath(media(QLatin1String(folder))));
      QVERIFY(ztest::ffmpeg({"-f", lavfi, "-i", "testsrc2=size=64x48:rate=10:duration=1",
                             media(QLatin1String(folder) + QStringLiteral("/img_%04d.png"))}));
    }
    const QString sixth = media(QStringLiteral("badseq/img_0006.png"));
    QVERIFY(ztest::putFileBytes(sixth, ztest::fileBytes(sixth).left(100)));
    // Opaque PNG and TIFF sequences whose middle image (one of those that
    // decide on alpha) is nothing but a JPEG's first marker: Qt's JPEG reader
    // takes it and fails on its header.
    for (const char* suffix : {"png", "tif"}) {
      const QString folder = media(QStringLiteral("jpegstart-%1").arg(QLatin1String(suffix)));
      QVERIFY(QDir().mkpath(folder));
      QVERIFY(ztest::ffmpeg({"-f", lavfi, "-i", "testsrc2=size=64x48:rate=10:duration=1",
                             folder + QStringLiteral("/img_%04d.") + QLatin1String(suffix)}));
      QVERIFY(ztest::putFileBytes(folder + QStringLiteral("/img_0006.") + QLatin1String(suffix),
                                  QByteArray::fromHex("ffd8")));
    }
    // A valid Matroska file whose colour matrix is a number FFmpeg has no
    // name for (the field allows any): read as an unknown matrix.
    const QString vp8 = media(QStringLiteral("vp8.mkv"));
    QVERIFY(ztest::ffmpeg({"-f", lavfi, "-i", "testsrc2=size=64x48:rate=10:duration=1", "-c:v", "libvpx",
                           "-colorspace", "bt709", vp8}));
    QByteArray matroska = ztest::fileBytes(vp8);
    const qsizetype matrix = matroska.indexOf(QByteArray::fromHex("55b18101"));  // MatrixCoefficients 1
    QVERIFY(matrix > 0);
    matroska[matrix + 3] = char(200);
    QVERIFY(ztest::putFileBytes(media(QStringLiteral("matrix200.mkv")), matroska));

    makeStatedLengthMedia();
    makeThreadMedia();
    makeCutIndexMedia();
  }

  void cleanupTestCase() {
    env_.reset();
    qunsetenv("MALLOC_PERTURB_");
  }

  void modes_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("damaged");
    for (const char* suffix : {"mp4", "mkv", "webm"}) {
      const QString s = QLatin1String(suffix);
      QTest::addRow("intact %s", suffix) << QStringLiteral("clip.") + s << false;
      for (int percent : {25, 50, 75})
        QTest::addRow("%s cut at %d %%", suffix, percent)
            << QStringLiteral("cut%1.%2").arg(percent).arg(s) << true;
    }
    QTest::newRow("mp4 with a random second half") << QStringLiteral("noise.mp4") << true;
    QTest::newRow("intact sequence") << QStringLiteral("seq") << false;
    QTest::newRow("sequence with an unreadable image") << QStringLiteral("badseq") << true;
    QTest::newRow("PNG sequence with a JPEG start") << QStringLiteral("jpegstart-png") << true;
    QTest::newRow("TIFF sequence with a JPEG start") << QStringLiteral("jpegstart-tif") << true;
    QTest::newRow("mkv with an unnamed colour matrix") << QStringLiteral("matrix200.mkv") << false;

    // Containers that state their length, delivering clearly less.
    QTest::newRow("mkv with noise over 5 % of its middle") << QStringLiteral("noise.mkv") << true;
    for (const char* suffix : {"flv", "avi"})
      for (int percent : {30, 60, 90})
        QTest::addRow("%s cut at %d %%", suffix, percent)
            << QStringLiteral("cut%1.%2").arg(percent).arg(QLatin1String(suffix)) << true;
    QTest::newRow("mp4 cut inside its index at the end") << QStringLiteral("cutindex.mp4") << true;
    QTest::newRow("ogg cut at 95 %") << QStringLiteral("cut95.ogg") << true;

    // Valid files that look like damage.
    const char* const valid[] = {
        "longaudio.mkv",  "shortaudio.mkv", "lateaudio.mkv", "latevideo.mkv", "longaudio.mp4",
        "shortaudio.mp4", "lateaudio.mp4",  "latevideo.mp4", "frag.mp4",      "dash.mp4",
        "phone.mp4",      "camera.mov",     "pipe.mkv",      "pipe.webm",     "live.webm",
        "remux.mkv",      "split-001.mkv",  "split-002.mkv", "stream.ts",     "program.mpg",
        "vfr.mkv",        "extras.mkv",     "zeros.mkv",     "zeros.mp4",     "zeros.flv",
        "zeros.avi",      "nocues.mkv",     "nocues.webm",   "plain.flv",     "plain.avi",
        "plain.ogg",      "indexatend.mp4", "mp3.avi",       "offset.mkv",    "offset.webm"};
    // Valid files whose stated length, frame length or extra tracks looked
    // like damage: a time scale of 600, stated lengths a little long,
    // subtitles and sound that outlast the pictures, a sound track without
    // samples, absurd stated lengths and granules.
    const char* const alsoValid[] = {
        "timescale600.mov", "timescale600.mp4",       "plus300ms.mkv", "plus600ms.mkv",  "plus300ms.webm",
        "plus600ms.webm",   "plus500ms.flv",          "plus900ms.flv", "subtitled.webm", "twosounds.webm",
        "subtitled.mkv",    "subtitled-mkvmerge.mkv", "nosamples.mp4", "absurd.flv",     "granule.ogg"};

    for (const char* name : valid) QTest::addRow("valid %s", name) << QString::fromLatin1(name) << false;
    for (const char* name : alsoValid) QTest::addRow("valid %s", name) << QString::fromLatin1(name) << false;
  }

  void modes() {
    QFETCH(QString, source);
    QFETCH(bool, damaged);
    const QString input = media(source);

    ztest::ProgramRun r = zwebm({QStringLiteral("--inspect"), input});
    const QString inspect = r.lines.join(QLatin1Char('\n'));
    QVERIFY2(!r.lines.isEmpty(), qPrintable(inspect));
    if (!damaged) {
      QCOMPARE(r.code, 0);
      QVERIFY2(r.lines.filter(QRegularExpression(QStringLiteral("^ERROR"))).isEmpty(), qPrintable(inspect));
    } else if (r.lines.first().startsWith(QLatin1String("INFO "))) {
      // Opened: the video pass ends in the read error, after what could be read.
      QVERIFY2(!r.lines.filter(QRegularExpression(QStringLiteral("^ERROR video: \\S"))).isEmpty(),
               qPrintable(inspect));
    } else {
      QVERIFY2(r.lines.first().startsWith(QLatin1String("ERROR ")), qPrintable(inspect));
      QCOMPARE(r.code, 1);
    }

    const QString output = outFolder() + QStringLiteral("/result.webm");
    QFile::remove(output);
    r = zwebm({QStringLiteral("--convert"), input, output});
    const QString convert = r.lines.join(QLatin1Char('\n'));
    const bool ok = !r.lines.filter(QRegularExpression(QStringLiteral("^OK "))).isEmpty();
    const bool error = !r.lines.filter(QRegularExpression(QStringLiteral("^ERROR \\S"))).isEmpty();
    QCOMPARE(r.code, damaged ? 1 : 0);
    QVERIFY2(ok != damaged && error == damaged, qPrintable(convert));
    QCOMPARE(QFileInfo::exists(output), !damaged);
    // Nothing half-written stays behind either.
    const QStringList left = QDir(outFolder()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(left, damaged ? QStringList() : QStringList{QStringLiteral("result.webm")});
  }

  // The preview's seeks, past the last picture among them, show pictures:
  // no length check misfires because a seek skipped packets of a track that
  // outlasts the pictures, and absurd stated lengths are held in range.
  void preview_data() {
    QTest::addColumn<QString>("source");
    for (const char* name :
         {"subtitled.mkv", "subtitled-mkvmerge.mkv", "subtitled.webm", "twosounds.webm", "longaudio.mkv",
          "longaudio.mp4", "plus600ms.mkv", "plus900ms.flv", "absurd.flv", "granule.ogg"})
      QTest::addRow("%s", name) << QString::fromLatin1(name);
  }

  void preview() {
    QFETCH(QString, source);
    const ztest::ProgramRun r = zwebm({QStringLiteral("--preview-test"), media(source)});
    const QString text = r.lines.join(QLatin1Char('\n'));
    QVERIFY2(r.code == 0, qPrintable(text));
    QVERIFY2(r.lines.filter(QRegularExpression(QStringLiteral("^ERROR"))).isEmpty(), qPrintable(text));
  }

  // What a source is, by its pictures and sound: a track without samples is
  // no sound, and a subtitle that outlasts the pictures does not make the
  // source longer.
  void facts_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("audio");
    QTest::addColumn<double>("longest");
    QTest::newRow("mp4 whose sound track holds no samples") << QStringLiteral("nosamples.mp4") << "0" << 2.05;
    QTest::newRow("webm whose subtitle outlasts the pictures")
        << QStringLiteral("subtitled.webm") << "1" << 2.05;
  }

  void facts() {
    QFETCH(QString, source);
    QFETCH(QString, audio);
    QFETCH(double, longest);
    const ztest::ProgramRun r = zwebm({QStringLiteral("--inspect"), media(source)});
    const QString text = r.lines.join(QLatin1Char('\n'));
    QVERIFY2(r.code == 0 && !r.lines.isEmpty(), qPrintable(text));
    const QHash<QString, QString> info = ztest::lineFields(r.lines.first());
    QVERIFY2(info.value(QStringLiteral("audio")) == audio, qPrintable(text));
    QVERIFY2(info.value(QStringLiteral("dur")).toDouble() <= longest, qPrintable(text));
  }

  // A subtitle that outlasts the pictures and sound (2 s, 20 pictures) of a
  // Matroska file makes the source no longer: its length, its picture count, the conversion's
  // count and the preview's time line are those of its pictures and sound.
  void outlastingSubtitle_data() {
    QTest::addColumn<QString>("source");
    QTest::newRow("mkv by ffmpeg") << QStringLiteral("subtitled.mkv");
    QTest::newRow("mkv by mkvmerge") << QStringLiteral("subtitled-mkvmerge.mkv");
    QTest::newRow("mkv by mkvmerge without an index") << QStringLiteral("subtitled-nocues.mkv");
  }

  void outlastingSubtitle() {
    QFETCH(QString, source);
    ztest::ProgramRun r = zwebm({QStringLiteral("--inspect"), media(source)});
    QString text = r.lines.join(QLatin1Char('\n'));
    QVERIFY2(r.code == 0 && !r.lines.isEmpty(), qPrintable(text));
    const QHash<QString, QString> info = ztest::lineFields(r.lines.first());
    const double seconds = info.value(QStringLiteral("dur")).toDouble();
    QVERIFY2(seconds > 1.95 && seconds < 2.1, qPrintable(text));
    QVERIFY2(info.value(QStringLiteral("frames")) == QLatin1String("20"), qPrintable(text));

    r = zwebm({QStringLiteral("--preview-test"), media(source)});
    text = r.lines.join(QLatin1Char('\n'));
    QVERIFY2(r.code == 0 && r.lines.filter(QRegularExpression(QStringLiteral("^ERROR"))).isEmpty(),
             qPrintable(text));

    const QString output = outFolder() + QStringLiteral("/subtitled.webm");
    QFile::remove(output);
    r = zwebm({QStringLiteral("--convert"), media(source), output});
    text = r.lines.join(QLatin1Char('\n'));
    QVERIFY2(r.code == 0 && !r.lines.filter(QRegularExpression(QStringLiteral("^OK frames=20 "))).isEmpty(),
             qPrintable(text));
    QFile::remove(output);
  }

  // A small Ogg file followed by bytes that merely repeat a page's start
  // opens in about the time a valid file of its size takes: each mode ends,
  // in success or with its error, well within a bound the old page search
  // took several times over.
  void appendedPageStarts() {
    const QString output = outFolder() + QStringLiteral("/junk.webm");
    for (const QStringList& args : {QStringList{QStringLiteral("--inspect"), media("junk.ogg")},
                                    QStringList{QStringLiteral("--preview-test"), media("junk.ogg")},
                                    QStringList{QStringLiteral("--convert"), media("junk.ogg"), output}}) {
      const ztest::ProgramRun r = ztest::runProgram(program_, args, QString(), 10000);
      QVERIFY2(r.code == 0 || r.code == 1,
               qPrintable(args.first() + QStringLiteral(": exit %1 ").arg(r.code) +
                          r.lines.join(QLatin1Char('\n'))));
    }
    QFile::remove(output);
  }

  // The verdict on damage comes from the pictures' order: the same with one
  // decoder thread as with eight.
  void threadCount_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("damaged");
    QTest::newRow("two damaged pictures before four clean ones")
        << QStringLiteral("intramiddle.mp4") << false;
    QTest::newRow("the last two pictures damaged") << QStringLiteral("intratail.mp4") << true;
    // A decoder without frame threads reports damage as the packet goes in,
    // and hands out the clean pictures it held back (B-frames) after it.
    QTest::newRow("the second half of the pictures noise") << QStringLiteral("noisevideo.mp4") << true;
  }

  void threadCount() {
    QFETCH(QString, source);
    QFETCH(bool, damaged);
    const QString output = outFolder() + QStringLiteral("/threads.webm");
    for (const char* threads : {"1", "8"}) {
      qputenv("ZWEBM_DECODER_THREADS", threads);
      QFile::remove(output);
      const ztest::ProgramRun r = zwebm({QStringLiteral("--convert"), media(source), output});
      qunsetenv("ZWEBM_DECODER_THREADS");
      const QString convert =
          QStringLiteral("threads %1: ").arg(QLatin1String(threads)) + r.lines.join(QLatin1Char('\n'));
      QVERIFY2(r.code == (damaged ? 1 : 0), qPrintable(convert));
      QVERIFY2(r.lines.filter(QRegularExpression(QStringLiteral("^OK frames=60 "))).isEmpty() == damaged,
               qPrintable(convert));
      QCOMPARE(QFileInfo::exists(output), !damaged);
    }
  }

  // A file whose index was cut is named as cut short or damaged in both
  // modes; the advice for an unknown format stays for bytes of no format.
  void cutIndex_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("cut");
    for (const char* suffix : {"mp4", "mov"}) {
      QTest::addRow("%s cut before its index", suffix)
          << QStringLiteral("beforeindex.") + QLatin1String(suffix) << true;
      QTest::addRow("%s cut inside its index", suffix)
          << QStringLiteral("insideindex.") + QLatin1String(suffix) << true;
    }
    QTest::newRow("ProRes with alpha missing its last 0.1 %") << QStringLiteral("prorescut.mov") << true;
    QTest::newRow("mp4 cut inside its index, sound lost") << QStringLiteral("cutindex.mp4") << true;
    QTest::newRow("no format at all") << QStringLiteral("unknown.mp4") << false;
  }

  void cutIndex() {
    QFETCH(QString, source);
    QFETCH(bool, cut);
    const QString output = outFolder() + QStringLiteral("/cutindex.webm");
    QFile::remove(output);
    for (const QStringList& args : {QStringList{QStringLiteral("--inspect"), media(source)},
                                    QStringList{QStringLiteral("--convert"), media(source), output}}) {
      const ztest::ProgramRun r = zwebm(args);
      const QString text = r.lines.join(QLatin1Char('\n'));
      QCOMPARE(r.code, 1);
      const QStringList errors = r.lines.filter(QRegularExpression(QStringLiteral("^ERROR ")));
      QVERIFY2(errors.size() == 1, qPrintable(text));
      QVERIFY2(errors.first().contains(kCutText) == cut, qPrintable(text));
      QVERIFY2(errors.first().contains(QLatin1String("PNG or TIFF image sequence")) == !cut,
               qPrintable(text));
      QVERIFY2(!errors.first().contains(QLatin1String("unknown codec")), qPrintable(text));
    }
    QVERIFY(!QFileInfo::exists(output));
  }
};

QTEST_GUILESS_MAIN(TestDamagedSource)
#include "tst_damagedsource.moc"
