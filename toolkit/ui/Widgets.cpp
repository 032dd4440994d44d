#include "toolkit/ui/Widgets.h"

#include "toolkit/core/Localize.h"
#include "toolkit/ui/IconButton.h"
#include "toolkit/ui/Style.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace ztool {

namespace {

QPen squarePen(const QColor& colour, double width) {
  return QPen(QBrush(colour), width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

}  // namespace

namespace {

// A message box's standard icon, `side` pixels, drawn at `dpr` device pixels
// a pixel: a coloured disc (a triangle for a warning) with a white mark.
QPixmap boxIcon(QMessageBox::Icon icon, int side, double dpr) {
  QPixmap pixmap(QSize(side, side) * dpr);
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  QColor colour = kLilac;
  QString mark = QStringLiteral("?");
  if (icon == QMessageBox::Information) {
    colour = QColor(37, 99, 235);
    mark = QStringLiteral("i");
  } else if (icon == QMessageBox::Warning) {
    colour = QColor(217, 119, 6);
    mark = QStringLiteral("!");
  } else if (icon == QMessageBox::Critical) {
    colour = kRed;
    mark = QStringLiteral("\u00d7");
  }
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  const QRectF area(1, 1, side - 2, side - 2);
  QRectF markArea = area;
  if (icon == QMessageBox::Warning) {
    QPainterPath triangle;
    triangle.moveTo(area.center().x(), area.top());
    triangle.lineTo(area.right(), area.bottom());
    triangle.lineTo(area.left(), area.bottom());
    triangle.closeSubpath();
    painter.drawPath(triangle);
    markArea.setTop(area.top() + area.height() * 0.25);
  } else {
    painter.drawEllipse(area);
  }
  QFont font = painter.font();
  font.setPixelSize(std::max(1, int(side * (icon == QMessageBox::Warning ? 0.55 : 0.7))));
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(markArea, Qt::AlignCenter, mark);
  return pixmap;
}

// Draws the standard icon of the message box it watches anew each time the
// box is shown, on the screen it is shown on.
class SharpIcon : public QObject {
 public:
  explicit SharpIcon(QMessageBox* box) : QObject(box) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show) return false;
    auto* box = static_cast<QMessageBox*>(watched);
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"));
    if (!label || box->icon() == QMessageBox::NoIcon) return false;
    const int side = box->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, box);
    label->setPixmap(boxIcon(box->icon(), side, box->devicePixelRatioF()));
    return false;
  }
};

}  // namespace

QString lightBoxStyle() {
  const QFont font = QApplication::font();
  const QString size = font.pointSizeF() > 0 ? QString::number(font.pointSizeF()) + QStringLiteral("pt")
                                             : QString::number(font.pixelSize()) + QStringLiteral("px");
  return QString::fromLatin1(kLightBoxStyle) + QStringLiteral("QWidget{font-size:%1;}").arg(size);
}

void prepareLightBox(QMessageBox* box) {
  if (!box) return;
  box->setTextFormat(Qt::PlainText);
  box->setStyleSheet(lightBoxStyle());
  // Wholly on its window's screen, in its middle: centred on its parent (the
  // menu window near a screen edge), it could reach past the edge with the
  // window manager's frame.
  centreOnScreen(box, box->parentWidget() ? box->parentWidget()->screen() : box->screen());
  // Once a box, however often it is prepared.
  if (box->property("ztoolSharpIcon").toBool()) return;
  box->setProperty("ztoolSharpIcon", true);
  box->installEventFilter(new SharpIcon(box));
}

QString plainTip(const QString& text) {
  return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap) : text;
}

bool askYesNo(QWidget* parent, const QString& title, const QString& text) {
  // On the heap, watched: should the parent go away while the box runs, it
  // takes the box with it and the answer is No.
  QPointer<QMessageBox> box =
      new QMessageBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent,
                      Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  box->setDefaultButton(QMessageBox::No);
  box->button(QMessageBox::Yes)->setText(L("Yes"));
  box->button(QMessageBox::No)->setText(L("No"));
  prepareLightBox(box);
  box->exec();
  if (!box) return false;
  const bool yes = box->clickedButton() == box->button(QMessageBox::Yes);
  delete box.data();
  return yes;
}

namespace {

// Centres `window` in `area` by its size once it has taken its show event
// (a dialog, a message box, sizes itself there), before it is mapped; then
// goes.
class ShowCentrer : public QObject {
 public:
  ShowCentrer(QWidget* window, const QRect& area) : QObject(window), area_(area) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show) return false;
    auto* window = static_cast<QWidget*>(watched);
    // The window's own handling first; the event is then taken here.
    window->removeEventFilter(this);
    QCoreApplication::sendEvent(window, event);
    const QSize size = window->size();
    // A window larger than the area keeps its top-left corner in it.
    window->move(std::max(area_.left(), area_.left() + (area_.width() - size.width()) / 2),
                 std::max(area_.top(), area_.top() + (area_.height() - size.height()) / 2));
    deleteLater();
    return true;
  }

 private:
  QRect area_;
};

}  // namespace

// The width, in letters, that centreOnScreen leaves a combo box of the window.
constexpr int kChooserBoxLetters = 24;

void centreOnScreen(QWidget* window, QScreen* screen) {
  if (!window || !screen) return;
  const QRect area = screen->availableGeometry();
  window->setScreen(screen);
  // A combo box sized by its longest entry (a file chooser's file-type list
  // names every pattern) would widen the window past a small or scaled
  // screen: such a box keeps a modest width, its list shows the entries.
  for (QComboBox* box : window->findChildren<QComboBox*>()) {
    if (box->sizeAdjustPolicy() == QComboBox::AdjustToMinimumContentsLengthWithIcon) continue;
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(kChooserBoxLetters);
  }
  window->ensurePolished();
  QSize size = window->testAttribute(Qt::WA_Resized) ? window->size() : window->sizeHint();
  window->resize(size.boundedTo(area.size()));
  window->move(area.topLeft());  // placed by the program, not by the dialog's parent
  window->installEventFilter(new ShowCentrer(window, area));
}

// ---- ComboBox ----

ComboBox::ComboBox(QWidget* parent) : QComboBox(parent) {
  // Not Qt::WheelFocus: a wheel turn over the box does not take the keys.
  setFocusPolicy(Qt::StrongFocus);
  // Sized for its widest item again whenever an item's text changes (Qt's
  // default measures once, at the first show), so that the current text
  // is always shown whole.
  setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // Its list drawn as item-view rows, which follow the style sheet's
  // selection colours and item padding, so that the current item is
  // highlighted (Qt's menu-like rows ignore them).
  setItemDelegate(new QStyledItemDelegate(this));
}

void ComboBox::paintEvent(QPaintEvent*) {
  // The box and its text as the style draws them, without the style's arrow
  // (a style sheet's border-drawn triangle comes out as a bar).
  QStylePainter painter(this);
  painter.setPen(palette().color(QPalette::Text));
  QStyleOptionComboBox option;
  initStyleOption(&option);
  const QRect area = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, this);
  option.subControls &= ~QStyle::SC_ComboBoxArrow;
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);

  const double device = 1.0 / std::max(devicePixelRatioF(), 1.0);
  const double half = std::max(double(arrowHalf), 3 * device);
  const double height = half + device;
  const QPointF middle = QRectF(area).center();
  const double top = middle.y() - height / 2;
  const QPointF corners[3] = {QPointF(middle.x() - half, top), QPointF(middle.x() + half, top),
                              QPointF(middle.x(), top + height)};
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.setBrush(arrowColour);
  painter.drawPolygon(corners, 3);
}

QSize ComboBox::sizeHint() const { return withDeviceFloor(QComboBox::sizeHint()); }

QSize ComboBox::minimumSizeHint() const { return withDeviceFloor(QComboBox::minimumSizeHint()); }

QSize ComboBox::withDeviceFloor(QSize hint) const {
  constexpr int kLeast = 14;  // QComboBox's least text height
  const double ratio = std::max(devicePixelRatioF(), 1.0);
  const int text = int(std::ceil(QFontMetricsF(font()).height()));
  const int floor = int(std::ceil(kLeast / ratio));
  const int extra = kLeast - std::max(text, floor);
  if (extra > 0 && hint.height() > extra) hint.rheight() -= extra;
  return hint;
}

void ComboBox::wheelEvent(QWheelEvent* event) { event->ignore(); }

void ComboBox::focusInEvent(QFocusEvent* event) {
  switch (event->reason()) {
    case Qt::MouseFocusReason:
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::PopupFocusReason:
    case Qt::ShortcutFocusReason:
      QComboBox::focusInEvent(event);
      if (!watching_) {
        qApp->installEventFilter(this);
        watching_ = true;
      }
      return;
    default:
      // The window's activation (or Qt passing the focus on) chose this box:
      // the keys stay with the window.
      QComboBox::focusInEvent(event);
      clearFocus();
  }
}

void ComboBox::focusOutEvent(QFocusEvent* event) {
  QComboBox::focusOutEvent(event);
  // A pick from the list takes the focus away for a moment and gives it back.
  if (watching_ && event->reason() != Qt::PopupFocusReason) {
    qApp->removeEventFilter(this);
    watching_ = false;
  }
}

bool ComboBox::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() && hasFocus()) {
    auto* pressed = static_cast<QWidget*>(watched);
    if (pressed != this && !isAncestorOf(pressed) && pressed->window() == window()) clearFocus();
  }
  return QComboBox::eventFilter(watched, event);
}

// ---- Cell ----

Cell::Cell(QWidget* parent) : QWidget(parent) {}

void Cell::paintEvent(QPaintEvent*) {
  const int W = width();
  const int H = height();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(squarePen(kLine, 1));
  if (!noRightLine) painter.drawLine(W - 1, 0, W - 1, H);
  if (!noBottomLine) painter.drawLine(0, H - 1, W, H - 1);
}

void Cell::resizeEvent(QResizeEvent*) {
  const int W = width();
  const int H = height();
  // 4 device pixels from the edges, in whole pixels of the widget: a scale
  // factor would otherwise move a corner widget down onto the row below it.
  const int inset = std::max(1, int(4 / devicePixelRatioF()));
  if (topRight) topRight->move(W - topRight->width() - inset, inset);
  if (bottomRight) bottomRight->move(W - bottomRight->width() - inset, H - bottomRight->height() - inset);
}

// ---- LightWindow ----

LightWindow::LightWindow() : QWidget(nullptr, kHelperWindowFlags) {
  setAttribute(Qt::WA_TranslucentBackground);
}

QVBoxLayout* LightWindow::frameLayout(const QString& title) {
  const double a = unit;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(px(20 * a), px(13 * a + 16 * a), px(20 * a), px(18 * a));
  layout->setSpacing(px(10 * a));
  auto* label = new QLabel(this);
  label->setTextFormat(Qt::PlainText);
  label->setText(title);
  label->setObjectName(QStringLiteral("title"));
  layout->addWidget(label);
  return layout;
}

void LightWindow::addClose(double u) {
  auto* button = new IconButton(Close, IconButton::Red, this);
  const int side = px(26 * u);
  button->side = side;
  button->setFixedSize(side, side);
  button->setToolTip(L("Close"));
  QObject::connect(button, &QAbstractButton::clicked, this, [this] { closeClicked(); });
  closeButton = button;
}

void LightWindow::finish() {
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  adjustSize();
  setFixedSize(sizeHint());
  placeClose();
  if (closeButton) closeButton->raise();
}

void LightWindow::clearAll() {
  deleteContent(this);
  closeButton = nullptr;
}

void LightWindow::placeClose() {
  if (!closeButton) return;
  const double a = unit;
  closeButton->move(px(width() - 21 * a - closeButton->width()), px(13 * a) - closeButton->height() / 2 + 1);
}

void LightWindow::closeClicked() { hide(); }

void LightWindow::resizeEvent(QResizeEvent*) { placeClose(); }

void LightWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintLightPanel(painter, size(), unit);
}

void LightWindow::mousePressEvent(QMouseEvent* event) {
  dragging = true;
  dragOffset = event->globalPosition().toPoint() - pos();
}

void LightWindow::mouseMoveEvent(QMouseEvent* event) {
  if (dragging) move(event->globalPosition().toPoint() - dragOffset);
}

void LightWindow::mouseReleaseEvent(QMouseEvent*) { dragging = false; }

// ---- CheckBadge ----

CheckBadge::CheckBadge(QWidget* parent) : QWidget(parent) {}

void CheckBadge::paintEvent(QPaintEvent*) {
  const QRectF r(1, 1, width() - 2, height() - 2);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  if (!checked) {
    painter.setPen(squarePen(QColor(255, 255, 255, 70), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(r);
    return;
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(22, 163, 74));
  painter.drawEllipse(r);
  auto at = [&](double fx, double fy) {
    return QPointF(r.left() + fx * r.width(), r.top() + fy * r.height());
  };
  QPainterPath check(at(0.27, 0.52));
  check.lineTo(at(0.44, 0.68));
  check.lineTo(at(0.74, 0.34));
  painter.setPen(
      QPen(QBrush(Qt::white), std::max(0.12 * r.width(), 1.5), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(check);
}

}  // namespace ztool
