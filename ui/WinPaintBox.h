#pragma once
// A control that leaves all its painting to its owner's paint event (the dental
// chart, the chart's button area, the week view). With EraseBkGnd off and a paint
// event set, the background is never erased first, so the paint event alone covers
// the control and nothing flickers.

#include <QColor>
#include <QWidget>

#include <functional>

class QPainter;

class TWinPaintBox : public QWidget {
  Q_OBJECT
public:
  // Called with the control and a painter whose font is the control's font and whose
  // brush is the control's colour.
  using PaintEvent = std::function<void(TWinPaintBox* sender, QPainter& canvas)>;

  explicit TWinPaintBox(QWidget* parent = nullptr);

  bool EraseBkGnd() const { return m_eraseBkGnd; }
  void SetEraseBkGnd(bool erase);
  const PaintEvent& OnPaint() const { return m_onPaint; }
  void SetOnPaint(PaintEvent handler);
  // The colour the background is erased with; the window colour by default.
  QColor Color() const { return m_color; }
  void SetColor(const QColor& color);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void updateErasing();

  bool m_eraseBkGnd = true;
  PaintEvent m_onPaint;
  QColor m_color;
};

// The same control, holding child controls.
class TWinPaintContainer : public TWinPaintBox {
  Q_OBJECT
public:
  using TWinPaintBox::TWinPaintBox;
};
