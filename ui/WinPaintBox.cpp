/*
 * Leaves the drawing to the owner's handler and only decides whether Qt fills the background
 * first.
 */
#include "ui/WinPaintBox.h"

#include <QPainter>

TWinPaintBox::TWinPaintBox(QWidget* parent) : QWidget(parent), m_color(palette().color(QPalette::Base)) {
  resize(105, 105);
  SetColor(m_color);
  updateErasing();
}

void TWinPaintBox::SetEraseBkGnd(bool erase) {
  m_eraseBkGnd = erase;
  updateErasing();
}

void TWinPaintBox::SetOnPaint(PaintEvent handler) {
  m_onPaint = std::move(handler);
  updateErasing();
  update();
}

void TWinPaintBox::SetColor(const QColor& color) {
  m_color = color;
  QPalette p = palette();
  p.setColor(QPalette::Window, color);
  setPalette(p);
  update();
}

void TWinPaintBox::updateErasing() {
  // Without a handler nothing else would cover the control, so it is erased even when erasing is
  // off. WA_OpaquePaintEvent promises Qt that the handler paints every pixel.
  const bool erase = m_eraseBkGnd || !m_onPaint;
  setAttribute(Qt::WA_OpaquePaintEvent, !erase);
  setAutoFillBackground(erase);
}

void TWinPaintBox::paintEvent(QPaintEvent*) {
  if (!m_onPaint) return;
  QPainter canvas(this);
  canvas.setFont(font());
  canvas.setBrush(m_color);
  m_onPaint(this, canvas);
}
