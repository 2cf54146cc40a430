#pragma once
// The June 2013 form's drawing over a painter for one draw call: Arial 10 in the
// caller's colour and weight, positions in millimetres through the scaling, text one
// character per box. The caller's pen colour is the font colour. The painter's state
// is restored when this object ends.

#include "claims/GP17Intf.h"

#include <QColor>
#include <QPainter>

class TGP17Painter {
public:
  TGP17Painter(QPainter& canvas, const TPrinterScaling& scaling);
  ~TGP17Painter();
  TGP17Painter(const TGP17Painter&) = delete;
  TGP17Painter& operator=(const TGP17Painter&) = delete;

  QPainter& Canvas() { return m_canvas; }
  const TPrinterScaling& Scaling() const { return m_scaling; }
  QColor FontColor() const { return m_fontColor; }
  int X(double mm) const { return m_scaling.X(mm); }
  int Y(double mm) const { return m_scaling.Y(mm); }
  int LengthX(double mm) const { return m_scaling.LengthX(mm); }
  int LengthY(double mm) const { return m_scaling.LengthY(mm); }

  // The text, Printable and upper-cased, one character per box, at most `boxes` of
  // them, in a row of that many boxes at (left, top), width and height in millimetres
  // with the gap between boxes.
  void WriteBoxes(const QString& text, double left, double top, double width, double height, int boxes,
                  double gap);
  // The rectangle with the current pen and brush.
  void Rectangle(double left, double top, double width, double height);
  // The rectangle filled in the font colour, no outline.
  void FillRectangle(double left, double top, double width, double height);
  // A horizontal line from (x, y), pen width round(0.75 · ScaleY).
  void Strike(double x, double y, double length);

private:
  QPainter& m_canvas;
  TPrinterScaling m_scaling;
  QColor m_fontColor;
};
