// The converter menu's widget tree: the style sheet, the Source, Settings and
// Result columns, the transport row with the backdrop swatches, and the file
// choosers behind the load and WAV buttons.

#include "app/Menu.h"

#include "app/ProgressBar.h"
#include "app/Swatch.h"
#include "media/SourceImages.h"
#include "media/WebmEncode.h"
#include "toolkit/core/Localize.h"
#include "toolkit/core/ToolInfo.h"
#include "toolkit/ui/Locale.h"
#include "toolkit/ui/Style.h"
#include "toolkit/ui/Widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace zwebm::app {

using ztool::L;
using ztool::px;

namespace {

// Labels and check boxes: %1 font size, %2 check-box spacing, %3 indicator
// side, %4 indicator corner radius.
constexpr char kLabelStyle[] =
    "QWidget{color:rgba(255,255,255,230);font-family:'Segoe UI';font-size:%1px;}"
    "QLabel#head{font-weight:bold;}QLabel#cam{font-weight:bold;}"
    "QLabel#file{color:rgba(255,255,255,170);}QLabel#time{color:rgba(255,255,255,200);}"
    "QLabel#good{color:rgb(74,222,128);font-weight:bold;}"
    "QCheckBox{spacing:%2px;}"
    "QCheckBox::indicator{width:%3px;height:%3px;border:1px solid rgba(255,255,255,160);"
    "border-radius:%4px;background:rgba(0,0,0,90);}"
    "QCheckBox::indicator:checked{background:rgb(168,85,247);border:1px solid rgb(168,85,247);}"
    "QCheckBox:disabled{color:rgba(255,255,255,80);}"
    // Disabled, the box fades like the buttons and combo boxes (a checked one
    // would otherwise keep its full accent).
    "QCheckBox::indicator:disabled{border:1px solid rgba(255,255,255,50);background:rgba(0,0,0,40);}"
    "QCheckBox::indicator:checked:disabled{background:rgba(168,85,247,70);border:1px solid "
    "rgba(168,85,247,70);}";

// Buttons and combo boxes: %1 corner radius, %2 vertical and %3 horizontal
// padding, %5 least combo width, %6 drop-down width, %7 half arrow width,
// %8 arrow height (there is no %4).
constexpr char kButtonStyle[] =
    "QPushButton{background:rgba(0,0,0,90);border:1px solid rgba(255,255,255,140);"
    "border-radius:%1px;padding:%2px %3px;}"
    "QPushButton:hover{border:1px solid rgb(168,85,247);}"
    "QPushButton:disabled{color:rgba(255,255,255,80);border:1px solid rgba(255,255,255,50);}"
    "QPushButton#go{font-weight:bold;}"
    "QComboBox{background:rgba(0,0,0,90);border:1px solid rgba(255,255,255,140);"
    "border-radius:%1px;padding:%2px %3px;min-width:%5px;}"
    "QComboBox:hover{border:1px solid rgb(168,85,247);}"
    "QComboBox:disabled{color:rgba(255,255,255,80);border:1px solid rgba(255,255,255,50);}"
    "QComboBox::drop-down{border:none;width:%6px;}"
    "QComboBox::down-arrow{width:0;height:0;border-left:%7px solid transparent;"
    "border-right:%7px solid transparent;border-top:%8px solid rgba(255,255,255,230);}"
    "QComboBox QAbstractItemView{background:#222;color:#eee;border:1px solid rgba(255,255,255,140);"
    "outline:0;selection-background-color:rgb(168,85,247);selection-color:#fff;}"
    "QComboBox QAbstractItemView::item{padding:%2px %3px;}"
    "QFrame#sep{background:rgba(255,255,255,90);border:none;}";

// Half the width of the combo boxes' drop-down arrow (%7 of the button style).
int arrowHalf(double u) { return std::max(3, px(5 * u)); }

// A combo box of the menu, its arrow drawn as the button style gives it.
ztool::ComboBox* comboBox(double u, QWidget* parent) {
  // The box is owned by its parent. It sends change signals as it is filled, so callers add the
  // entries and set the index first and connect their handlers last.
  auto* combo = new ztool::ComboBox(parent);
  // Its least half width of 3 counted in device pixels (the box applies it).
  combo->arrowHalf = px(5 * u);
  // The same white at alpha 230 as the arrow's border-top in the button style, so change the two
  // together.
  combo->arrowColour = QColor(255, 255, 255, 230);
  return combo;
}

// Each length is a design length times u, turned into pixels. The multi-argument arg() hands its
// values to the placeholder numbers in rising order, not by their face value: the button style has
// no %4, so the fourth value, 110, lands in %5 and the last one in %8. Adding a %4 to that text
// would shift all values from the fourth on.
QString styleSheetFor(double u) {
  const auto n = [u](double k) { return QString::number(px(k * u)); };
  // The arrow comes out one pixel taller than half its width: a half width of 5 gives a height of
  // 6, the least one of 3 a height of 4.
  const int arrow = arrowHalf(u);
  return QString::fromLatin1(kLabelStyle).arg(n(15), n(6), n(14), n(3)) +
         QString::fromLatin1(kButtonStyle)
             .arg(n(5), n(3), n(10), n(110), n(20), QString::number(arrow), QString::number(arrow + 1));
}

// `name` becomes the object name, which picks a rule such as QLabel#file or QLabel#good in the
// style sheet; with null only the general rules apply. Plain text keeps a file name that holds
// something like <b> from being read as markup.
QLabel* label(const QString& text, const char* name, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  if (name) l->setObjectName(QString::fromLatin1(name));
  return l;
}

// A grid cell of the menu.
ztool::Cell* cell(QWidget* parent, bool noRightLine, bool noBottomLine) {
  // Callers pass noRightLine for the third column and noBottomLine for the lower row, the cells at
  // the grid's outer edge.
  auto* c = new ztool::Cell(parent);
  c->noRightLine = noRightLine;
  c->noBottomLine = noBottomLine;
  return c;
}

// A square icon button of side `side` pixels.
ztool::IconButton* iconButton(ztool::Icon icon, ztool::IconButton::Style style, int side, const QString& tip,
                              QWidget* parent) {
  auto* b = new ztool::IconButton(icon, style, parent);
  // The side is kept on the button as well as set as its fixed size, so code that changes one has
  // to change the other; addResultRows sets both itself for its wider button.
  b->side = side;
  b->setFixedSize(side, side);
  b->setToolTip(tip);
  return b;
}

// A frame rate with the language's unit ("30 fps", "30 i/s").
QString fpsText(const QString& rate) { return L("%1 fps").arg(rate); }

// The source's frame rate: whole for an integer ratio, else two decimals.
QString fpsText(const ztool::MediaInfo& info) {
  // 30/1 is shown without decimals; 30000/1001 has a denominator other than 1 and is rounded to
  // 29.97.
  return fpsText(ztool::fmtNum(info.fps, info.fpsDen == 1 ? 0 : 2));
}

// A title row: the bold name, then room for the toggle in the cell's corner.
// The alpha fact: alpha the source's reader does not deliver is there, but "not read".
QString alphaFact(const ztool::MediaInfo& info) {
  // alphaNotRead counts only when alpha is false, so a source with readable alpha is a plain "yes"
  // whatever the other flag says.
  if (info.alpha) return L("yes");
  return info.alphaNotRead ? L("%1 (not read)").arg(L("yes")) : L("no");
}

// The toggle is not part of this row: the column builders hand it to the cell as topRight. The
// spacing at the end holds its 24 units plus a gap of 2, so a long title does not run under it. A
// change to the toggle's size has to be made here too.
QHBoxLayout* titleRow(const QString& text, double u, QWidget* parent) {
  auto* row = new QHBoxLayout;
  row->addWidget(label(text, "cam", parent));
  row->addStretch();
  row->addSpacing(px(24 * u) + px(2 * u));
  return row;
}

}  // namespace

// Creates the menu's contents from the current state. The builders read flags such as converting,
// saving and hasResult while they create the widgets. The grid gets the three heads in row 0, and
// each column builder adds its own cell in row 1.
void Menu::build() {
  // Cleared before any builder runs, because not all of them are set again in each build:
  // progressBar and progressLabel get a widget only while converting. Without this they would keep
  // the pointers of an earlier build.
  progressBar = nullptr;
  progressLabel = nullptr;
  qualityBox = nullptr;
  playButton = nullptr;
  timeline = nullptr;
  timeLabel = nullptr;

  const double u = ztool::U(screen());
  // Asked once and handed down, so the three columns and the transport row agree on whether there
  // is a source.
  const bool hasSource = loaded();
  setStyleSheet(styleSheetFor(u));
  QVBoxLayout* content = buildChrome(u);

  auto* grid = new QGridLayout;
  grid->setSpacing(0);
  content->addLayout(grid);
  const char* const heads[3] = {"Source", "Settings", "Result"};
  for (int i = 0; i < 3; ++i) {
    ztool::Cell* head = cell(this, i == 2, false);
    auto* box = new QHBoxLayout(head);
    box->setContentsMargins(px(10 * u), px(6 * u), px(10 * u), px(6 * u));
    box->addWidget(label(L(heads[i]), "head", head));
    grid->addWidget(head, 0, i);
  }
  buildSource(grid, u, hasSource);
  buildSettings(grid, u, hasSource);
  buildResult(grid, u, hasSource);

  content->addSpacing(px(6 * u));
  content->addWidget(sep(u));
  content->addSpacing(px(8 * u));

  QHBoxLayout* row = buildTransportRow(u, 220, hasSource);
  // The stretch takes up the free width and so pushes the swatches to the right end of the row.
  row->addStretch();
  row->addSpacing(px(10 * u));
  const char* const tips[3] = {"Background: checkerboard", "Background: black", "Background: white"};
  for (int i = 0; i < 3; ++i) {
    auto* swatch = new Swatch(this);
    // The loop index is both the Bg value and the index into tips, so the order of the tips has to
    // follow the values of Bg.
    swatch->bg = Bg(i);
    swatch->setCheckable(true);
    // Auto-exclusive buttons form a group through their common parent, here the menu itself.
    // Another auto-exclusive button created directly on the menu would join the swatches' group.
    swatch->setAutoExclusive(true);
    swatch->setFixedSize(px(22 * u), px(22 * u));
    swatch->setCursor(Qt::PointingHandCursor);
    swatch->setFocusPolicy(Qt::NoFocus);
    swatch->setToolTip(L(tips[i]));
    // Set before the signal is connected, so marking the current backdrop does not call
    // onBackground.
    swatch->setChecked(background == swatch->bg);
    QObject::connect(swatch, &QAbstractButton::toggled, this, [this, value = swatch->bg](bool on) {
      // A change of backdrop toggles two swatches, the old one off and the new one on. Only the
      // one going on may store its value, or the old backdrop could be written back.
      if (!on) return;
      background = value;
      if (onBackground) onBackground(value);
    });
    row->addWidget(swatch);
  }
  content->addLayout(row);

  finishBuild();
  updateTransport();
}

// Fills the left column. Without a source it shows "-" for the name, leaves out the three lines of
// facts and disables the toggle; the load button stays usable.
void Menu::buildSource(QGridLayout* grid, double u, bool loaded) {
  ztool::Cell* source = cell(this, false, true);
  auto* box = new QVBoxLayout(source);
  box->setContentsMargins(px(10 * u), px(8 * u), px(10 * u), px(8 * u));
  box->setSpacing(px(4 * u));
  box->addLayout(titleRow(L("Original"), u, source));

  auto* loadRow = new QHBoxLayout;
  ztool::IconButton* open = iconButton(ztool::Folder, ztool::IconButton::Flat, px(30 * u),
                                       L("Load a video or the first image of a PNG/TIFF sequence"), source);
  // Locked during a conversion or a save, so this button cannot swap the source while either is at
  // work.
  open->setEnabled(!converting && !saving);
  QObject::connect(open, &QAbstractButton::clicked, this, [this] { chooseSource(); });
  loadRow->addWidget(open);
  loadRow->addStretch();
  box->addLayout(loadRow);

  QLabel* name = label(loaded ? ztool::shortName(info.path) : QStringLiteral("-"), "file", source);
  if (loaded) name->setToolTip(ztool::plainTip(QDir::toNativeSeparators(info.path)));
  box->addWidget(name);

  if (loaded) {
    box->addWidget(label(QStringLiteral("%1\u00d7%2 \u00b7 %3 \u00b7 %4 s")
                             .arg(QString::number(info.width), QString::number(info.height), fpsText(info),
                                  ztool::fmtNum(info.duration, 1)),
                         "file", source));
    // The label of audio that cannot be read was made in the language of the
    // moment the source opened.
    const QString audio = info.audio                   ? L("yes")
                          : !info.audioCodec.isEmpty() ? ztool::relocalize(info.audioCodec, "%1 (not read)")
                                                       : L("no");
    // For audio, info.audio decides first; without it a non-empty audioCodec means there is a
    // track that is not read, and an empty one that there is none. All four values go in with one
    // arg() call, so a percent sign inside one of them is not taken for a placeholder.
    box->addWidget(label(QStringLiteral("%1 \u00b7 Alpha %2 \u00b7 %3 %4")
                             .arg(info.kind == ztool::kKindImages ? zwebm::sequenceLabel(info) : info.codec,
                                  alphaFact(info), L("Audio"), audio),
                         "file", source));
    // Bytes to megabits per second: 15,000,000 bytes over 10 s are 12 Mbit/s and shown whole,
    // 5,000,000 bytes are 4 and shown with one decimal, as rates below 10 are.
    const double rate = info.bytes * 8 / info.duration / 1e6;
    box->addWidget(label(QStringLiteral("%1 \u00b7 %2 Mbit/s")
                             .arg(fmtSize(info.bytes), ztool::fmtNum(rate, std::fabs(rate) < 10 ? 1 : 0)),
                         "file", source));
  }
  box->addStretch();

  ztool::IconButton* eye =
      iconButton(ztool::Eye, ztool::IconButton::Toggle, px(24 * u), L("Show original"), source);
  eye->setEnabled(loaded);
  eye->setChecked(showOriginal);
  // clicked comes from the user and not from setChecked, so building the menu does not ask for a
  // refresh. The flag is stored before onRefresh, which can then already read the new value.
  QObject::connect(eye, &QAbstractButton::clicked, this, [this](bool checked) {
    showOriginal = checked;
    if (onRefresh) onRefresh();
  });
  source->topRight = eye;
  grid->addWidget(source, 1, 0);
}

// Gives one of three fields: a list of rates for an image sequence, a choice of 60 or 30 for a 60
// fps video, and a plain label for the rest. The sequence is tested first, so one running at 60
// fps still gets the full list. `idle` is false during a conversion or a save and locks the two
// combo boxes.
QWidget* Menu::frameRateField(double u, QWidget* parent, bool loaded, bool idle) {
  if (loaded && info.kind == ztool::kKindImages) {
    auto* combo = comboBox(u, parent);
    for (int f : {24, 25, 30, 50, 60}) combo->addItem(fpsText(QString::number(f)), f);
    // The rate is looked up by item data, not by its translated text: 30 gives index 2. For a rate
    // not in the list findData returns -1, which max turns into the first entry, 24.
    combo->setCurrentIndex(std::max(0, combo->findData(seqFps)));
    combo->setEnabled(idle);
    combo->setToolTip(L("Frame rate of the image sequence"));
    QObject::connect(combo, &QComboBox::currentIndexChanged, this, [this, combo](int index) {
      seqFps = combo->itemData(index).toInt();
      // Put off until the combo box's signal has returned, since reopening could replace the
      // widget that is still sending it. With the menu as context, the call is dropped if the menu
      // is destroyed first.
      QTimer::singleShot(0, this, [this] { reopenSequence(); });
    });
    return combo;
  }
  // The tolerance lets in 60 with a small rounding error but not 60000/1001: 59.94 is 0.06 away
  // and gets the label below.
  if (loaded && std::fabs(info.fps - 60) < 0.01) {
    auto* combo = comboBox(u, parent);
    combo->addItems({L("60 fps (as original)"), fpsText(QStringLiteral("30"))});
    combo->setCurrentIndex(to30 ? 1 : 0);
    combo->setEnabled(idle);
    combo->setToolTip(L("Only 60 -> 30 fps; please convert other frame rates in DaVinci Resolve"));
    QObject::connect(combo, &QComboBox::currentIndexChanged, this, [this](int index) {
      // Index 1 is the 30 fps entry, so the order of the two items above carries the meaning of
      // to30.
      to30 = index == 1;
      settingsChanged(false);
    });
    return combo;
  }
  if (loaded) return label(L("%1 (unchanged)").arg(fpsText(info)), "file", parent);
  return label(L("unchanged"), "file", parent);
}

// Fills the middle column. Codec and resolution are labels, as they follow from the source; the
// controls write their choice to a member and then report it through settingsChanged, or through a
// reopened sequence for its frame rate and WAV file.
void Menu::buildSettings(QGridLayout* grid, double u, bool loaded) {
  ztool::Cell* settings = cell(this, false, true);
  auto* form = new QFormLayout(settings);
  form->setContentsMargins(px(10 * u), px(8 * u), px(10 * u), px(8 * u));
  form->setHorizontalSpacing(px(8 * u));
  form->setVerticalSpacing(px(5 * u));
  form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  const bool idle = !converting && !saving;
  const bool sequence = loaded && info.kind == ztool::kKindImages;

  // Only alpha that is read counts here; a source whose alpha is not read shows plain VP9, as its
  // result is opaque.
  form->addRow(label(QStringLiteral("Codec"), nullptr, settings),
               label(loaded && info.alpha ? L("VP9 with alpha") : QStringLiteral("VP9"), "file", settings));
  form->addRow(label(L("Resolution"), nullptr, settings),
               label(loaded ? L("%1 (unchanged)")
                                  .arg(QStringLiteral("%1\u00d7%2")
                                           .arg(QString::number(info.width), QString::number(info.height)))
                            : L("unchanged"),
                     "file", settings));

  form->addRow(label(L("Frame rate"), nullptr, settings), frameRateField(u, settings, loaded, idle));

  qualityBox = comboBox(u, settings);
  for (int i = 0; i < 3; ++i) qualityBox->addItem(qualItem(i));
  // An index is needed even if quality lies outside 0 to 2: 5 selects the last entry, -1 the
  // first. The member itself is left as it is.
  qualityBox->setCurrentIndex(std::clamp(quality, 0, 2));
  qualityBox->setEnabled(loaded && idle);
  qualityBox->setToolTip(L("Estimated size; all levels are heavily compressed (goal: smooth playback in "
                           "OBS).\nVP9 cq-level %1 / %2 / %3")
                             .arg(QString::number(zwebm::cqLevel(0)), QString::number(zwebm::cqLevel(1)),
                                  QString::number(zwebm::cqLevel(2))));
  // Connected after the entries are in: the first addItem to an empty box makes index 0 current
  // and signals it, which would overwrite quality with 0 and report a change of settings at each
  // build.
  QObject::connect(qualityBox, &QComboBox::currentIndexChanged, this, [this](int index) {
    quality = index;
    settingsChanged(false);
  });
  form->addRow(label(L("Quality"), nullptr, settings), qualityBox);

  // Only an image sequence gets this row, as its audio comes from a separate WAV file.
  if (sequence) {
    const bool hasWav = !info.audioPath.isEmpty();
    auto* wav = new QPushButton(
        hasWav ? QFileInfo(info.audioPath).completeBaseName() : L("Choose WAV") + QStringLiteral(" \u2026"),
        settings);
    wav->setFocusPolicy(Qt::NoFocus);
    wav->setToolTip(hasWav ? ztool::plainTip(QDir::toNativeSeparators(info.audioPath))
                           : L("Audio for the image sequence (WAV file)"));
    wav->setEnabled(idle);
    QObject::connect(wav, &QAbstractButton::clicked, this, [this] { chooseWav(); });
    form->addRow(label(L("Audio"), nullptr, settings), wav);
  }

  auto* keep = new QCheckBox(L("Keep audio"), settings);
  // A loaded source without audio shows the box unchecked, but keepAudio keeps its value because
  // the signal is not connected yet. The user's choice is thus still there for the next source
  // with audio.
  keep->setChecked(keepAudio && !(loaded && !info.audio));
  keep->setEnabled(loaded && info.audio && idle);
  QObject::connect(keep, &QCheckBox::toggled, this, [this](bool checked) {
    keepAudio = checked;
    settingsChanged(false);
  });
  // The empty label fills the form's left column, so the check box lines up with the fields above
  // it.
  form->addRow(label(QString(), nullptr, settings), keep);
  grid->addWidget(settings, 1, 1);
}

// Shown instead of the convert button and the result's rows while converting. The bar and its
// label are kept in members, so they can be reached after the build.
void Menu::addProgressRows(QVBoxLayout* box, double u, QWidget* result) {
  auto* row = new QHBoxLayout;
  row->setSpacing(px(6 * u));
  progressBar = new ProgressBar(result);
  progressBar->setFixedSize(px(130 * u), px(18 * u));
  // 45 of 180 frames give 0.25. A total that is not known yet (below 1) gives 0 instead of a
  // division by zero, and a count beyond the total stops at 1.
  progressBar->fraction =
      framesTotal < 1 ? 0.0 : std::clamp(double(framesDone) / double(framesTotal), 0.0, 1.0);
  row->addWidget(progressBar);
  ztool::IconButton* stop =
      iconButton(ztool::Stop, ztool::IconButton::Flat, px(26 * u), L("Cancel conversion"), result);
  // Once cancelling is set, a rebuilt row offers no second cancel.
  stop->setEnabled(!cancelling);
  QObject::connect(stop, &QAbstractButton::clicked, this, [this] { cancelConvert(); });
  row->addWidget(stop);
  row->addStretch();
  box->addLayout(row);
  progressLabel = label(progressText(), "file", result);
  box->addWidget(progressLabel);
}

// Describes the finished result: name, size and bit rate, the change against the source, then one
// action button with a status text beside it.
void Menu::addResultRows(QVBoxLayout* box, double u, QWidget* result) {
  // The change in percent of the source's size: a result twice as large gives (2 - 1) * 100 = 100,
  // and a negative value means smaller. A source size of 0 counts as no change, which avoids the
  // division.
  const double change = info.bytes > 0 ? (resultBytes / info.bytes - 1) * 100 : 0.0;
  QLabel* file = label(saved ? QStringLiteral("%1.webm").arg(QFileInfo(resultPath).completeBaseName())
                             : L("internal (not saved yet)"),
                       "file", result);
  // The full path is given for an unsaved result too, where the label itself names no file.
  file->setToolTip(ztool::plainTip(QDir::toNativeSeparators(resultPath)));
  box->addWidget(file);
  const double mbits = resultDuration > 0 ? 8 * resultBytes / resultDuration / 1e6 : 0.0;
  box->addWidget(
      label(QStringLiteral("%1 \u00b7 %2 Mbit/s").arg(fmtSize(resultBytes), ztool::fmtNum(mbits, 1)), "file",
            result));
  const int decimals = std::fabs(change) < 10 ? 1 : 0;
  // Equal sizes fall in this branch. Subtracting from 0.0 then gives plain zero, where a unary
  // minus would give a negative zero that may be printed with its sign.
  if (change <= 0)
    box->addWidget(label(L("%1 % smaller").arg(ztool::fmtNum(0.0 - change, decimals)), "good", result));
  else
    box->addWidget(label(L("%1 % larger").arg(ztool::fmtNum(change, decimals)), "file", result));

  auto* actions = new QHBoxLayout;
  actions->setSpacing(px(6 * u));
  const int side = px(30 * u);
  ztool::IconButton* action = nullptr;
  // Integrated, the one button applies the result to the host; otherwise it saves it.
  if (integrated) {
    // Made without iconButton because it is wider than high: a side of 30 gives 45 by 30.
    // Multiplying before dividing matters, as 3 / 2 alone is 1 in whole numbers.
    action = new ztool::IconButton(ztool::HandOver, ztool::IconButton::Flat, result);
    action->image = QImage(ztool::levelIndex() == 0 ? QStringLiteral(":/icons/Z-16x16.png")
                                                    : QStringLiteral(":/icons/Z-32x32.png"));
    action->side = side;
    action->setFixedSize(side * 3 / 2, side);
    action->setToolTip(saved ? L("Apply to Zorvane")
                             : L("Save (Footage folder suggested) and apply to Zorvane"));
    QObject::connect(action, &QAbstractButton::clicked, this, [this] { applyResult(); });
  } else {
    action = iconButton(
        ztool::Save, ztool::IconButton::Flat, side,
        saved ? L("Save elsewhere") : L("Save (ZWebm folder suggested)") + QStringLiteral(" \u2026"), result);
    QObject::connect(action, &QAbstractButton::clicked, this, [this] { saveResult(false); });
  }
  action->setEnabled(!saving);
  actions->addWidget(action);
  // The first flag that holds wins: a save in progress hides the other two, and a result both
  // saved and applied reads "applied". With none set the label stays empty.
  const QString status = saving  ? L("saving") + QStringLiteral(" \u2026")
                         : taken ? L("applied")
                         : saved ? L("saved")
                                 : QString();
  actions->addWidget(label(status, saving ? "file" : "good", result));
  actions->addStretch();
  box->addLayout(actions);
}

// Fills the right column, in one of two forms: progress while converting, otherwise the convert
// button with the rows of a result below it, if there is one. An earlier result's rows are
// therefore not shown during a new conversion.
void Menu::buildResult(QGridLayout* grid, double u, bool loaded) {
  ztool::Cell* result = cell(this, true, true);
  auto* box = new QVBoxLayout(result);
  box->setContentsMargins(px(10 * u), px(8 * u), px(10 * u), px(8 * u));
  box->setSpacing(px(5 * u));
  box->addLayout(titleRow(QStringLiteral("WebM"), u, result));

  if (converting) {
    addProgressRows(box, u, result);
  } else {
    auto* row = new QHBoxLayout;
    auto* go = new QPushButton(hasResult ? L("Convert again") : L("Convert"), result);
    go->setObjectName(QStringLiteral("go"));
    go->setFocusPolicy(Qt::NoFocus);
    go->setEnabled(loaded && !saving);
    QObject::connect(go, &QAbstractButton::clicked, this, [this] { startConvert(); });
    row->addWidget(go);
    row->addStretch();
    box->addLayout(row);

    if (hasResult) addResultRows(box, u, result);
  }
  box->addStretch();

  ztool::IconButton* eye =
      iconButton(ztool::Eye, ztool::IconButton::Toggle, px(24 * u), L("Show result"), result);
  eye->setEnabled(hasResult && !converting);
  // showResult may be set while there is no result; the toggle then shows unchecked and the member
  // keeps its value.
  eye->setChecked(showResult && hasResult);
  QObject::connect(eye, &QAbstractButton::clicked, this, [this](bool checked) {
    showResult = checked;
    if (onRefresh) onRefresh();
  });
  result->topRight = eye;
  grid->addWidget(result, 1, 2);
}

// ---- file choosers ----

namespace {

// Where a chooser opens: `start` (a folder, or for a save the suggested
// file) while its folder exists, else the nearest folder above it that does,
// with a save's file name kept. A chooser given a missing folder would open
// in the program's working folder.
QString nearestExisting(const QString& start, bool save) {
  // With only /a existing, a save to /a/b/c/out.webm tries /a/b/c, then /a/b, then /a, and returns
  // /a/out.webm. For opening, `start` is itself the folder, and an empty one is returned empty.
  QString folder = save ? QFileInfo(start).absolutePath() : start;
  while (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
    const QString up = QFileInfo(folder).absolutePath();
    // A root is its own parent, so a drive that does not exist would keep the loop running without
    // this stop.
    if (up == folder) break;
    folder = up;
  }
  return save ? QDir(folder).filePath(QFileInfo(start).fileName()) : folder;
}

}  // namespace

// Blocks until the dialog is closed and returns the chosen path, or an empty string if it was
// cancelled, which callers have to test before they change anything.
QString Menu::askFile(const QString& title, const QString& start, const QString& filter, bool save) {
  // A dialog drawn by Qt itself gets the light message-box look (a native
  // dialog ignores it). It is no child of the menu, so the menu's dark button
  // and combo-box rules don't reach its widgets (its combo boxes would lose
  // their borders and arrows); as the menu's transient window it still stays
  // above the menu.
  QFileDialog dialog(nullptr, title, nearestExisting(start, save), filter);
  // Without a parent the dialog would not be tied to the menu, so it blocks input to the whole
  // application while it is open.
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.setStyleSheet(QString::fromLatin1(ztool::kLightBoxStyle));
  dialog.winId();  // the native window, to give it its transient parent
  if (QWindow* menuWindow = window()->windowHandle()) dialog.windowHandle()->setTransientParent(menuWindow);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Both modes yield a single file. AnyFile lets a save name a file that does not exist yet;
  // ExistingFile does not.
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  // Wholly on the view's screen (the menu's), centred on it: centred on the
  // menu at a screen edge, its title bar could lie off the screen.
  ztool::centreOnScreen(&dialog, screen());
  if (dialog.exec() != QDialog::Accepted) return QString();
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? QString() : chosen.first();
}

// Starts in the folder of the loaded source, else in the host's footage folder when integrated and
// the callback is set, else in the tool's own folder. One that is missing is dealt with by
// askFile.
void Menu::chooseSource() {
  QString folder;
  if (loaded())
    folder = QFileInfo(info.path).absolutePath();
  else if (integrated && footageFolder)
    folder = footageFolder();
  else
    folder = ztool::toolRoot();
  // Filter patterns are separated by spaces and whole filters by ";;". The image patterns are used
  // twice, so a sequence can be picked under the first filter as well as under its own.
  const QString images = ztool::imagePatterns().join(QLatin1Char(' '));
  const QString filter = L("Videos and image sequences") +
                         QStringLiteral(
                             " (*.mp4 *.m4v *.mov *.mkv *.webm *.avi *.wmv *.mts *.m2ts *.ts *.mpg "
                             "*.mpeg ") +
                         images + QStringLiteral(");;") + L("Image sequence") + QStringLiteral(" (") +
                         images + QStringLiteral(");;") + L("All files") + QStringLiteral(" (*)");
  const QString file = askFile(L("Load video"), folder, filter, false);
  if (!file.isEmpty()) load(file);
}

// Reached from the WAV button, which exists only for a sequence, so info.path names a loaded
// source. A cancelled dialog leaves the earlier WAV choice and keepAudio untouched.
void Menu::chooseWav() {
  const QString file = askFile(L("Audio for the image sequence"), QFileInfo(info.path).absolutePath(),
                               QStringLiteral("WAV (*.wav)"), false);
  if (file.isEmpty()) return;
  wavChoice = file;
  // Choosing a WAV file turns audio on, even if the check box was cleared before; otherwise the
  // chosen file would stay unused.
  keepAudio = true;
  // Put off because this still runs inside the WAV button's clicked signal, and reopening could
  // replace that button.
  QTimer::singleShot(0, this, [this] { reopenSequence(); });
}

}  // namespace zwebm::app
