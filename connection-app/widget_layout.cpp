/*
 * Scales a widget's font from layout sizes and makes wrapping plain-text labels.
 */
#include "widget_layout.h"

#include <QFont>

namespace orvelle::connection_app {

void SetFont(QWidget* widget, int layoutPoints, bool bold) {
  QFont font = widget->font();
  const double scale = layoutPoints / 13.0;
  // pointSizeF is -1 for a font set in pixels. With a 10-point font, layoutPoints 26 gives 20; a
  // second call would scale that again.
  if (font.pointSizeF() > 0)
    font.setPointSizeF(font.pointSizeF() * scale);
  else
    font.setPixelSize(static_cast<int>(font.pixelSize() * scale + 0.5));
  font.setBold(bold);
  widget->setFont(font);
}

QLabel* WrappingLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

}  // namespace orvelle::connection_app
