/*
 * Draws boxed text, rectangles and lines at millimetre positions, converting them to device pixels
 * through the scaling. The constructor saves the painter's state before it sets font, pen and
 * brush, and the destructor restores it. Save and restore calls made in between must therefore
 * balance.
 */
#include "claims/GP17Painter.h"

namespace {
constexpr double BoxWidth = 4.0;
}

TGP17Painter::TGP17Painter(QPainter& canvas, const TPrinterScaling& scaling)
    : m_canvas(canvas), m_scaling(scaling), m_fontColor(canvas.pen().color()) {
  m_canvas.save();
  QFont font = m_canvas.font();
  font.setFamily(QStringLiteral("Arial"));
  font.setPointSize(10);
  m_canvas.setFont(font);
  m_canvas.setPen(QPen(m_fontColor));
  m_canvas.setBrush(Qt::NoBrush);
}

TGP17Painter::~TGP17Painter() { m_canvas.restore(); }

void TGP17Painter::WriteBoxes(const QString& text, double left, double top, double width, double height,
                              int boxes, double gap) {
  const QString value = GP17Text::Printable(text).toUpper().left(boxes);
  if (value.isEmpty() || boxes <= 0) return;
  const QFontMetrics metrics = GP17Text::Metrics(m_canvas);
  // The last box has no gap after it, so one is added before dividing: 14 boxes over 69 mm with a
  // gap of 1 give (69 + 1) / 14 = 5 mm a box.
  const double pitch = (width + gap) / boxes;
  const int y = Y(top) + (LengthY(height) - metrics.height() + 1) / 2;
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QString character(value[i]);
    if (character == u" ") continue;
    const int x = X(left + static_cast<double>(i) * pitch) + (LengthX(BoxWidth) - metrics.horizontalAdvance(character)) / 2;
    GP17Text::DrawAt(m_canvas, x, y, character);
  }
}

void TGP17Painter::Rectangle(double left, double top, double width, double height) {
  m_canvas.drawRect(X(left), Y(top), LengthX(width), LengthY(height));
}

void TGP17Painter::FillRectangle(double left, double top, double width, double height) {
  m_canvas.fillRect(X(left), Y(top), LengthX(width), LengthY(height), m_fontColor);
}

void TGP17Painter::Strike(double x, double y, double length) {
  const QPen previous = m_canvas.pen();
  QPen pen(m_fontColor);
  pen.setWidth(LengthY(0.75));
  // A flat cap ends the line at its length; a square one would add half the pen width at both
  // ends.
  pen.setCapStyle(Qt::FlatCap);
  m_canvas.setPen(pen);
  m_canvas.drawLine(X(x), Y(y), X(x) + LengthX(length), Y(y));
  m_canvas.setPen(previous);
}
