#pragma once
// The converter menu's progress bar: a faint rounded track with the done part
// in the accent colour. GUI thread only.

#include <QWidget>

namespace zwebm::app {

class ProgressBar : public QWidget {
 public:
  explicit ProgressBar(QWidget* parent = nullptr);

  // The done part, 0..1; values outside (NaN included) are painted as the
  // nearest bound. The owner sets it and calls update().
  double fraction = 0;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace zwebm::app
