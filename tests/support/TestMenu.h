#pragma once
// A menu window for tests: the toolkit's chrome around an empty block of
// w x h units, counting its builds.

#include "toolkit/ui/MenuWindow.h"
#include "toolkit/ui/Style.h"

#include <QCoreApplication>
#include <QPointer>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace ztest {

class TestMenu : public ztool::MenuWindow {
 public:
  double w = 200, h = 100;  // content size in units
  int builds = 0;
  QPointer<QWidget> content;

  void build() override {
    ++builds;
    const double u = ztool::U(screen());
    QVBoxLayout* layout = buildChrome(u);
    content = new QWidget(this);
    content->setFixedSize(ztool::px(w * u), ztool::px(h * u));
    layout->addWidget(content);
    finishBuild();
  }
  QString title() const override { return QStringLiteral("Menu"); }

  // Sends a vertical wheel turn of `delta` (120 a notch) to the window.
  void wheel(int delta) {
    QWheelEvent e(QPointF(5, 5), mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(this, &e);
  }
};

}  // namespace ztest
