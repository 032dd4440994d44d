/*
 * Shows the program's choices as a small form in a painted panel and reports the user's picks
 * through callbacks. The setters write outside state into the same controls with signals blocked,
 * so they trigger no callback. All sizes derive from the factor given to restyle, which keeps it
 * in unit; relocalize and setMoveOption run restyle again with it, because the panel's fixed size
 * does not follow its content. Each resize places the close button anew and, on X11, updates the
 * window's shape.
 */
#include "toolkit/ui/SettingsPanel.h"

#include "toolkit/core/Localize.h"
#include "toolkit/ui/Style.h"
#include "toolkit/ui/X11Desktop.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace ztool {

namespace {

// The numbered places are pixel lengths that restyle fills in; %8 serves both sides of the arrow,
// so a new length must keep the numbering in step with the argument list there.
constexpr char kStyle[] =
    "QWidget{color:#111;font-family:'Segoe UI';font-size:%1px;}"
    "QLabel#title{font-weight:bold;font-size:%2px;}"
    "QComboBox{background:#fff;border:1px solid #9a9a9a;border-radius:%3px;padding:%4px %5px;min-width:%6px;}"
    "QComboBox:hover{border:1px solid rgb(168,85,247);}"
    "QComboBox::drop-down{border:none;width:%7px;}"
    "QComboBox::down-arrow{width:0;height:0;border-left:%8px solid transparent;"
    "border-right:%8px solid transparent;border-top:%9px solid #222;}"
    "QComboBox QAbstractItemView{background:#fff;color:#111;border:1px solid #9a9a9a;outline:0;"
    "selection-background-color:rgb(168,85,247);selection-color:#fff;}";

// "1: Maker Model, 1920x1080": the 1-based position, manufacturer and model
// (the system name when both are empty) and the size of the geometry.
QString monitorText(int position, const QScreen* screen) {
  // Trimming covers a missing half: an empty manufacturer with model "M1" gives "M1", and two
  // empty strings give an empty name.
  QString name = QString(screen->manufacturer() + QLatin1Char(' ') + screen->model()).trimmed();
  if (name.isEmpty()) name = screen->name();
  const QRect g = screen->geometry();
  // One arg call with all strings replaces the places in a single pass, so a percent sign with a
  // digit in a monitor's name is not taken for a place.
  return QStringLiteral("%1: %2, %3x%4")
      .arg(QString::number(position), name, QString::number(g.width()), QString::number(g.height()));
}

// Selects `index` in `box` with the box's signals blocked.
void selectQuietly(QComboBox* box, int index) {
  // The earlier state is put back instead of false, so a caller that has already blocked the box
  // keeps it blocked.
  const bool wasBlocked = box->blockSignals(true);
  box->setCurrentIndex(index);
  box->blockSignals(wasBlocked);
}

// Null when the field has no label in the form or the label is not a QLabel; callers test for it.
QLabel* labelOf(QFormLayout* form, QWidget* field) {
  return qobject_cast<QLabel*>(form->labelForField(field));
}

}  // namespace

SettingsPanel::SettingsPanel() : QWidget(nullptr, kHelperWindowFlags) {
  setAttribute(Qt::WA_TranslucentBackground);

  box = new QVBoxLayout(this);
  title = new QLabel(L("Settings"), this);
  title->setObjectName(QStringLiteral("title"));
  box->addWidget(title);

  form = new QFormLayout;
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  box->addLayout(form);

  monitorBox = new ComboBox(this);
  const QList<QScreen*> screens = QGuiApplication::screens();
  // The item index is the position in the screen list as read here, and onMonitor receives that
  // index; only the shown text counts from 1.
  for (int i = 0; i < screens.size(); ++i) monitorBox->addItem(monitorText(i + 1, screens.at(i)));

  sizeBox = new ComboBox(this);
  sizeBox->addItems({L("Small"), L("Medium"), L("Large")});
  // The starting indexes are set before the signals are connected below, so they reach no
  // callback.
  sizeBox->setCurrentIndex(g_level);

  languageBox = new ComboBox(this);
  languageBox->addItems({QStringLiteral("Deutsch"), QStringLiteral("English"), QStringLiteral("Français")});
  languageBox->setCurrentIndex(0);

  moveBox = new QCheckBox(L("Offer to move into Zorvane"), this);

  form->addRow(L("Monitor:"), monitorBox);
  form->addRow(L("Menu size:"), sizeBox);
  form->addRow(L("Language:"), languageBox);
  form->addRow(QString(), moveBox);
  // Row 3 is the check box, here and in setMoveOption; a row inserted above it changes both
  // numbers.
  form->setRowVisible(3, false);

  // Not part of any layout, so placeClose has to position it.
  closeButton = new IconButton(Close, IconButton::Red, this);
  closeButton->setToolTip(L("Close"));

  // currentIndexChanged: re-picking the current item calls nothing.
  QObject::connect(monitorBox, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (onMonitor) onMonitor(index);
  });
  QObject::connect(sizeBox, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (onLevel) onLevel(index);
  });
  QObject::connect(languageBox, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (onLanguage) onLanguage(index);
  });
  QObject::connect(moveBox, &QCheckBox::toggled, this, [this](bool on) {
    if (onMoveOption) onMoveOption(on);
  });
  QObject::connect(closeButton, &QAbstractButton::clicked, this, [this] { hide(); });
}

SettingsPanel::~SettingsPanel() = default;

void SettingsPanel::setMonitor(int index) { selectQuietly(monitorBox, index); }

void SettingsPanel::setLevel(int level) { selectQuietly(sizeBox, level); }

// Keeps the index within the three entries: -1 selects the first and 5 the last.
void SettingsPanel::setLanguage(int language) { selectQuietly(languageBox, std::clamp(language, 0, 2)); }

void SettingsPanel::setLanguageEnabled(bool enabled) { languageBox->setEnabled(enabled); }

void SettingsPanel::setMoveOption(bool visible, bool checked) {
  const bool wasBlocked = moveBox->blockSignals(true);
  moveBox->setChecked(checked);
  moveBox->blockSignals(wasBlocked);
  form->setRowVisible(3, visible);
  // Showing or hiding the row changes the height needed, and only restyle computes the fixed size
  // again.
  if (isVisible() || visible) restyle(unit);
}

void SettingsPanel::relocalize() {
  title->setText(L("Settings"));
  // Changing the texts in place keeps the current index, whereas refilling the box would lose it.
  // Language names stay in their own language and need no change.
  sizeBox->setItemText(0, L("Small"));
  sizeBox->setItemText(1, L("Medium"));
  sizeBox->setItemText(2, L("Large"));
  if (QLabel* label = labelOf(form, monitorBox)) label->setText(L("Monitor:"));
  if (QLabel* label = labelOf(form, sizeBox)) label->setText(L("Menu size:"));
  if (QLabel* label = labelOf(form, languageBox)) label->setText(L("Language:"));
  closeButton->setToolTip(L("Close"));
  moveBox->setText(L("Offer to move into Zorvane"));
  restyle(unit);
}

void SettingsPanel::restyle(double u) {
  unit = u;
  // The arrow's half width is at least 3: a px result of 2 becomes 3, with a height of 4.
  const int arrow = std::max(px(5 * u), 3);
  setStyleSheet(QString::fromLatin1(kStyle).arg(
      QString::number(px(15 * u)), QString::number(px(17 * u)), QString::number(px(6 * u)),
      QString::number(px(3 * u)), QString::number(px(8 * u)), QString::number(px(150 * u)),
      QString::number(px(22 * u)), QString::number(arrow), QString::number(arrow + 1)));

  for (ComboBox* combo : {monitorBox, sizeBox, languageBox}) {
    combo->arrowHalf = px(5 * u);  // at least 3 device pixels, as the box draws it
    combo->arrowColour = QColor(0x22, 0x22, 0x22);
  }

  const int side = px(26 * u);
  closeButton->side = side;
  // The size must be set before placeClose, which computes the position from it.
  closeButton->setFixedSize(side, side);

  // The top margin is the 13u above the panel's edge, where the close button protrudes, plus 16u
  // inside it.
  box->setContentsMargins(px(20 * u), px(13 * u + 16 * u), px(20 * u), px(18 * u));
  box->setSpacing(px(12 * u));
  form->setHorizontalSpacing(px(10 * u));
  form->setVerticalSpacing(px(8 * u));

  // The last call left minimum and maximum at the old size. Clearing the minimum lets adjustSize
  // shrink the panel, and setFixedSize then replaces both limits.
  setMinimumSize(0, 0);
  adjustSize();
  setFixedSize(sizeHint());
  // An unchanged size brings no resize event, yet the button's own size may have changed.
  placeClose();
  update();
}

void SettingsPanel::placeClose() {
  const double u = unit;
  const double W = width();
  // With u 1, a width of 300 and a button of 26, x is 253: the button ends 18 inside the panel's
  // edge, which lies 3 inside the window. Vertically its centre is on the panel's top edge, moved
  // by closeOffset.
  const int x = px(W - 3 * u - 18 * u - closeButton->width());
  const int y = px(13 * u) - closeButton->height() / 2 + closeOffset;
  closeButton->move(x, y);
}

void SettingsPanel::resizeEvent(QResizeEvent*) {
  // Comes before the shape, which includes the button's geometry.
  placeClose();
  if (!x11::available()) return;
  // The painted panel with its outer frame line, and the round close button
  // on its top edge: where no compositing manager runs, the rest would be
  // drawn black.
  const double u = unit;
  // The radius grows by the same amount as the rectangle, so the outer corners stay concentric:
  // with u 1, a radius of 14 becomes 15.5.
  const double line = 1.5 * u;
  x11::shapeWithoutCompositing(
      this, roundedRegion(
                QRectF(3 * u, 13 * u, width() - 6 * u, height() - 16 * u).adjusted(-line, -line, line, line),
                14 * u + line) +
                QRegion(closeButton->geometry(), QRegion::Ellipse));
}

void SettingsPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintLightPanel(painter, size(), unit);
}

}  // namespace ztool
