/*
 * Draws the toolkit's widgets and windows into images and reports where things are in them, so a
 * caller can look up pixels without searching. The sheet of buttons is laid out by the same
 * position functions that callers use for lookup; the window pictures come with points and
 * rectangles taken from the live widgets. Translucent windows are also laid over a colourful
 * backdrop, and shellLayout() puts the three windows together as they stand on the screen.
 * writeAll() renders the whole set and saves it as PNG files.
 */
#include "tests/ui/Gallery.h"

#include "toolkit/ui/FullView.h"
#include "toolkit/ui/IconButton.h"
#include "toolkit/ui/SettingsPanel.h"
#include "toolkit/ui/Style.h"
#include "toolkit/ui/ToolShell.h"
#include "toolkit/ui/Transport.h"
#include "toolkit/ui/Widgets.h"

#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QVBoxLayout>

namespace zgallery {

using namespace ztool;

namespace {

// iconSheet() casts the row number to IconButton::Style, so the names must stand in the order of
// that enum.
const char* const kStyleNames[kStyleRows] = {"Flat",       "Toggle",      "Red", "LightSquare",
                                             "LightRound", "LightToggle", "Ring"};

// Leaving out DrawWindowBackground keeps the window's own background out, so what the widget does
// not paint stays transparent.
QImage render(QWidget& w) {
  QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// A converter-like menu: a small grid of facts and the transport row.
class DemoMenu : public TransportMenu {
 public:
  // menuWindow() works out the knob's place with the same 90 seconds, and the grid shows it as
  // 01:30.000; change them together.
  double duration() const override { return 90; }
  double stepFps() const override { return 30; }
  QString title() const override { return QStringLiteral("ZWebm"); }
  void build() override {
    const double u = U(screen());
    QVBoxLayout* layout = buildChrome(u);
    setStyleSheet(QStringLiteral("QLabel{color:rgba(255,255,255,230);font-size:%1px;}").arg(px(13 * u)));
    auto* grid = new QGridLayout;
    grid->setSpacing(0);
    const QStringList facts{"1920 x 1080", "30 fps", "01:30.000", "VP9", "Alpha", "Opus 48 kHz"};
    for (int i = 0; i < 6; ++i) {
      auto* cell = new Cell(this);
      // Cells in the last column drop their right line and those in the second row their bottom
      // line, so lines appear only between cells. Cell 5 is at row 1, column 2 and has neither.
      cell->setMinimumSize(px(120 * u), px(34 * u));
      cell->noRightLine = i % 3 == 2;
      cell->noBottomLine = i >= 3;
      auto* label = new QLabel(facts[i], cell);
      label->move(px(8 * u), px(8 * u));
      grid->addWidget(cell, i / 3, i % 3);
    }
    layout->addLayout(grid);
    layout->addSpacing(px(10 * u));
    layout->addLayout(buildTransportRow(u, 190, true));
    finishBuild();
    updateTransport();
  }
};

// Paints a checkerboard behind each picture, squares anchored at its corner.
class GalleryView : public FullView {
 protected:
  void paintTileBackground(QPainter& p, const QRectF& r) override {
    // The clip cuts off squares that reach past `r` when its size is no multiple of kChecker.
    // Saving and restoring keeps that clip from affecting later painting.
    p.save();
    p.setClipRect(r);
    p.fillRect(r, QColor::fromRgb(kCheckerDark));
    for (double y = r.top(); y < r.bottom(); y += kChecker)
      for (double x = r.left(); x < r.right(); x += kChecker)
        if ((int((x - r.left()) / kChecker) + int((y - r.top()) / kChecker)) % 2 == 0)
          p.fillRect(QRectF(x, y, kChecker, kChecker), QColor::fromRgb(kCheckerLight));
    p.restore();
  }
};

// The window's grab as a premultiplied image.
QImage grabbed(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied); }

// The disc is 70% of the picture's height across and leaves the corners transparent, so the
// background behind a picture shows.
QImage disc(QRgb colour) {
  QImage image(kPictureW, kPictureH, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgb(colour));
  p.drawEllipse(QPointF(kPictureW / 2.0, kPictureH / 2.0), kPictureH * 0.35, kPictureH * 0.35);
  return image;
}

}  // namespace

// Centres a button in its cell. iconSheet() draws with this same function, so drawing and lookup
// cannot drift apart.
QPoint buttonAt(int row, int icon) {
  const int margin = (kCell - kSide) / 2;
  return QPoint(kLabels + icon * kCell + margin, row * kCell + margin);
}

// This row lies below all the style rows. Buttons are 120 apart and drawn 100 wide, which leaves
// gaps of 20; button 1 starts at kLabels + 122.
QPoint imageButtonAt(int i) { return QPoint(kLabels + i * 120 + 2, kStyleRows * kCell + 2); }

// The gradient is opaque and fills the whole image, so the new QImage needs no clearing first. Its
// colour changes from corner to corner, so see-through parts of `raw` differ from place to place.
QImage overBackdrop(const QImage& raw) {
  QImage shown(raw.size(), QImage::Format_ARGB32_Premultiplied);
  QPainter p(&shown);
  QLinearGradient backdrop(0, 0, raw.width(), raw.height());
  backdrop.setColorAt(0, QColor(70, 120, 170));
  backdrop.setColorAt(1, QColor(200, 150, 90));
  p.fillRect(shown.rect(), backdrop);
  p.drawImage(0, 0, raw);
  return shown;
}

// The slot after the three picture buttons, which take 0 to 2.
QPoint disabledFolderAt() { return imageButtonAt(3); }

// Asks the box's own style where the arrow goes, then shifts the result into the coordinates of
// `window`, which must be an ancestor of `box`.
QRect arrowArea(const QComboBox* box, const QWidget* window) {
  QStyleOptionComboBox option;
  option.initFrom(box);
  option.editable = box->isEditable();
  option.subControls = QStyle::SC_All;
  const QRect area =
      box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, box);
  return QRect(box->mapTo(window, area.topLeft()), area.size());
}

// Gives the number of ink pixels for each row that has some. Rows without ink are left out, so an
// index is not a distance from the top: counts of 0, 5, 3, 1, 0 come back as 5, 3, 1, the shape of
// an arrow pointing down. `area` must lie inside the image.
QList<int> inkRows(const QImage& image, const QRect& area, const std::function<bool(const QColor&)>& ink) {
  QList<int> rows;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    int count = 0;
    for (int x = area.left(); x <= area.right(); ++x) count += ink(image.pixelColor(x, y)) ? 1 : 0;
    if (count > 0) rows.append(count);
  }
  return rows;
}

QImage iconSheet() {
  // One row more than there are styles, for the image buttons at the bottom.
  QImage sheet(kLabels + kIconCount * kCell, (kStyleRows + 1) * kCell, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(QColor::fromRgb(kDarkBg));
  QPainter p(&sheet);
  for (int row = 0; row < kStyleRows; ++row) {
    const auto style = IconButton::Style(row);
    // Only the Ring row gets the light background, and with it black label text.
    const bool light = style == IconButton::Ring;
    if (light) p.fillRect(QRect(0, row * kCell, sheet.width(), kCell), QColor::fromRgb(kLightBg));
    p.setPen(light ? Qt::black : Qt::white);
    p.drawText(QRect(6, row * kCell, kLabels - 8, kCell), Qt::AlignVCenter | Qt::AlignLeft,
               QString::fromLatin1(kStyleNames[row]));
    for (int icon = 0; icon < kIconCount; ++icon) {
      IconButton b(Icon(icon), style);
      b.resize(kSide, kSide);
      b.setChecked(true);
      p.drawImage(buttonAt(row, icon), render(b));
    }
  }
  p.setPen(Qt::white);
  p.drawText(QRect(6, kStyleRows * kCell, kLabels - 8, kCell), Qt::AlignVCenter | Qt::AlignLeft,
             QStringLiteral("Image mode"));
  QImage picture = disc(kDisc[0]);
  for (int i = 0; i < 3; ++i) {
    IconButton b(Folder, IconButton::Flat);
    b.image = picture;
    b.resize(100, kSide);
    // The three buttons show the normal, hovered and disabled looks. Setting the attribute by hand
    // gives the hover state without a mouse pointer.
    b.setAttribute(Qt::WA_UnderMouse, i == 1);
    b.setEnabled(i != 2);
    p.drawImage(imageButtonAt(i), render(b));
  }
  // Disabled again, but with the plain icon in place of a picture.
  IconButton folder(Folder, IconButton::Flat);
  folder.resize(kSide, kSide);
  folder.setEnabled(false);
  p.drawImage(disabledFolderAt(), render(folder));
  return sheet;
}

MenuShot menuWindow() {
  DemoMenu menu;
  // The knob's place below is computed from this same 12.5, so the two must change together.
  menu.position = 12.5;
  menu.rebuild();
  menu.updateTransport();
  MenuShot shot;
  shot.raw = menu.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  shot.close = menu.closeButton->geometry();
  shot.play = menu.playButton->geometry();
  const Timeline* t = menu.timeline;
  const double H = t->height();
  const double trackW = t->width() - 0.6 * H;
  // The track is inset by 0.3 of the timeline's height at both ends, and the knob sits 12.5/90 of
  // the way along it. For a timeline 320 wide and 20 high the track is 308 long, so the knob is at
  // x = 6 + 42.8, rounded to 49, and y = 10. This has to agree with how Timeline paints.
  shot.knob = t->mapTo(&menu, QPointF(0.3 * H + trackW * 12.5 / 90, 0.5 * H)).toPoint();
  const double u = U(menu.screen());
  shot.emptyPanel = QPoint(px(10 * u), menu.height() / 2);

  shot.shown = overBackdrop(shot.raw);
  return shot;
}

QImage pictureWindow() {
  GalleryView view;
  view.resize(kViewW, kViewH);
  view.separators = true;
  view.setTiles({Tile{disc(kDisc[0]), 0}, Tile{disc(kDisc[1]), 1}});
  return view.grab().toImage();
}

PanelShot settingsPanel() {
  SettingsPanel panel;
  // The panel is put on the same screen whose scale restyle() gets, so both agree when screens
  // differ.
  panel.setScreen(QGuiApplication::screens().first());
  panel.restyle(U(QGuiApplication::screens().first()));
  PanelShot shot;
  shot.raw = grabbed(panel);
  shot.shown = overBackdrop(shot.raw);
  // Positions are read after the grab, because grabbing lays out a widget that was never shown.
  shot.close = panel.closeButton->geometry();
  shot.monitorBox = panel.monitorBox->geometry();
  shot.monitorArrow = arrowArea(panel.monitorBox, &panel);
  shot.emptyPanel = QPoint(panel.width() / 2, panel.height() - px(10 * panel.unit));
  return shot;
}

ShellShot shellLayout() {
  GalleryView view;
  DemoMenu menu;
  SettingsPanel panel;
  // The shell is given pointers to the three windows; declared after them, it is destroyed before
  // them.
  ToolShell shell(&view, &menu, &panel);
  shell.wire();

  QImage picture(192, 108, QImage::Format_ARGB32_Premultiplied);
  picture.fill(QColor::fromRgb(kShellBlue));
  {
    // The inner block ends the painter before the picture is handed to the view.
    QPainter p(&picture);
    p.drawImage(QPoint((192 - kPictureW) / 2, (108 - kPictureH) / 2), disc(kDisc[1]));
  }
  view.setTiles({Tile{picture, 0}});
  shell.placeOnScreen(0);
  menu.settingsButton->click();  // opens the panel beside the menu window

  ShellShot shot;
  // Must be the screen the shell was placed on, since its corner is the origin for the drawing
  // below.
  const QRect screen = QGuiApplication::screens().first()->geometry();
  shot.view = view.geometry();
  shot.menu = menu.geometry();
  shot.panel = panel.geometry();
  shot.screen = QImage(screen.size(), QImage::Format_ARGB32_Premultiplied);
  shot.screen.fill(Qt::black);
  {
    QPainter p(&shot.screen);
    // Window geometry is in desktop coordinates, so the screen's corner is subtracted: on a screen
    // starting at x = 1920, a window at 2000 is drawn at 80. Later windows cover earlier ones, so
    // the panel ends up on top.
    p.drawImage(shot.view.topLeft() - screen.topLeft(), grabbed(view));
    p.drawImage(shot.menu.topLeft() - screen.topLeft(), grabbed(menu));
    p.drawImage(shot.panel.topLeft() - screen.topLeft(), grabbed(panel));
  }
  // These points stay in desktop coordinates, like the three rectangles.
  shot.menuEmpty = shot.menu.topLeft() + QPoint(px(10 * U(menu.screen())), menu.height() / 2);
  shot.panelEmpty = shot.panel.topLeft() + QPoint(panel.width() / 2, panel.height() - px(10 * panel.unit));
  panel.hide();
  menu.hide();
  view.hide();
  return shot;
}

// `error` must not be null and is written only on failure.
bool writeAll(const QString& folder, QString* error) {
  if (!QDir().mkpath(folder)) {
    *error = QStringLiteral("cannot create %1").arg(folder);
    return false;
  }
  const QDir dir(folder);
  // All five images are rendered before the first is saved. A failed save stops the loop and
  // leaves the files already written in place.
  const QList<QPair<QString, QImage>> images{{QStringLiteral("icons.png"), iconSheet()},
                                             {QStringLiteral("menu.png"), menuWindow().shown},
                                             {QStringLiteral("view.png"), pictureWindow()},
                                             {QStringLiteral("settings.png"), settingsPanel().shown},
                                             {QStringLiteral("shell.png"), shellLayout().screen}};
  for (const auto& [name, image] : images) {
    if (!image.save(dir.filePath(name))) {
      *error = QStringLiteral("cannot write %1").arg(dir.filePath(name));
      return false;
    }
  }
  return true;
}

}  // namespace zgallery
