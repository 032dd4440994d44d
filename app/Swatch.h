#pragma once
// A backdrop swatch of the converter menu: a small checkable button showing
// one backdrop, ringed in the accent colour while checked. GUI thread only.

#include "app/Backdrop.h"

#include <QAbstractButton>

namespace zwebm::app {

class Swatch : public QAbstractButton {
 public:
  explicit Swatch(QWidget* parent = nullptr);

  // The backdrop this button shows and selects.
  Bg bg = Bg::Checkerboard;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace zwebm::app
