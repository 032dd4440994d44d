#pragma once
// Answers the modal message boxes a test provokes, as they appear, and
// records what each showed. Needs a running event loop (the box's own).

#include "toolkit/ui/Widgets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <functional>

namespace ztest {

// What a message box showed.
struct Seen {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString title;
  QString text;
  QStringList buttons;  // captions, sorted
  QString defaultButton;
  QString check;  // check-box text, empty without one
  QWidget* parent = nullptr;
  bool onTop = false;
  bool light = false;  // the light style sheet and plain text
};

// Answers each modal message box in order with the given actions; a box
// beyond the list is recorded and closed.
class Answerer {
 public:
  using Action = std::function<void(QMessageBox*)>;

  explicit Answerer(QList<Action> actions = {}) : actions_(std::move(actions)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start(10);
  }

  // Clicks `button`, ticking the box's check box first when `tick`.
  static Action click(QMessageBox::StandardButton button, bool tick = false) {
    return [button, tick](QMessageBox* box) {
      if (tick && box->checkBox()) box->checkBox()->setChecked(true);
      // A box without the expected button is closed unanswered; the test then
      // fails on what it recorded instead of crashing here.
      if (QAbstractButton* b = box->button(button))
        b->click();
      else
        box->done(0);
    };
  }

  QList<Seen> seen;

 private:
  void poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || box == last_) return;
    last_ = box;
    Seen s;
    s.icon = box->icon();
    s.title = box->windowTitle();
    s.text = box->text();
    for (QAbstractButton* b : box->buttons()) s.buttons.append(b->text());
    s.buttons.sort();
    s.defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
    s.check = box->checkBox() ? box->checkBox()->text() : QString();
    s.parent = box->parentWidget();
    s.onTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    s.light = box->styleSheet() == ztool::lightBoxStyle() && box->textFormat() == Qt::PlainText;
    seen.append(s);
    if (actions_.isEmpty()) {
      box->done(0);
      return;
    }
    actions_.takeFirst()(box);
  }

  QList<Action> actions_;
  QTimer timer_;
  QPointer<QMessageBox> last_;
};

}  // namespace ztest
