#pragma once
// Whether a closed combo box shows a text whole: the text's width in the
// box's font against the box's text field as its style lays it out (padding,
// border and drop-down button taken off). Header only, Qt Widgets.

#include <QComboBox>
#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionComboBox>

namespace ztest {

// True when `text` fits the text field of `box` at the box's present size;
// `why` (optional) gets both widths.
inline bool comboShowsWhole(const QComboBox* box, const QString& text, QString* why = nullptr) {
  QStyleOptionComboBox option;
  option.initFrom(box);
  option.editable = box->isEditable();
  option.frame = true;
  option.currentText = text;
  option.subControls = QStyle::SC_All;
  const QRect field =
      box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
  const int needed = QFontMetrics(box->font()).horizontalAdvance(text);
  if (why)
    *why = QStringLiteral("\"%1\" needs %2 px, the field of the %3 px box has %4")
               .arg(text)
               .arg(needed)
               .arg(box->width())
               .arg(field.width());
  return needed <= field.width();
}

}  // namespace ztest
