#include "toolkit/ui/Widgets.h"

#include "toolkit/core/Localize.h"
#include "toolkit/ui/IconButton.h"
#include "toolkit/ui/Style.h"

#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ztool {

namespace {

QPen squarePen(const QColor& colour, double width) {
  return QPen(QBrush(colour), width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

}  // namespace

void prepareLightBox(QMessageBox* box) {
  if (!box) return;
  box->setTextFormat(Qt::PlainText);
  box->setStyleSheet(QString::fromLatin1(kLightBoxStyle));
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
  if (topRight) topRight->move(W - topRight->width() - 4, 4);
  if (bottomRight) bottomRight->move(W - bottomRight->width() - 4, H - bottomRight->height() - 4);
}

// ---- LightWindow ----

LightWindow::LightWindow() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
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
