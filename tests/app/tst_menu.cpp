// The converter's menu window on media generated at test time: size
// estimates, load, the conversion worker with progress and cancel, saving
// (move, then copy), apply, the close question and the temporary folder.
// Message boxes and file dialogs are answered from a timer.

#include "app/Menu.h"
#include "app/PictureRefresh.h"
#include "app/ProgressBar.h"
#include "app/Swatch.h"
#include "media/Preview.h"
#include "tests/support/ComboFit.h"
#include "tests/support/FakeHost.h"
#include "tests/support/Tools.h"
#include "toolkit/core/Failure.h"
#include "toolkit/core/Localize.h"
#include "toolkit/ui/FullView.h"
#include "toolkit/ui/Style.h"
#include "toolkit/ui/Transport.h"
#include "toolkit/ui/Widgets.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <memory>

using zwebm::app::Bg;
using zwebm::app::estimateBytes;
using zwebm::app::fmtSize;
using zwebm::app::Menu;
using zwebm::app::PictureRefresh;
using zwebm::app::ProgressBar;
using zwebm::app::Swatch;

namespace {

// The body (see ztool::catchThrown) that throws while set.
QByteArray faultBody;

void throwInFaultBody(const char* body) {
  if (faultBody == body) throw std::runtime_error(std::string("fault in ") + body);
}

// Answers the modal windows that open, one step per window, from a timer.
// Windows beyond the steps are recorded and closed, so a test never hangs.
class Answers : public QObject {
 public:
  using Step = std::function<void(QWidget*)>;

  explicit Answers(QList<Step> steps = {}) : steps_(std::move(steps)) {
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_.start(5);
  }

  QStringList titles;  // window titles, in order
  QStringList texts;   // message-box texts, in order
  int unexpected = 0;  // windows that found no step
  int left() const { return int(steps_.size()); }

 private:
  void poll() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || w == last_) return;
    last_ = w;
    titles << w->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(w)) texts << box->text();
    if (steps_.isEmpty()) {
      ++unexpected;
      w->close();
      return;
    }
    // Run outside this timer's slot, so that a window the step opens (a
    // dialog's overwrite question) can be answered by the next step.
    QTimer::singleShot(0, w, [w, step = steps_.takeFirst()] { step(w); });
  }

  QList<Step> steps_;
  QTimer timer_;
  QPointer<QWidget> last_;
};

// Clicks the message-box button with the given text.
Answers::Step click(const QString& text) {
  return [text](QWidget* w) {
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
      if (b->text() == text) return b->click();
    QFAIL(qPrintable(QStringLiteral("no button ") + text));
  };
}

Answers::Step standard(QMessageBox::StandardButton which) {
  return [which](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    QVERIFY(box && box->button(which));
    box->button(which)->click();
  };
}

// Picks `path` in a file dialog.
Answers::Step pick(const QString& path) {
  return [path](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    QVERIFY(dialog);
    // selectFile leaves a name line that has the focus alone: type it instead.
    if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
      edit->setText(path);
    else
      dialog->selectFile(path);
    static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, through the public base
  };
}

// Only the owner may enter, read or write the folder.
bool isPrivate(const QString& folder) {
  const int bits = int(QFile::permissions(folder));
  return (bits & 0x7000) == 0x7000 && (bits & 0x0077) == 0;
}

// While it lives, the system refuses every new thread of the process (the
// process limit of another user, with the capabilities that pass over it
// dropped from the calling thread; files stay root's to reach). `active()`
// is false when the switch failed.
class NoNewThreads {
 public:
  NoNewThreads() {
    ::getrlimit(RLIMIT_NPROC, &limit_);
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    if (::syscall(SYS_capget, &header_, caps_) != 0) return;
    __user_cap_data_struct fewer[2] = {caps_[0], caps_[1]};
    fewer[CAP_TO_INDEX(CAP_SYS_RESOURCE)].effective &= ~CAP_TO_MASK(CAP_SYS_RESOURCE);
    fewer[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective &= ~CAP_TO_MASK(CAP_SYS_ADMIN);
    const rlimit none{0, limit_.rlim_max};
    active_ = ::setresuid(kUser, 0, 0) == 0 && ::syscall(SYS_capset, &header_, fewer) == 0 &&
              ::setrlimit(RLIMIT_NPROC, &none) == 0;
  }
  ~NoNewThreads() {
    ::syscall(SYS_capset, &header_, caps_);
    ::setrlimit(RLIMIT_NPROC, &limit_);
    ::setresuid(0, 0, 0);
  }
  NoNewThreads(const NoNewThreads&) = delete;
  NoNewThreads& operator=(const NoNewThreads&) = delete;
  bool active() const { return active_; }

 private:
  static constexpr uid_t kUser = 4244;
  rlimit limit_{};
  __user_cap_header_struct header_{};
  __user_cap_data_struct caps_[2]{};
  bool active_ = false;
};

void flush() {
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

QStringList labelTexts(const QWidget& root) {
  QStringList out;
  for (const QLabel* l : root.findChildren<QLabel*>()) out << l->text();
  return out;
}

template <class T>
T* byTip(const QWidget& root, const QString& tip) {
  for (T* w : root.findChildren<T*>())
    if (w->toolTip() == tip) return w;
  return nullptr;
}

QPushButton* byText(const QWidget& root, const QString& text) {
  for (QPushButton* b : root.findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

// Swatch has no meta-object of its own, so findChildren cannot tell it apart.
QList<Swatch*> swatchesOf(const QWidget& root) {
  QList<Swatch*> out;
  for (QAbstractButton* b : root.findChildren<QAbstractButton*>())
    if (auto* s = dynamic_cast<Swatch*>(b)) out << s;
  return out;
}

QStringList itemsOf(const QComboBox* box) {
  QStringList out;
  for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
  return out;
}

QByteArray hashOf(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// "codec_name" of each stream, as ffprobe reads the file.
QStringList codecsOf(const QString& file) {
  QByteArray json;
  ztest::run(QStringLiteral("ffprobe"),
             {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_streams"),
              QStringLiteral("-of"), QStringLiteral("json"), file},
             &json);
  QStringList out;
  for (const QJsonValue& s :
       QJsonDocument::fromJson(json).object().value(QStringLiteral("streams")).toArray())
    out << s.toObject().value(QStringLiteral("codec_name")).toString();
  return out;
}

// What a tooltip or a label of `format` shows of `text`: rich text is read
// as HTML (Qt guesses it for tooltips and auto-format labels).
QString shownText(const QString& text, Qt::TextFormat format = Qt::AutoText) {
  const bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
  if (!rich) return text;
  QTextDocument document;
  document.setHtml(text);
  return document.toPlainText();
}

// Every text the menu shows: labels, combo items, button texts.
QStringList shownTexts(const QWidget& root) {
  QStringList out = labelTexts(root);
  for (const QComboBox* box : root.findChildren<QComboBox*>()) out << itemsOf(box);
  for (const QAbstractButton* b : root.findChildren<QAbstractButton*>())
    if (!b->text().isEmpty()) out << b->text();
  return out;
}

// A vertical wheel notch of `delta` over the middle of `w`, delivered as the
// application delivers it (an ignored wheel goes on to the parents).
void wheelOver(QWidget* w, int delta) {
  const QPointF at = w->rect().center();
  QWheelEvent wheel(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QSpontaneKeyEvent::setSpontaneous(&wheel);  // the application passes on only the system's wheel events
                                              // (notify: sendEvent clears the flag)
  qApp->notify(w, &wheel);
}

// A key press and release where the application sends keys: to the focus
// widget, else to the active window.
void pressKey(Qt::Key key) {
  QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
  QVERIFY(target);
  QTest::keyClick(target, key);
}

// A menu window with `clip` loaded and the transport keys installed for it
// and a picture window, as the program has them.
struct KeysOnMenu {
  explicit KeysOnMenu(const QString& clip) {
    menu.load(clip);
    flush();
    keys.view = &view;
    keys.menu = &menu;
    qApp->installEventFilter(&keys);
  }
  ~KeysOnMenu() { qApp->removeEventFilter(&keys); }
  KeysOnMenu(const KeysOnMenu&) = delete;
  KeysOnMenu& operator=(const KeysOnMenu&) = delete;

  // Shows the menu window and makes it the active window.
  bool activate() {
    menu.show();
    menu.activateWindow();
    const bool active = QTest::qWaitForWindowActive(&menu);
    flush();
    return active;
  }

  Menu menu;
  QWidget view;
  ztool::TransportKeys keys;
};

}  // namespace

class TestMenu : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString clip_;    // 64x48, 1 s, 30 fps, stereo audio
  QString clip60_;  // 64x48, 0.5 s, 60 fps, no audio
  QString long_;    // 160x120, 20 s: long enough to be caught converting
  QString seq_;     // first of four 64x48 PNG images with alpha
  QString wav_;     // a WAV file outside the sequence's folder
  QString vorbis_;  // 64x48 VP9 WebM with Vorbis audio, which is not read

  QString path(const QString& name) const { return dir_.filePath(name); }
  QString zwebmTemp() const { return QDir::tempPath() + QStringLiteral("/ZWebm"); }
  QStringList tempResults() const {
    return QDir(zwebmTemp()).entryList({QStringLiteral("*.webm")}, QDir::Files, QDir::Name);
  }

  // A menu whose save suggestions go to `out`.
  std::unique_ptr<Menu> menuSavingTo(const QString& out) {
    auto menu = std::make_unique<Menu>();
    menu->outputFolder = [out] { return out; };
    return menu;
  }

  // Loads `file` and converts it; true when a result came back.
  bool convert(Menu& menu, const QString& file) {
    if (menu.info.path != file) menu.load(file);
    flush();
    menu.startConvert();
    if (!menu.converting) return false;
    QElapsedTimer guard;
    guard.start();
    while (menu.converting && guard.elapsed() < 60000) QTest::qWait(10);
    flush();
    return menu.hasResult && QFileInfo::exists(menu.resultPath);
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    ztool::g_lang = 1;
    // Results go below the test's own temporary folder.
    QVERIFY(QDir().mkpath(path(QStringLiteral("tmp"))));
    qputenv("TMPDIR", QFile::encodeName(path(QStringLiteral("tmp"))));
    QCOMPARE(QDir::tempPath(), path(QStringLiteral("tmp")));

    QVERIFY(QDir().mkpath(path(QStringLiteral("src"))));
    clip_ = path(QStringLiteral("src/clip.mp4"));
    QVERIFY(ztest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=30:duration=1", "-f", "lavfi", "-i",
                           "sine=frequency=440:duration=1:sample_rate=48000", "-ac", "2", "-c:v", "libx264",
                           "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip_}));
    clip60_ = path(QStringLiteral("src/fast.mp4"));
    QVERIFY(ztest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=60:duration=0.5", "-c:v", "libx264",
                           "-pix_fmt", "yuv420p", clip60_}));
    long_ = path(QStringLiteral("src/long.mp4"));
    QVERIFY(ztest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=20", "-c:v",
                           "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", long_}));
    QVERIFY(QDir().mkpath(path(QStringLiteral("seq"))));
    for (int i = 1; i <= 4; ++i) {
      QImage image(64, 48, QImage::Format_RGBA8888);
      image.fill(QColor(40 * i, 120, 200, i % 2 ? 255 : 128));
      QVERIFY(image.save(path(QStringLiteral("seq/frame_%1.png").arg(i, 4, 10, QLatin1Char('0')))));
    }
    seq_ = path(QStringLiteral("seq/frame_0001.png"));
    vorbis_ = path(QStringLiteral("src/vorbis.webm"));
    QVERIFY(ztest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=30:duration=0.5", "-f", "lavfi",
                           "-i", "sine=frequency=440:duration=0.5:sample_rate=48000", "-c:v", "libvpx-vp9",
                           "-deadline", "realtime", "-c:a", "libvorbis", "-shortest", vorbis_}));
    wav_ = path(QStringLiteral("src/voice.wav"));
    QVERIFY(ztest::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=300:duration=0.2:sample_rate=48000", "-c:a",
                           "pcm_s16le", wav_}));
  }

  void init() {
    ztool::g_lang = 1;
    // Each test starts with an empty temporary folder.
    if (QFileInfo(zwebmTemp()).isSymLink())
      QFile::remove(zwebmTemp());
    else
      QDir(zwebmTemp()).removeRecursively();
  }

  // ---- pure texts ----

  void fmtSize_data() {
    QTest::addColumn<int>("lang");
    QTest::addColumn<double>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("kilobytes round up") << 1 << 999999.0 << "1000 KB";
    QTest::newRow("small") << 1 << 1499.0 << "1 KB";
    QTest::newRow("megabytes one decimal") << 1 << 1500000.0 << "1.5 MB";
    QTest::newRow("German decimal comma") << 0 << 1500000.0 << "1,5 MB";
    QTest::newRow("below 100 MB") << 1 << 99999999.0 << "100.0 MB";
    QTest::newRow("from 100 MB whole") << 1 << 100000000.0 << "100 MB";
    QTest::newRow("gigabytes") << 1 << 2500000000.0 << "2.50 GB";
  }
  void fmtSize() {
    QFETCH(int, lang);
    QFETCH(double, bytes);
    QFETCH(QString, text);
    ztool::g_lang = lang;
    const QString got = ::fmtSize(bytes);
    ztool::g_lang = 1;
    QCOMPARE(got, text);
  }

  void estimates_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("fps");
    QTest::addColumn<double>("duration");
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<int>("channels");  // 0: no audio
    QTest::addColumn<double>("sourceBytes");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("to30");
    QTest::addColumn<bool>("keepAudio");
    QTest::addColumn<double>("bytes");
    QTest::addColumn<QString>("text");
    // 1920 x 1080, 10 s at 30 fps, Medium: 1920 * 1080 * 0.013 * 30 * 10 / 8.
    QTest::newRow("nothing loaded") << 0 << 30.0 << 10.0 << false << 0 << 0.0 << 1 << false << true << 0.0
                                    << "Medium quality";
    QTest::newRow("no duration") << 1 << 30.0 << 0.0 << false << 0 << 0.0 << 1 << false << true << 0.0
                                 << "Medium quality";
    QTest::newRow("medium, half the source") << 1 << 30.0 << 10.0 << false << 0 << 2021760.0 << 1 << false
                                             << true << 1010880.0 << "Medium quality  \u2248 1.0 MB (-50 %)";
    QTest::newRow("small change one decimal") << 1 << 30.0 << 10.0 << false << 0 << 1000000.0 << 1 << false
                                              << true << 1010880.0 << "Medium quality  \u2248 1.0 MB (1.1 %)";
    QTest::newRow("unknown source size") << 1 << 30.0 << 10.0 << false << 0 << 0.0 << 1 << false << true
                                         << 1010880.0 << "Medium quality  \u2248 1.0 MB (0.0 %)";
    QTest::newRow("alpha and stereo") << 1 << 30.0 << 10.0 << true << 2 << 0.0 << 1 << false << true
                                      << 1423600.0 << "Medium quality  \u2248 1.4 MB (0.0 %)";
    QTest::newRow("stereo not kept") << 1 << 30.0 << 10.0 << true << 2 << 0.0 << 1 << false << false
                                     << 1263600.0 << "Medium quality  \u2248 1.3 MB (0.0 %)";
    QTest::newRow("mono") << 1 << 30.0 << 10.0 << false << 1 << 0.0 << 1 << false << true << 1090880.0
                          << "Medium quality  \u2248 1.1 MB (0.0 %)";
    QTest::newRow("60 fps kept") << 1 << 60.0 << 10.0 << false << 0 << 0.0 << 1 << false << true << 2021760.0
                                 << "Medium quality  \u2248 2.0 MB (0.0 %)";
    QTest::newRow("60 fps halved") << 1 << 60.0 << 10.0 << false << 0 << 0.0 << 1 << true << true << 1162512.0
                                   << "Medium quality  \u2248 1.2 MB (0.0 %)";
    QTest::newRow("high") << 1 << 30.0 << 10.0 << false << 0 << 0.0 << 0 << false << true << 1788480.0
                          << "High quality  \u2248 1.8 MB (0.0 %)";
    QTest::newRow("low") << 1 << 30.0 << 10.0 << false << 0 << 0.0 << 2 << false << true << 583200.0
                         << "Low quality  \u2248 583 KB (0.0 %)";
  }
  void estimates() {
    QFETCH(int, kind);
    QFETCH(double, fps);
    QFETCH(double, duration);
    QFETCH(bool, alpha);
    QFETCH(int, channels);
    QFETCH(double, sourceBytes);
    QFETCH(int, level);
    QFETCH(bool, to30);
    QFETCH(bool, keepAudio);
    QFETCH(double, bytes);
    QFETCH(QString, text);
    Menu menu;
    menu.info.kind = kind;
    menu.info.width = 1920;
    menu.info.height = 1080;
    menu.info.fps = fps;
    menu.info.duration = duration;
    menu.info.alpha = alpha;
    menu.info.audio = channels > 0;
    menu.info.audioChannels = channels;
    menu.info.bytes = sourceBytes;
    menu.to30 = to30;
    menu.keepAudio = keepAudio;
    QVERIFY(qAbs(estimateBytes(menu.info, level, to30, keepAudio) - bytes) < 0.01);
    QCOMPARE(menu.qualItem(level), text);
  }

  void progressText_data() {
    QTest::addColumn<bool>("cancelling");
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing yet") << false << 0 << 30 << "starting \u2026";
    QTest::newRow("cancelling wins") << true << 12 << 30 << "canceling \u2026";
    QTest::newRow("all done shows one second") << false << 30 << 30 << "1 s left \u00b7 Frame 30 / 30";
  }
  void progressText() {
    QFETCH(bool, cancelling);
    QFETCH(int, done);
    QFETCH(int, total);
    QFETCH(QString, text);
    Menu menu;
    menu.cancelling = cancelling;
    menu.framesDone = done;
    menu.framesTotal = total;
    menu.convertClock.start();
    QCOMPARE(menu.progressText(), text);
  }

  // ---- layout and load ----
  void nothingLoaded() {
    Menu menu;
    QCOMPARE(menu.title(), QStringLiteral("Convert to .webm"));
    QCOMPARE(menu.stepFps(), 30.0);
    QCOMPARE(menu.duration(), 0.0);
    const QStringList labels = labelTexts(menu);
    QVERIFY(labels.contains(QStringLiteral("-")));
    QVERIFY(labels.contains(QStringLiteral("VP9")));
    QCOMPARE(labels.count(QStringLiteral("unchanged")), 2);
    QVERIFY(menu.qualityBox);
    QCOMPARE(itemsOf(menu.qualityBox), QStringList({"High quality", "Medium quality", "Low quality"}));
    QCOMPARE(menu.qualityBox->currentIndex(), 1);
    QVERIFY(!menu.qualityBox->isEnabled());
    QCOMPARE(menu.findChildren<QComboBox*>().size(), 1);  // no frame-rate choice
    auto* load = byTip<ztool::IconButton>(menu, "Load a video or the first image of a PNG/TIFF sequence");
    QVERIFY(load && load->isEnabled());
    QVERIFY(!byText(menu, "Convert")->isEnabled());
    QVERIFY(!menu.findChild<QCheckBox*>()->isEnabled());
    QVERIFY(!byTip<ztool::IconButton>(menu, "Show original")->isEnabled());
    QVERIFY(!byTip<ztool::IconButton>(menu, "Show result")->isEnabled());
    QVERIFY(menu.playButton && !menu.playButton->isEnabled());
    QVERIFY(menu.timeline && !menu.timeline->isEnabled());
    const QList<Swatch*> swatches = swatchesOf(menu);
    QCOMPARE(swatches.size(), 3);
    for (Swatch* s : swatches) QVERIFY(s->isEnabled());
  }

  void loadShowsFacts() {
    Menu menu;
    int refreshed = 0;
    menu.onRefresh = [&] { ++refreshed; };
    menu.quality = 2;
    menu.position = 0.5;
    menu.load(clip_);
    QCOMPARE(menu.info.kind, 1);
    QVERIFY(menu.showOriginal);
    QCOMPARE(menu.quality, 1);
    QCOMPARE(menu.position, 0.0);
    QCOMPARE(menu.stepFps(), 30.0);
    flush();
    QVERIFY(refreshed > 0);
    const QStringList labels = labelTexts(menu);
    QVERIFY2(labels.contains(QStringLiteral("clip")), qPrintable(labels.join('|')));
    QVERIFY(labels.contains(QStringLiteral("64\u00d748 \u00b7 30 fps \u00b7 1.0 s")));
    QVERIFY(labels.contains(QStringLiteral("%1 \u00b7 Alpha no \u00b7 Audio yes").arg(menu.info.codec)));
    QVERIFY(labels.contains(QStringLiteral("64\u00d748 (unchanged)")));
    QVERIFY(labels.contains(QStringLiteral("30 fps (unchanged)")));
    QVERIFY(menu.qualityBox->isEnabled());
    QCOMPARE(menu.qualityBox->currentIndex(), 1);
    for (const QString& item : itemsOf(menu.qualityBox)) QVERIFY2(item.contains(u'\u2248'), qPrintable(item));
    auto* keep = menu.findChild<QCheckBox*>();
    QVERIFY(keep->isEnabled() && keep->isChecked());
    QVERIFY(byText(menu, "Convert")->isEnabled());
    QVERIFY(menu.playButton->isEnabled());
    // The source preview delivers the first picture.
    QTRY_VERIFY_WITH_TIMEOUT(!menu.sourcePlayer->image().isNull(), 10000);
  }

  // A video whose pictures carry alpha that its reader does not read is not
  // shown as one without alpha.
  void alphaNotReadIsNamed() {
    const QString mov = path(QStringLiteral("src/prores4444.mov"));
    QVERIFY(ztest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.2", "-vf",
                           "format=yuva444p10le", "-c:v", "prores_ks", "-profile:v", "4444", mov}));
    Menu menu;
    menu.load(mov);
    QCOMPARE(menu.info.kind, 1);
    flush();
    const QStringList labels = labelTexts(menu);
    QVERIFY2(labels.contains(QStringLiteral("ProRes \u00b7 Alpha yes (not read) \u00b7 Audio no")),
             qPrintable(labels.join('|')));
  }

  void loadErrorKeepsSource() {
    Menu menu;
    menu.load(clip_);
    Answers answers({standard(QMessageBox::Ok)});
    menu.load(path(QStringLiteral("src/missing.mp4")));
    QCOMPARE(answers.titles, QStringList{"Load video"});
    QVERIFY(answers.texts.value(0).contains(QStringLiteral("missing.mp4")));
    QCOMPARE(menu.info.path, clip_);
    // No store button for an ordinary failure.
    QCOMPARE(answers.unexpected, 0);
  }

  // A picture the source preview cannot read is reported in the load error
  // box, once however often it is met again; the preview goes on answering
  // and the source stays loaded.
  void previewReadErrorShown() {
    const QString folder = path(QStringLiteral("broken"));
    QVERIFY(QDir().mkpath(folder));
    for (int i = 1; i <= 4; ++i) {
      QImage image(64, 48, QImage::Format_RGBA8888);
      image.fill(QColor(40 * i, 120, 200, 255));
      QVERIFY(image.save(folder + QStringLiteral("/frame_%1.png").arg(i, 4, 10, QLatin1Char('0'))));
    }
    QVERIFY(QFile::resize(folder + QStringLiteral("/frame_0003.png"), 100));
    Menu menu;
    menu.load(folder);
    QVERIFY(menu.loaded());
    zwebm::PreviewPlayer& player = *menu.sourcePlayer;
    QTRY_VERIFY_WITH_TIMEOUT(player.answer().done, 10000);
    Answers answers({standard(QMessageBox::Ok)});
    for (double t : {2.0 / 30, 0.0, 2.0 / 30, 3.0 / 30}) {
      player.request(t);
      QTRY_VERIFY_WITH_TIMEOUT(player.answer().done, 10000);
    }
    QVERIFY(player.answer().readError.isEmpty());  // the fourth picture
    QTRY_COMPARE_WITH_TIMEOUT(answers.titles, QStringList{"Load video"}, 10000);
    QVERIFY2(answers.texts.value(0).contains(QStringLiteral("frame_0003.png")),
             qPrintable(answers.texts.value(0)));
    flush();
    QCOMPARE(answers.titles.size(), 1);
    QCOMPARE(answers.unexpected, 0);
    QVERIFY(menu.loaded());
  }

  // A damaged HEVC video: the load error says what failed, and no button
  // leads to a store this system does not have.
  void loadErrorHevcOffersNoStore() {
    const QString file = path(QStringLiteral("src/damaged-hevc.mp4"));
    QVERIFY(ztest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=30:duration=0.2", "-c:v", "libx265",
                           "-x265-params", "log-level=none", "-pix_fmt", "yuv420p", "-movflags", "+faststart",
                           file}));
    // Its pictures overwritten: the first one does not decode.
    QByteArray bytes = ztest::bytesOf(file);
    const qsizetype data = bytes.indexOf("mdat");
    QVERIFY(data > 0);
    for (qsizetype i = data + 8; i < bytes.size(); ++i) bytes[i] = char(0xff);
    ztest::touch(file, bytes);
    Menu menu;
    QStringList buttons;
    Answers answers({[&](QWidget* w) {
      for (const QAbstractButton* b : w->findChildren<QAbstractButton*>()) buttons << b->text();
      standard(QMessageBox::Ok)(w);
    }});
    menu.load(file);
    QCOMPARE(answers.titles, QStringList{"Load video"});
    QVERIFY2(answers.texts.value(0).startsWith(QStringLiteral("The HEVC video could not be decoded")),
             qPrintable(answers.texts.value(0)));
    QCOMPARE(buttons.size(), 1);  // OK alone
  }

  // The file dialog keeps the light look: none of the menu's dark combo-box
  // rules reach it, so its combo boxes show a dark arrow on a light face,
  // and it stays above the menu as the menu's transient window.
  void fileDialogLooksLight() {
    Menu menu;
    menu.show();
    bool checked = false;
    Answers answers({[&](QWidget* w) {
      auto* combo = w->findChild<QComboBox*>(QStringLiteral("lookInCombo"));
      QVERIFY(combo);
      QVERIFY(w->windowHandle() && w->windowHandle()->transientParent() == menu.window()->windowHandle());
      const QImage face = combo->grab().toImage();
      int dark = 0;
      for (int y = 0; y < face.height(); ++y)
        for (int x = face.width() - 24; x < face.width(); ++x)
          if (qGray(face.pixel(x, y)) < 128) ++dark;
      QVERIFY2(dark > 0, "no dark arrow in the look-in box");
      checked = true;
      w->close();
    }});
    byTip<ztool::IconButton>(menu, "Load a video or the first image of a PNG/TIFF sequence")->click();
    QCOMPARE(answers.titles, QStringList{"Load video"});
    QVERIFY(checked);
  }

  void frameRateControls() {
    Menu menu;
    menu.load(clip60_);
    flush();
    QVERIFY2(qAbs(menu.info.fps - 60) < 0.01, qPrintable(QString::number(menu.info.fps)));
    QCOMPARE(menu.findChildren<QComboBox*>().size(), 2);
    auto* halve = byTip<QComboBox>(
        menu, ztool::L("Only 60 -> 30 fps; please convert other frame rates in DaVinci Resolve"));
    QVERIFY(halve);
    QCOMPARE(itemsOf(halve), QStringList({"60 fps (as original)", "30 fps"}));
    const QString before = menu.qualItem(1);
    halve->setCurrentIndex(1);
    QVERIFY(menu.to30);
    QVERIFY(menu.qualityBox->itemText(1) != before);      // estimates follow at once
    QVERIFY(!menu.findChild<QCheckBox*>()->isEnabled());  // no audio to keep

    menu.load(seq_);
    flush();
    QCOMPARE(menu.info.kind, 3);
    QVERIFY(labelTexts(menu).contains(QStringLiteral("VP9 with alpha")));
    auto* rate = byTip<QComboBox>(menu, "Frame rate of the image sequence");
    QVERIFY(rate);
    QCOMPARE(itemsOf(rate), QStringList({"24 fps", "25 fps", "30 fps", "50 fps", "60 fps"}));
    QCOMPARE(rate->currentText(), QStringLiteral("30 fps"));
    QVERIFY(byText(menu, QStringLiteral("Choose WAV \u2026")));
    rate->setCurrentIndex(1);
    QTRY_COMPARE(menu.info.fps, 25.0);
    QCOMPARE(menu.seqFps, 25);
    QCOMPARE(menu.info.duration, 4.0 / 25);
    flush();
    QCOMPARE(byTip<QComboBox>(menu, "Frame rate of the image sequence")->currentText(),
             QStringLiteral("25 fps"));

    // The WAV chooser: the chosen file becomes the sequence's audio.
    Answers answers({pick(wav_)});
    byText(menu, QStringLiteral("Choose WAV \u2026"))->click();
    QCOMPARE(answers.titles, QStringList{"Audio for the image sequence"});
    QTRY_COMPARE(menu.info.audioPath, wav_);
    QCOMPARE(menu.wavChoice, wav_);
    flush();
    QVERIFY(byText(menu, QStringLiteral("voice")));
    QVERIFY(menu.findChild<QCheckBox*>()->isEnabled());
  }

  // The Result column for a result in each state, from the state alone.
  void resultColumn_data() {
    QTest::addColumn<double>("resultBytes");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<bool>("saving");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<bool>("integrated");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("changeName");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("actionTip");
    QTest::newRow("smaller, unsaved") << 800.0 << false << false << false << false << "20 % smaller"
                                      << "good"
                                      << ""
                                      << "Save (ZWebm folder suggested) \u2026";
    QTest::newRow("larger, saved") << 1050.0 << true << false << false << false << "5.0 % larger"
                                   << "file"
                                   << "saved"
                                   << "Save elsewhere";
    QTest::newRow("same size") << 1000.0 << true << false << false << false << "0.0 % smaller"
                               << "good"
                               << "saved"
                               << "Save elsewhere";
    QTest::newRow("saving") << 800.0 << false << true << false << false << "20 % smaller"
                            << "good"
                            << "saving \u2026"
                            << "Save (ZWebm folder suggested) \u2026";
    QTest::newRow("integrated, unsaved") << 800.0 << false << false << false << true << "20 % smaller"
                                         << "good"
                                         << ""
                                         << "Save (Footage folder suggested) and apply to Zorvane";
    QTest::newRow("integrated, applied") << 800.0 << true << false << true << true << "20 % smaller"
                                         << "good"
                                         << "applied"
                                         << "Apply to Zorvane";
  }
  void resultColumn() {
    QFETCH(double, resultBytes);
    QFETCH(bool, saved);
    QFETCH(bool, saving);
    QFETCH(bool, taken);
    QFETCH(bool, integrated);
    QFETCH(QString, change);
    QFETCH(QString, changeName);
    QFETCH(QString, status);
    QFETCH(QString, actionTip);
    Menu menu;
    menu.info.kind = 1;
    menu.info.width = 64;
    menu.info.height = 48;
    menu.info.duration = 2;
    menu.info.bytes = 1000;
    menu.hasResult = true;
    menu.showResult = true;
    menu.resultBytes = resultBytes;
    menu.resultDuration = 2;
    menu.resultPath = path(QStringLiteral("nowhere/take.webm"));
    menu.saved = saved;
    menu.saving = saving;
    menu.taken = taken;
    menu.integrated = integrated;
    menu.rebuild();

    QLabel* changeLabel = nullptr;
    QLabel* statusLabel = nullptr;
    for (QLabel* l : menu.findChildren<QLabel*>()) {
      if (l->text() == change) changeLabel = l;
      if (l->text() == status && (l->objectName() == "good" || l->objectName() == "file") &&
          !l->text().contains(u'\u00b7'))
        statusLabel = l;
    }
    QVERIFY2(changeLabel, qPrintable(labelTexts(menu).join('|')));
    QCOMPARE(changeLabel->objectName(), changeName);
    QVERIFY(statusLabel);
    QCOMPARE(statusLabel->objectName(), QString(saving ? "file" : "good"));
    QVERIFY(labelTexts(menu).contains(saved ? QStringLiteral("take.webm")
                                            : QStringLiteral("internal (not saved yet)")));
    QVERIFY(labelTexts(menu).contains(QStringLiteral("%1 \u00b7 0.0 Mbit/s").arg(::fmtSize(resultBytes))));
    auto* action = byTip<ztool::IconButton>(menu, actionTip);
    QVERIFY(action);
    QCOMPARE(action->isEnabled(), !saving);
    QCOMPARE(byText(menu, "Convert again")->isEnabled(), !saving);
    QVERIFY(byTip<ztool::IconButton>(menu, "Show result")->isChecked());
  }

  void toggles() {
    Menu menu;
    menu.load(clip_);
    flush();
    int refreshed = 0;
    menu.onRefresh = [&] { ++refreshed; };
    auto* eye = byTip<ztool::IconButton>(menu, "Show original");
    QVERIFY(eye->isEnabled() && eye->isChecked());
    eye->click();
    QVERIFY(!menu.showOriginal);
    QCOMPARE(refreshed, 1);
  }

  // ---- convert ----

  void convertWithProgress() {
    Menu menu;
    menu.load(clip_);
    flush();
    QList<double> fractions;
    menu.startConvert();
    QVERIFY(menu.converting);
    QCOMPARE(menu.framesTotal, 30LL);
    flush();
    QVERIFY(!byText(menu, "Convert"));  // replaced by the progress row
    QVERIFY(byTip<ztool::IconButton>(menu, "Cancel conversion"));
    QVERIFY(!byTip<ztool::IconButton>(menu, "Load a video or the first image of a PNG/TIFF sequence")
                 ->isEnabled());
    QVERIFY(!menu.qualityBox->isEnabled());
    QVERIFY(menu.progressLabel && menu.progressBar);
    QElapsedTimer guard;
    guard.start();
    while (menu.converting && guard.elapsed() < 60000) {
      if (menu.progressBar) fractions << menu.progressBar->fraction;
      QTest::qWait(5);
    }
    flush();
    QVERIFY(menu.hasResult);
    QCOMPARE(menu.resultPath, zwebmTemp() + QStringLiteral("/clip.webm"));
    QCOMPARE(menu.framesDone, 30LL);
    QVERIFY(!fractions.isEmpty());
    for (double f : fractions) QVERIFY(f >= 0 && f <= 1);
    QCOMPARE(menu.resultBytes, double(QFileInfo(menu.resultPath).size()));
    QVERIFY(qAbs(menu.resultDuration - 1.0) < 0.05);
    QVERIFY(menu.showResult && !menu.saved);
    QCOMPARE(codecsOf(menu.resultPath), QStringList({"vp9", "opus"}));
    const QStringList labels = labelTexts(menu);
    QVERIFY(labels.contains(QStringLiteral("internal (not saved yet)")));
    QVERIFY(byText(menu, "Convert again"));
    QVERIFY(byTip<ztool::IconButton>(menu, "Save (ZWebm folder suggested) \u2026"));
    QVERIFY(byTip<ztool::IconButton>(menu, "Show result")->isChecked());
    QTRY_VERIFY_WITH_TIMEOUT(!menu.resultPlayer->image().isNull(), 10000);
  }

  void cancelLeavesNothing() {
    Menu menu;
    menu.load(long_);
    Answers answers;
    menu.startConvert();
    menu.cancelConvert();
    QVERIFY(menu.cancelling);
    QCOMPARE(menu.progressText(), QStringLiteral("canceling \u2026"));
    QTRY_VERIFY_WITH_TIMEOUT(!menu.converting, 30000);
    flush();
    QVERIFY(!menu.hasResult);
    QCOMPARE(answers.titles, QStringList());  // a cancel shows no box
    QCOMPARE(tempResults(), QStringList());
    QCOMPARE(QDir(zwebmTemp()).entryList(QDir::Files | QDir::Hidden), QStringList());
    QVERIFY(byText(menu, "Convert")->isEnabled());
  }

  void settingChangeDropsResult() {
    auto menu = menuSavingTo(path(QStringLiteral("kept")));
    QVERIFY(convert(*menu, clip_));
    const QString temporary = menu->resultPath;
    menu->qualityBox->setCurrentIndex(0);  // unsaved: the file goes
    QVERIFY(!menu->hasResult && !menu->showResult);
    QVERIFY(!QFileInfo::exists(temporary));
    QCOMPARE(menu->quality, 0);

    QVERIFY(convert(*menu, clip_));
    QCOMPARE(menu->resultPath, temporary);  // the old name is free again
    Answers answers({click("Save in the ZWebm folder")});
    menu->saveResult(false);
    QTRY_VERIFY(!menu->saving);
    QVERIFY(menu->saved);
    const QString savedFile = menu->resultPath;
    flush();
    menu->findChild<QCheckBox*>()->setChecked(false);  // saved: the file stays
    QVERIFY(!menu->keepAudio);
    QVERIFY(!menu->hasResult && !menu->saved);
    QVERIFY(QFileInfo::exists(savedFile));
  }

  // ---- save and apply ----

  void saveMovesThenCopies() {
    const QString out = path(QStringLiteral("out1"));
    auto menu = menuSavingTo(out);
    QVERIFY(convert(*menu, clip_));
    const QString temporary = menu->resultPath;
    const QByteArray content = hashOf(temporary);
    {
      Answers answers({click("Save in the ZWebm folder")});
      menu->saveResult(false);
      QCOMPARE(answers.titles, QStringList{"Save"});
      QCOMPARE(answers.texts.value(0), QStringLiteral("Save the result in the ZWebm folder?\n\n%1")
                                           .arg(QDir::toNativeSeparators(out + "/clip.webm")));
      QVERIFY(menu->saving);
    }
    QTRY_VERIFY(!menu->saving);
    flush();
    QVERIFY(menu->saved);
    QCOMPARE(menu->resultPath, out + QStringLiteral("/clip.webm"));
    QVERIFY(!QFileInfo::exists(temporary));  // moved, nothing left behind
    QCOMPARE(hashOf(menu->resultPath), content);
    QVERIFY(labelTexts(*menu).contains(QStringLiteral("saved")));
    QVERIFY(labelTexts(*menu).contains(QStringLiteral("clip.webm")));

    // A later save copies; a name typed without suffix gets ".webm".
    const QString other = path(QStringLiteral("out2"));
    QVERIFY(QDir().mkpath(other));
    {
      Answers answers({pick(other + QStringLiteral("/copy"))});
      menu->saveResult(false);
      QCOMPARE(answers.titles, QStringList{"Save as"});
    }
    QTRY_VERIFY(!menu->saving);
    QCOMPARE(menu->resultPath, other + QStringLiteral("/copy.webm"));
    QCOMPARE(hashOf(other + QStringLiteral("/copy.webm")), content);
    QCOMPARE(hashOf(out + QStringLiteral("/clip.webm")), content);

    // Choosing the current file itself copies nothing.
    {
      Answers answers({pick(menu->resultPath), standard(QMessageBox::Yes)});
      menu->saveResult(false);
      QVERIFY(!menu->saving);
    }
    QCOMPARE(QDir(other).entryList(QDir::Files | QDir::Hidden), QStringList{"copy.webm"});
  }

  void saveReplacesSameName() {
    const QString out = path(QStringLiteral("out3"));
    const QString target = out + QStringLiteral("/clip.webm");
    QVERIFY(QDir().mkpath(out));
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("an older file") > 0);
    old.close();
    auto menu = menuSavingTo(out);
    QVERIFY(convert(*menu, clip_));
    const QString temporary = menu->resultPath;
    {
      Answers answers({click("Save in the ZWebm folder"), standard(QMessageBox::No)});
      menu->saveResult(false);
      QCOMPARE(answers.texts.value(1), QStringLiteral("clip.webm already exists. Overwrite?"));
    }
    QVERIFY(!menu->saving && !menu->saved);
    QVERIFY(QFileInfo::exists(temporary));
    QCOMPARE(QFileInfo(target).size(), qint64(13));
    const QByteArray content = hashOf(temporary);
    {
      Answers answers({click("Save in the ZWebm folder"), standard(QMessageBox::Yes)});
      menu->saveResult(false);
    }
    QTRY_VERIFY(!menu->saving);
    QVERIFY(menu->saved);
    QCOMPARE(hashOf(target), content);
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{"clip.webm"});
  }

  // Something else at the save's target: a link to a file gets the result in
  // that file; a FIFO or a folder stays what it is and the save fails.
  void saveTarget_data() { ztest::addPlantedRows(); }

  void saveTarget() {
    QFETCH(QString, kind);
    const QString out = path(QStringLiteral("planted-") + kind);
    const QString target = out + QStringLiteral("/clip.webm");
    QVERIFY(ztest::plant(kind, target));
    const ztest::FifoWatchdog watchdog(target, 20000);
    auto menu = menuSavingTo(out);
    QVERIFY(convert(*menu, clip_));
    const QString temporary = menu->resultPath;
    const QByteArray content = hashOf(temporary);
    const bool link = kind == QLatin1String("link");
    {
      QList<Answers::Step> steps{click("Save in the ZWebm folder"), standard(QMessageBox::Yes)};
      if (!link) steps.append(standard(QMessageBox::Ok));
      Answers answers(steps);
      menu->saveResult(false);
      QTRY_VERIFY(!menu->saving);
      QTRY_COMPARE(answers.left(), 0);
      if (!link)
        QCOMPARE(answers.texts.last(), QStringLiteral("Saving to\n%1\nfailed.\nIt is not a regular file.")
                                           .arg(QDir::toNativeSeparators(target)));
    }
    QCOMPARE(menu->saved, link);
    QVERIFY(ztest::stillPlanted(kind, target));
    QVERIFY(!watchdog.fired());
    if (link)
      QCOMPARE(hashOf(target + QStringLiteral(".real")), content);
    else
      QVERIFY(QFileInfo::exists(temporary));  // the result is still there to save elsewhere
  }

  // A save that cannot be written says why, on a line of its own after the
  // message, and the result stays to be saved elsewhere.
  void saveFailureReason_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("reason");
    QTest::newRow("full disk") << "full disk"
                               << "The disk is full.";
    QTest::newRow("read-only file system") << "read-only file system"
                                           << "The file system is read-only.";
    QTest::newRow("dangling link") << "dangling link"
                                   << "The link leads to nothing.";
  }

  void saveFailureReason() {
    QFETCH(QString, situation);
    QFETCH(QString, reason);
    const QString out = path(QStringLiteral("reason-") + QString::number(qHash(situation)));
    QVERIFY(QDir().mkpath(out));
    const QString target = out + QStringLiteral("/clip.webm");
    std::optional<ztest::TempMount> mount;
    if (situation == QLatin1String("dangling link")) {
      QVERIFY(QFile::link(out + QStringLiteral("/nowhere/missing.webm"), target));
    } else {
      // The temporary result lies on another file system, so the save copies.
      mount.emplace(
          ztest::TempMount::tmpfs(out, 8 * 1024, situation == QLatin1String("read-only file system")));
      if (!mount->mounted()) QSKIP(qPrintable(mount->why()));
    }
    auto menu = menuSavingTo(out);
    QVERIFY(convert(*menu, clip_));
    const QString temporary = menu->resultPath;
    Answers answers({click("Save in the ZWebm folder"), standard(QMessageBox::Ok)});
    menu->saveResult(false);
    QTRY_VERIFY(!menu->saving);
    QTRY_COMPARE(answers.left(), 0);
    QCOMPARE(answers.texts.last(),
             QStringLiteral("Saving to\n%1\nfailed.\n%2").arg(QDir::toNativeSeparators(target), reason));
    QVERIFY(!menu->saved);
    QVERIFY(QFileInfo::exists(temporary));
  }

  // A worker thread the system refuses: the conversion or the save ends as
  // a failed one does, the menu is idle again and the box says why.
  void workerRefused_data() {
    QTest::addColumn<bool>("save");
    QTest::newRow("conversion") << false;
    QTest::newRow("save") << true;
  }

  void workerRefused() {
    QFETCH(bool, save);
    const QString out = path(QStringLiteral("refused"));
    QVERIFY(QDir().mkpath(out));
    auto menu = menuSavingTo(out);
    if (save) {
      QVERIFY(convert(*menu, clip_));
    } else {
      // Opening an image sequence needs no thread: the conversion opens its
      // source before it starts its worker.
      menu->load(seq_);
      flush();
    }
    // With the real user switched, the way to the source is open to everyone
    // meanwhile.
    const QStringList way{dir_.path(), path(QStringLiteral("seq"))};
    QList<QFileDevice::Permissions> wayBefore;
    for (const QString& folder : way) {
      wayBefore.append(QFile::permissions(folder));
      QVERIFY(QFile::setPermissions(folder,
                                    wayBefore.constLast() | QFileDevice::ExeGroup | QFileDevice::ExeOther));
    }
    const auto restoreWay = qScopeGuard([&] {
      for (int i = 0; i < way.size(); ++i) QFile::setPermissions(way.at(i), wayBefore.at(i));
    });
    const QString head = save ? QStringLiteral("Saving to\n%1\nfailed.\n")
                                    .arg(QDir::toNativeSeparators(out + QStringLiteral("/clip.webm")))
                              : QStringLiteral("The conversion cannot be started\n");
    Answers answers(save ? QList<Answers::Step>{click("Save in the ZWebm folder"), standard(QMessageBox::Ok),
                                                standard(QMessageBox::Ok)}
                         : QList<Answers::Step>{standard(QMessageBox::Ok)});
    {
      NoNewThreads refused;
      if (!refused.active()) QSKIP("the process limit cannot be set here");
      if (save)
        menu->saveResult(false);
      else
        menu->startConvert();
    }
    QVERIFY(!menu->converting && !menu->saving);
    QCOMPARE(menu->hasResult, save);
    QVERIFY(!menu->saved);
    QTRY_COMPARE(answers.left(), 0);
    // The box that ends the run says why (the system's reason after the
    // text); after a save the result's preview, opened again, had no thread
    // either and said so too.
    QStringList starts{head};
    if (save) starts.append(QStringLiteral("The preview cannot be started\n"));
    for (const QString& start : starts) {
      const bool said = std::any_of(answers.texts.begin(), answers.texts.end(), [&](const QString& text) {
        return text.startsWith(start) && text.size() > start.size();
      });
      QVERIFY2(said, qPrintable(answers.texts.join(QStringLiteral(" | "))));
    }
    if (save) QVERIFY(QFileInfo::exists(menu->resultPath));  // the result stays
    QVERIFY(convert(*menu, clip_));                          // a later run starts again
  }

  // A fault (an exception) in a worker's body: the conversion or the save
  // ends as a failed one does, with the reason, instead of ending the
  // process; nothing is left in the temporary folder but a result that was
  // there, and a later run works.
  void workerThrows_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("head");  // the box's text before the reason
    QTest::newRow("conversion worker") << QByteArray("convert") << QStringLiteral("Conversion failed\n");
    QTest::newRow("encoder thread") << QByteArray("job") << QStringLiteral("Conversion failed\n");
    QTest::newRow("save worker") << QByteArray("save") << QStringLiteral("Saving to\n%1\nfailed.\n");
  }

  void workerThrows() {
    QFETCH(QByteArray, body);
    QFETCH(QString, head);
    const bool save = body == "save";
    const QString out = path(QStringLiteral("thrown-") + QString::fromLatin1(body));
    QVERIFY(QDir().mkpath(out));
    auto menu = menuSavingTo(out);
    if (save) {
      QVERIFY(convert(*menu, clip_));
      head = head.arg(QDir::toNativeSeparators(out + QStringLiteral("/clip.webm")));
    } else {
      menu->load(clip_);
      flush();
    }
    const QStringList before = QDir(zwebmTemp()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    Answers answers(save ? QList<Answers::Step>{click("Save in the ZWebm folder"), standard(QMessageBox::Ok)}
                         : QList<Answers::Step>{standard(QMessageBox::Ok)});
    faultBody = body;
    ztool::setThrowProbe(throwInFaultBody);
    if (save)
      menu->saveResult(false);
    else
      menu->startConvert();
    QTRY_VERIFY_WITH_TIMEOUT(!menu->converting && !menu->saving, 60000);
    ztool::setThrowProbe(nullptr);
    QTRY_COMPARE(answers.left(), 0);
    QCOMPARE(answers.texts.last(), head + QStringLiteral("fault in ") + QString::fromLatin1(body));
    QCOMPARE(menu->hasResult, save);
    QVERIFY(!menu->saved);
    QCOMPARE(QDir(zwebmTemp()).entryList(QDir::Files | QDir::Hidden, QDir::Name), before);
    QVERIFY(convert(*menu, clip_));  // a later run works
  }

  // "Other location…" opens the chooser in the suggested folder, or in the
  // nearest folder above it that exists, with the suggested name filled in.
  void saveAsStartsInNearestFolder_data() {
    QTest::addColumn<QString>("missing");  // the part of the suggested folder that does not exist
    QTest::newRow("folder missing") << "new";
    QTest::newRow("two levels missing") << "new/deeper";
    QTest::newRow("folder exists") << "";
  }

  void saveAsStartsInNearestFolder() {
    QFETCH(QString, missing);
    // A folder of this row alone: the chooser remembers the last folder it
    // showed, which must not stand in for the one it is given.
    const QString base = path(QStringLiteral("nearest-") + QString::number(qHash(missing)));
    QVERIFY(QDir().mkpath(base));
    auto menu = menuSavingTo(missing.isEmpty() ? base : base + QLatin1Char('/') + missing);
    QVERIFY(convert(*menu, clip_));
    QString folder;
    QString name;
    Answers answers({click(QStringLiteral("Other location\u2026")), [&](QWidget* w) {
                       auto* dialog = qobject_cast<QFileDialog*>(w);
                       QVERIFY(dialog);
                       folder = dialog->directory().absolutePath();
                       if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                         name = edit->text();
                       dialog->reject();
                     }});
    menu->saveResult(false);
    QTRY_COMPARE(answers.left(), 0);
    QCOMPARE(folder, base);
    QCOMPARE(name, QStringLiteral("clip.webm"));
    QVERIFY(!menu->saving && !menu->saved);
  }

  void saveRefusesOriginal() {
    // A WebM source saved "as itself".
    const QString folder = path(QStringLiteral("orig"));
    QVERIFY(QDir().mkpath(folder));
    const QString source = folder + QStringLiteral("/take.webm");
    QVERIFY(ztest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=30:duration=0.5", "-c:v",
                           "libvpx-vp9", "-deadline", "realtime", source}));
    const QByteArray before = hashOf(source);
    auto menu = menuSavingTo(path(QStringLiteral("out4")));
    QVERIFY(convert(*menu, source));
    const QString temporary = menu->resultPath;
    Answers answers({click(QStringLiteral("Other location\u2026")), pick(source), standard(QMessageBox::Yes),
                     standard(QMessageBox::Ok)});
    menu->saveResult(false);
    QCOMPARE(answers.texts.last(), QStringLiteral("The original cannot be overwritten."));
    QCOMPARE(answers.left(), 0);
    QVERIFY(!menu->saving && !menu->saved);
    QCOMPARE(hashOf(source), before);
    QVERIFY(QFileInfo::exists(temporary));
  }

  void applyPayload() {
    const QString footage = path(QStringLiteral("host/Footage"));
    auto menu = menuSavingTo(footage);
    menu->integrated = true;
    QStringList applied;
    menu->applyToHost = [&](const QString& file) { applied << file; };
    QVERIFY(convert(*menu, clip_));
    auto* hand = byTip<ztool::IconButton>(*menu, "Save (Footage folder suggested) and apply to Zorvane");
    QVERIFY(hand);
    QVERIFY(!byTip<ztool::IconButton>(*menu, "Save (ZWebm folder suggested) \u2026"));
    {
      Answers answers({click("Save in the Footage folder")});
      hand->click();
      QCOMPARE(answers.texts.value(0), QStringLiteral("Save the result in the Footage folder?\n\n%1")
                                           .arg(QDir::toNativeSeparators(footage + "/clip.webm")));
    }
    QTRY_VERIFY(!menu->saving);
    QCOMPARE(applied, QStringList{footage + QStringLiteral("/clip.webm")});  // the folder was created
    QVERIFY(!menu->taken);                                                   // the host's answer marks it
    menu->setTaken();
    flush();
    QVERIFY(labelTexts(*menu).contains(QStringLiteral("applied")));

    // Saved already: the button hands the file over again at once.
    byTip<ztool::IconButton>(*menu, "Apply to Zorvane")->click();
    QCOMPARE(applied.size(), 2);
    QCOMPARE(applied.last(), menu->resultPath);

    // Without a host function the result is marked as applied.
    menu->applyToHost = nullptr;
    menu->taken = false;
    menu->applyResult();
    QVERIFY(menu->taken);
  }

  // ---- questions before losing work ----

  void loadAsksBeforeDiscarding() {
    auto menu = menuSavingTo(path(QStringLiteral("unused")));
    QVERIFY(convert(*menu, clip_));
    const QString temporary = menu->resultPath;
    {
      Answers answers({standard(QMessageBox::No)});
      menu->load(clip60_);
      QCOMPARE(answers.titles, QStringList{"Discard result"});
    }
    QCOMPARE(menu->info.path, clip_);
    QVERIFY(menu->hasResult && QFileInfo::exists(temporary));
    {
      Answers answers({standard(QMessageBox::Yes), standard(QMessageBox::Ok)});
      menu->load(path(QStringLiteral("src/missing.mp4")));
      QCOMPARE(answers.titles, QStringList({"Discard result", "Load video"}));
    }
    QVERIFY(!menu->hasResult);
    QVERIFY(!QFileInfo::exists(temporary));
    QCOMPARE(menu->info.path, clip_);
  }

  void closeWhileConverting() {
    Menu menu;
    menu.load(long_);
    menu.startConvert();
    {
      Answers answers({standard(QMessageBox::No)});
      QVERIFY(!menu.confirmClose());
      QCOMPARE(answers.titles, QStringList{"Close"});
    }
    QVERIFY(menu.converting);
    {
      Answers answers({standard(QMessageBox::Yes)});
      QVERIFY(menu.confirmClose());
    }
    QVERIFY(!menu.converting && menu.closeConfirmed);
    QVERIFY(!menu.convertThread.joinable());
    Answers none;
    QVERIFY(menu.confirmClose());  // asked once for the whole run
    flush();
    QCOMPARE(none.titles, QStringList());
    QVERIFY(!menu.hasResult);
    QCOMPARE(QDir(zwebmTemp()).entryList(QDir::Files | QDir::Hidden), QStringList());
  }

  void loadWhileConvertingGivesUp() {
    Menu menu;
    menu.load(long_);
    menu.startConvert();
    QVERIFY(menu.converting);
    menu.load(clip_);  // the host names another file
    QVERIFY(!menu.converting && menu.cancel);
    QCOMPARE(menu.info.path, clip_);
    flush();
    QVERIFY(byText(menu, "Convert")->isEnabled());
    QVERIFY(convert(menu, clip_));  // joins the given-up worker first
    QCOMPARE(QFileInfo(menu.resultPath).fileName(), QStringLiteral("clip.webm"));
    QCOMPARE(tempResults(), QStringList{"clip.webm"});
  }

  void closeWithUnsavedResult() {
    Menu menu;
    QVERIFY(convert(menu, clip_));
    const QString temporary = menu.resultPath;
    {
      Answers answers({standard(QMessageBox::No)});
      QVERIFY(!menu.confirmClose());
    }
    QVERIFY(QFileInfo::exists(temporary));
    {
      Answers answers({standard(QMessageBox::Yes)});
      QVERIFY(menu.confirmClose());
      QCOMPARE(answers.titles, QStringList{"Discard result"});
    }
    QVERIFY(!QFileInfo::exists(temporary));
  }

  // "Convert again" after the source went away: the conversion cannot start,
  // and the unsaved result it would replace stays, with its preview.
  void convertAgainKeepsResultWithoutSource_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("damage");
    QTest::newRow("video removed") << "video"
                                   << "remove";
    QTest::newRow("video now text") << "video"
                                    << "text";
    QTest::newRow("sequence removed") << "sequence"
                                      << "remove";
  }
  void convertAgainKeepsResultWithoutSource() {
    QFETCH(QString, kind);
    QFETCH(QString, damage);
    QTemporaryDir scratch(path(QStringLiteral("again-XXXXXX")));
    QVERIFY(scratch.isValid());
    QStringList files;
    if (kind == QLatin1String("video")) {
      files << scratch.filePath(QStringLiteral("clip.mp4"));
      QVERIFY(QFile::copy(clip_, files.constFirst()));
    } else {
      for (const QString& name : QDir(path(QStringLiteral("seq"))).entryList(QDir::Files, QDir::Name)) {
        files << scratch.filePath(name);
        QVERIFY(QFile::copy(path(QStringLiteral("seq/")) + name, files.constLast()));
      }
    }
    Menu menu;
    QVERIFY(convert(menu, files.constFirst()));
    const QString temporary = menu.resultPath;
    const QByteArray before = ztest::fileBytes(temporary);
    QVERIFY(!before.isEmpty());
    for (const QString& file : files) {
      QVERIFY(QFile::remove(file));
      if (damage == QLatin1String("text")) QVERIFY(ztest::putFileBytes(file, "not a video\n"));
    }

    Answers answers({standard(QMessageBox::Ok)});
    menu.startConvert();
    QTRY_COMPARE(answers.left(), 0);
    QCOMPARE(answers.titles, QStringList{"Convert"});
    QVERIFY(!menu.converting);
    QVERIFY(menu.hasResult && menu.showResult && !menu.saved);
    QCOMPARE(menu.resultPath, temporary);
    QCOMPARE(ztest::fileBytes(temporary), before);
    flush();
    QVERIFY(byText(menu, "Convert again"));
  }

  void destructorDeletesUnsavedResult() {
    auto menu = std::make_unique<Menu>();
    QVERIFY(convert(*menu, clip_));
    const QString temporary = menu->resultPath;
    menu.reset();
    QVERIFY(!QFileInfo::exists(temporary));
  }

  // A conversion that finishes while the program quits, before the event loop
  // took its outcome over: stopping the work (the quit handler, here the
  // destructor) still deletes the unsaved file.
  void stopWorkDropsResultNotYetTaken() {
    auto menu = std::make_unique<Menu>();
    menu->load(clip_);
    flush();
    menu->startConvert();
    QVERIFY(menu->converting);
    const QString temporary = menu->resultPath;
    QElapsedTimer guard;
    guard.start();
    while (!QFileInfo::exists(temporary) && guard.elapsed() < 60000)
      QThread::msleep(5);  // no event processing
    QVERIFY(QFileInfo::exists(temporary));
    menu.reset();
    QVERIFY(!QFileInfo::exists(temporary));
  }

  // ---- temporary folder ----

  void temporaryFolderPurgeAndNames() {
    QVERIFY(QDir().mkpath(zwebmTemp()));
    const QDateTime now = QDateTime::currentDateTime();
    struct Old {
      const char* name;
      qint64 age;
    };
    // "recent" is a few minutes short of a day: a loaded machine takes more
    // than a second between the files' times and the purge.
    for (const Old& f : {Old{"expired.webm", 86401}, Old{"recent.webm", 86400 - 300}, Old{"clip.webm", 0}}) {
      QFile file(zwebmTemp() + QLatin1Char('/') + QLatin1String(f.name));
      QVERIFY(file.open(QIODevice::WriteOnly));
      QVERIFY(file.setFileTime(now.addSecs(-f.age), QFileDevice::FileModificationTime));
    }
    Menu menu;
    menu.load(clip_);
    menu.startConvert();
    menu.cancelConvert();
    QCOMPARE(menu.resultPath, zwebmTemp() + QStringLiteral("/clip-2.webm"));
    QTRY_VERIFY_WITH_TIMEOUT(!menu.converting, 30000);
    QCOMPARE(tempResults(), QStringList({"clip.webm", "recent.webm"}));
    QVERIFY(isPrivate(zwebmTemp()));  // made private again
  }

  void temporaryFolderRefusesLink() {
    const QString elsewhere = path(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QFile::link(elsewhere, zwebmTemp()));
    Menu menu;
    const QString folder = menu.tempFolder();
    QVERIFY(!folder.isEmpty());
    QVERIFY(folder != zwebmTemp());
    QVERIFY(!QFileInfo(folder).isSymLink() && QFileInfo(folder).isDir());
    QCOMPARE(menu.tempFolder(), folder);  // one fallback for the run
    QVERIFY(isPrivate(folder));
    QVERIFY(convert(menu, clip_));
    QCOMPARE(QFileInfo(menu.resultPath).absolutePath(), folder);
    QCOMPARE(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden), QStringList());
    QFile::remove(zwebmTemp());
  }

  // ---- backdrop swatches ----

  // The refresh names only the pictures at hand: while the result's picture
  // is still being decoded the key leaves it out, and when it arrives the
  // refresh runs again and reports the new set with both pictures in the view
  // (the program moves the menu window off them then).
  void refreshKeyFollowsPictures_data() {
    QTest::addColumn<bool>("original");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("before");  // the key before the result's picture is at hand
    QTest::addColumn<QString>("after");
    QTest::newRow("source and result") << true << true << "o"
                                       << "or";
    QTest::newRow("result only") << false << true << ""
                                 << "r";
    QTest::newRow("source only") << true << false << "o"
                                 << "o";
  }
  void refreshKeyFollowsPictures() {
    QFETCH(bool, original);
    QFETCH(bool, result);
    QFETCH(QString, before);
    QFETCH(QString, after);
    Menu menu;
    ztool::FullView view;
    QStringList changes;  // "key:pictures in the view" at each reported change
    PictureRefresh pictures(view, menu, [&] {
      changes << QStringLiteral("%1:%2").arg(pictures.shownKey).arg(view.tiles.size());
    });
    menu.onRefresh = [&] { pictures.refresh(); };
    QVERIFY(convert(menu, clip_));
    QTRY_VERIFY_WITH_TIMEOUT(!menu.resultPlayer->image().isNull(), 10000);
    QTRY_COMPARE(pictures.shownKey, QStringLiteral("or"));
    QCOMPARE(changes.last(), QStringLiteral("or:2"));

    menu.showOriginal = original;
    menu.showResult = result;
    menu.resultPlayer->close();  // its picture is gone until it opens again
    QTRY_VERIFY_WITH_TIMEOUT(!menu.sourcePlayer->image().isNull(), 10000);
    pictures.refresh();
    QCOMPARE(pictures.shownKey, before);
    QCOMPARE(view.tiles.size(), qsizetype(before.size()));
    changes.clear();
    menu.resultPlayer->open(menu.resultPath, 30, QString());
    QTRY_VERIFY_WITH_TIMEOUT(!menu.resultPlayer->image().isNull(), 10000);
    QTRY_COMPARE(pictures.shownKey, after);
    QCOMPARE(view.tiles.size(), qsizetype(after.size()));
    const QStringList expected{QStringLiteral("%1:%2").arg(after).arg(after.size())};
    QCOMPARE(changes, before == after ? QStringList() : expected);
  }

  // ---- wheel, keys, languages and outside text ----

  // The wheel over a combo box changes nothing there, whether the result is
  // saved or not: it goes on to the menu window (the menu size).
  void wheelLeavesCombos_data() {
    QTest::addColumn<QString>("source");  // "clip", "clip60" or "seq"
    QTest::addColumn<QString>("combo");   // English source text of the box's tooltip
    QTest::addColumn<bool>("saved");
    const QString quality = QStringLiteral(
        "Estimated size; all levels are heavily compressed (goal: smooth playback in OBS).\nVP9 cq-level %1 "
        "/ "
        "%2 / %3");
    const QString halve =
        QStringLiteral("Only 60 -> 30 fps; please convert other frame rates in DaVinci Resolve");
    const QString rate = QStringLiteral("Frame rate of the image sequence");
    for (const bool saved : {false, true}) {
      const char* state = saved ? ", saved" : ", unsaved";
      QTest::newRow(qPrintable(QStringLiteral("quality") + state)) << "clip" << quality << saved;
      QTest::newRow(qPrintable(QStringLiteral("60 -> 30 fps") + state)) << "clip60" << halve << saved;
      QTest::newRow(qPrintable(QStringLiteral("sequence frame rate") + state)) << "seq" << rate << saved;
    }
  }
  void wheelLeavesCombos() {
    QFETCH(QString, source);
    QFETCH(QString, combo);
    QFETCH(bool, saved);
    const QString file = source == "clip" ? clip_ : source == "clip60" ? clip60_ : seq_;
    auto menu = menuSavingTo(path(QStringLiteral("wheel-%1-%2").arg(source).arg(saved)));
    QList<int> notches;
    menu->onWheel = [&](int step) { notches << step; };
    QVERIFY(convert(*menu, file));
    if (saved) {
      Answers answers({click("Save in the ZWebm folder")});
      menu->saveResult(false);
      QTRY_VERIFY(!menu->saving);
      QVERIFY(menu->saved);
      flush();
    }
    menu->show();
    QVERIFY(QTest::qWaitForWindowExposed(menu.get()));
    const QString result = menu->resultPath;
    const int quality = menu->quality, seqFps = menu->seqFps;
    const bool to30 = menu->to30;
    QPointer<QComboBox> box;
    for (QComboBox* b : menu->findChildren<QComboBox*>())
      if (b->toolTip().startsWith(ztool::L(qPrintable(combo)).section(QLatin1Char(';'), 0, 0))) box = b;
    QVERIFY(box && box->isEnabled());
    const int index = box->currentIndex();
    for (const int delta : {-120, 120}) {
      wheelOver(box, delta);
      QTest::qWait(20);
      flush();
      QVERIFY(box);  // not rebuilt
      QCOMPARE(box->currentIndex(), index);
    }
    QCOMPARE(notches, (QList<int>{-1, 1}));
    QVERIFY(!box->hasFocus());
    QCOMPARE(menu->quality, quality);
    QCOMPARE(menu->to30, to30);
    QCOMPARE(menu->seqFps, seqFps);
    QVERIFY(menu->hasResult && menu->showResult);
    QCOMPARE(menu->saved, saved);
    QCOMPARE(menu->resultPath, result);
    QVERIFY(QFileInfo::exists(result));
  }

  // Space, Left and Right keep controlling playback after the menu window was
  // activated and one of its controls clicked.
  void keysAfterClicks_data() {
    QTest::addColumn<QString>("control");
    QTest::newRow("activation only") << "";
    QTest::newRow("play button") << "play";
    QTest::newRow("frame button") << "frame";
    QTest::newRow("eye toggle") << "eye";
    QTest::newRow("check box") << "keep";
    QTest::newRow("swatch") << "swatch";
    QTest::newRow("seek bar") << "timeline";
    QTest::newRow("window background") << "panel";
    QTest::newRow("after a pick in the quality box") << "quality";
  }
  void keysAfterClicks() {
    QFETCH(QString, control);
    KeysOnMenu on(clip_);
    QVERIFY(on.activate());
    Menu& menu = on.menu;

    QWidget* target = nullptr;
    if (control == "play") target = menu.playButton;
    if (control == "frame") target = byTip<ztool::IconButton>(menu, "1 frame forward (Right arrow)");
    if (control == "eye") target = byTip<ztool::IconButton>(menu, "Show original");
    if (control == "keep") target = menu.findChild<QCheckBox*>();
    if (control == "swatch") target = swatchesOf(menu).value(1);
    if (control == "timeline") target = menu.timeline;
    if (control == "panel") target = &menu;
    if (control == "quality") {
      // A pick from the list gives the box the focus; a click elsewhere in the
      // menu takes it back.
      menu.qualityBox->setFocus(Qt::PopupFocusReason);
      QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(menu.qualityBox));
      target = menu.playButton;
    }
    if (!control.isEmpty()) {
      QVERIFY(target);
      const QPoint at = control == "panel" ? QPoint(menu.width() / 2, menu.height() - 4) : QPoint(4, 4);
      QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, at);
      flush();
    }
    QVERIFY2(!qobject_cast<QComboBox*>(QApplication::focusWidget()),
             qPrintable(QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                                    : "none"));

    menu.playing = false;
    menu.position = 0.5;
    menu.updateTransport();
    const int quality = menu.quality;
    pressKey(Qt::Key_Space);
    QVERIFY(menu.playing);
    pressKey(Qt::Key_Space);
    QVERIFY(!menu.playing);
    pressKey(Qt::Key_Right);
    QCOMPARE(menu.position, 16 / 30.0);
    pressKey(Qt::Key_Left);
    QCOMPARE(menu.position, 0.5);
    QCOMPARE(menu.quality, quality);
    QVERIFY(!QApplication::activePopupWidget());
  }

  // A combo box still takes the focus when tabbed to, and then the keys
  // choose in it.
  void tabGivesComboTheKeys() {
    KeysOnMenu on(clip_);
    QVERIFY(on.activate());
    Menu& menu = on.menu;
    pressKey(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(menu.qualityBox));
    pressKey(Qt::Key_Down);
    QCOMPARE(menu.quality, 2);
    QCOMPARE(menu.position, 0.0);
  }

  // What the menu shows is produced in the language of the moment it is
  // built: the sequence's codec label, and one frame-rate unit per language.
  void textsAfterLanguageChange_data() {
    QTest::addColumn<int>("loadLang");
    QTest::addColumn<int>("lang");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");  // substrings no text may hold
    QTest::newRow("sequence, English to German")
        << 1 << 0 << "seq" << QStringList{"PNG-Folge (4 Bilder)", "24 fps", "30 fps", "60 fps"}
        << QStringList{"sequence", "i/s"};
    QTest::newRow("sequence, German to French")
        << 0 << 2 << "seq" << QStringList{"Séquence PNG (4 images)", "24 i/s", "30 i/s", "60 i/s"}
        << QStringList{"Folge", "fps"};
    QTest::newRow("sequence, German to English")
        << 0 << 1 << "seq" << QStringList{"PNG sequence (4 images)", "25 fps"} << QStringList{"Folge", "i/s"};
    QTest::newRow("60 fps video, French")
        << 1 << 2 << "clip60" << QStringList{"60 i/s (comme l’original)", "30 i/s", "64×48 · 60 i/s · 0,5 s"}
        << QStringList{"fps"};
    QTest::newRow("60 fps video, German")
        << 1 << 0 << "clip60" << QStringList{"60 fps (wie im Original)", "30 fps", "64×48 · 60 fps · 0,5 s"}
        << QStringList{"i/s"};
    QTest::newRow("30 fps video, French")
        << 1 << 2 << "clip" << QStringList{"30 i/s (inchangé)", "64×48 · 30 i/s · 1,0 s"}
        << QStringList{"fps"};
    QTest::newRow("WebM with unread audio, German to French")
        << 0 << 2 << "vorbis" << QStringList{"Audio Vorbis (non lu)"} << QStringList{"nicht gelesen"};
    QTest::newRow("30 fps video, German")
        << 1 << 0 << "clip" << QStringList{"30 fps (unverändert)"} << QStringList{"i/s"};
  }
  void textsAfterLanguageChange() {
    QFETCH(int, loadLang);
    QFETCH(int, lang);
    QFETCH(QString, source);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    ztool::g_lang = loadLang;
    Menu menu;
    menu.load(source == "clip" ? clip_ : source == "clip60" ? clip60_ : source == "vorbis" ? vorbis_ : seq_);
    flush();
    ztool::g_lang = lang;
    menu.rebuild();
    QStringList texts = shownTexts(menu);
    for (const QWidget* w : menu.findChildren<QWidget*>())
      if (!w->toolTip().isEmpty()) texts << w->toolTip();
    // The test's own folder has a random name, which may hold a unit's letters.
    const QString all = texts.join(QLatin1Char('|')).replace(dir_.path(), QStringLiteral("<folder>"));
    for (const QString& text : present)
      QVERIFY2(texts.contains(text) || all.contains(QStringLiteral(" · ") + text) ||
                   all.contains(text + QStringLiteral(" ·")),
               qPrintable(text + QStringLiteral(" not in ") + all));
    for (const QString& text : absent)
      QVERIFY2(!all.contains(text), qPrintable(text + QStringLiteral(" in ") + all));
  }

  // Every combo box of the menu shows the whole text of each of its items,
  // in every language and menu size, also after a setting changed the
  // quality box's estimates while the menu was shown.
  void combosShowWholeTexts_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("lang");
    QTest::addColumn<int>("level");
    for (const int kind : {ztool::kKindVideoFile, ztool::kKindImages})
      for (const int lang : {0, 1, 2})
        for (const int level : {0, 1, 2})
          QTest::addRow("%s, %s, size %d", kind == ztool::kKindImages ? "sequence" : "60 fps video",
                        lang == 0   ? "de"
                        : lang == 1 ? "en"
                                    : "fr",
                        level)
              << kind << lang << level;
  }

  void combosShowWholeTexts() {
    QFETCH(int, kind);
    QFETCH(int, lang);
    QFETCH(int, level);
    ztool::g_lang = lang;
    const int oldLevel = ztool::g_level;
    ztool::g_level = level;
    const auto restore = qScopeGuard([oldLevel] { ztool::g_level = oldLevel; });
    Menu menu;
    // The facts of a loaded source; no file is read.
    menu.info.kind = kind;
    menu.info.path = kind == ztool::kKindImages ? QStringLiteral("/footage/seq/f_0001.png")
                                                : QStringLiteral("/footage/clip.mp4");
    menu.info.width = 1920;
    menu.info.height = 1080;
    menu.info.fps = kind == ztool::kKindImages ? 30 : 60;
    menu.info.fpsNum = int(menu.info.fps);
    menu.info.duration = 12.5;
    menu.info.frames = 750;
    menu.info.audio = true;
    menu.info.audioChannels = 2;
    menu.info.audioRate = 48000;
    menu.info.bytes = 95e6;
    menu.setAttribute(Qt::WA_DontShowOnScreen);
    menu.rebuild();
    menu.show();
    flush();
    const auto check = [&menu](const char* when) {
      const QList<QComboBox*> boxes = menu.findChildren<QComboBox*>();
      QVERIFY(boxes.size() >= 2);
      for (const QComboBox* box : boxes)
        for (int i = 0; i < box->count(); ++i) {
          QString why;
          QVERIFY2(ztest::comboShowsWhole(box, box->itemText(i), &why),
                   qPrintable(QString::fromLatin1(when) + QStringLiteral(": ") + why));
        }
    };
    check("as built");
    // Settings that change the estimates, with the menu shown.
    menu.keepAudio = false;
    menu.to30 = kind != ztool::kKindImages;
    menu.info.bytes = 1.5e6;
    menu.settingsChanged(false);
    flush();
    check("after a setting changed");
  }

  // The dark lists of the menu's combo boxes highlight the current item
  // when they open: its row is drawn in the accent colour.
  void comboListHighlightsCurrent_data() {
    QTest::addColumn<int>("current");
    QTest::newRow("first") << 0;
    QTest::newRow("last") << 2;
  }
  void comboListHighlightsCurrent() {
    QFETCH(int, current);
    Menu menu;
    menu.info.kind = ztool::kKindVideoFile;
    menu.info.path = QStringLiteral("/footage/clip.mp4");
    menu.info.width = 1920;
    menu.info.height = 1080;
    menu.info.duration = 12.5;
    menu.info.frames = 375;
    menu.info.bytes = 9.5e6;
    menu.quality = current;
    menu.rebuild();
    menu.show();
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    QComboBox* box = menu.qualityBox;
    QVERIFY(box);
    box->showPopup();
    QAbstractItemView* list = box->view();
    QVERIFY(QTest::qWaitForWindowExposed(list->window()));
    const QImage shot = list->window()->grab().toImage();
    const QRect row = list->visualRect(box->model()->index(current, 0));
    const QPoint middle = list->viewport()->mapTo(list->window(), row.center());
    const QColor seen = shot.pixelColor(middle);
    box->hidePopup();
    QVERIFY2(std::abs(seen.red() - 168) < 30 && std::abs(seen.green() - 85) < 30 &&
                 std::abs(seen.blue() - 247) < 30,
             qPrintable(seen.name()));
  }

  // File names and codec labels from outside are shown as plain text in
  // tooltips and labels, never read as rich text.
  void outsideTextIsPlain() {
    const QString folder = path(QStringLiteral("rich"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/seq")));
    const QString name = QStringLiteral("<h1>BIG<font color=red>RED");
    const QString clip = folder + QLatin1Char('/') + name + QStringLiteral(".mp4");
    QVERIFY(QFile::copy(clip_, clip));
    const QString wav = folder + QStringLiteral("/<u>loud.wav");
    QVERIFY(QFile::copy(wav_, wav));
    for (int i = 1; i <= 2; ++i)
      QVERIFY(QFile::copy(path(QStringLiteral("seq/frame_%1.png").arg(i, 4, 10, QLatin1Char('0'))),
                          folder + QStringLiteral("/seq/<i>f_%1.png").arg(i, 4, 10, QLatin1Char('0'))));

    auto menu = menuSavingTo(path(QStringLiteral("rich-out")));
    QStringList checked;
    const auto check = [&](const QString& why) {
      for (const QWidget* w : menu->findChildren<QWidget*>()) {
        const QString tip = w->toolTip();
        if (tip.contains(QStringLiteral("BIG")) || tip.contains(QStringLiteral("loud"))) {
          QVERIFY2(shownText(tip).contains(QStringLiteral("<")),
                   qPrintable(why + QStringLiteral(": tip ") + tip));
          checked << shownText(tip);
        }
        if (const auto* l = qobject_cast<const QLabel*>(w)) {
          if (l->text().contains(QStringLiteral("BIG")) || l->text().contains(QStringLiteral("<i>"))) {
            QCOMPARE(shownText(l->text(), l->textFormat()), l->text());
            checked << l->text();
          }
        }
      }
    };
    menu->load(clip);
    flush();
    check(QStringLiteral("loaded"));
    QVERIFY(checked.contains(QDir::toNativeSeparators(clip)));  // the source path's tooltip
    QVERIFY(checked.contains(name));                            // the file label
    QVERIFY(convert(*menu, clip));
    check(QStringLiteral("converted"));
    QVERIFY(checked.contains(QDir::toNativeSeparators(menu->resultPath)));
    Answers answers({click("Save in the ZWebm folder")});
    menu->saveResult(false);
    QTRY_VERIFY(!menu->saving);
    flush();
    check(QStringLiteral("saved"));
    QVERIFY(checked.contains(name + QStringLiteral(".webm")));

    menu->load(folder + QStringLiteral("/seq/<i>f_0001.png"));
    flush();
    menu->wavChoice = wav;
    menu->reopenSequence();
    flush();
    QCOMPARE(menu->info.audioPath, wav);
    checked.clear();
    check(QStringLiteral("sequence"));
    QVERIFY(checked.contains(QDir::toNativeSeparators(wav)));  // the WAV button's tooltip
    QVERIFY(checked.contains(QStringLiteral("<i>f_0001")));
    QVERIFY(byText(*menu, QStringLiteral("<u>loud")));  // button texts are always plain
  }

  void swatches() {
    Menu menu;
    QList<Bg> chosen;
    menu.onBackground = [&](Bg bg) { chosen << bg; };
    QList<Swatch*> all = swatchesOf(menu);
    QCOMPARE(all.size(), 3);
    QVERIFY(all[0]->isChecked() && all[0]->bg == Bg::Checkerboard);
    QCOMPARE(all[1]->toolTip(), QStringLiteral("Background: black"));
    all[0]->click();  // already checked
    QCOMPARE(chosen, QList<Bg>());
    all[1]->click();
    QCOMPARE(chosen, QList<Bg>{Bg::Black});
    QCOMPARE(menu.background, Bg::Black);
    QVERIFY(!all[0]->isChecked());
    menu.rebuild();
    all = swatchesOf(menu);
    QVERIFY(all[1]->isChecked() && !all[0]->isChecked());
    QCOMPARE(chosen.size(), 1);  // building calls nothing
  }
};

QTEST_MAIN(TestMenu)
#include "tst_menu.moc"
