/*
 * Turns millimetre positions into whole device pixels, reduces text to the characters the form's
 * boxes take, and draws it one character at a time. The scaling methods all round through
 * GP17Round, and PrintableLines passes each line through Printable. DrawAt measures with the
 * painter's current font, so set the font before calling it.
 */
#include "claims/GP17Intf.h"

#include <QPainter>

#include <cmath>

// nearbyint follows the current rounding mode, by default half to even: 2.5 gives 2, 3.5 gives 4.
int GP17Round(double value) { return static_cast<int>(std::nearbyint(value)); }

int TPrinterScaling::X(double mm) const { return GP17Round(mm * ScaleX + OffsetX); }
int TPrinterScaling::Y(double mm) const { return GP17Round(mm * ScaleY + OffsetY); }
int TPrinterScaling::LengthX(double mm) const { return GP17Round(mm * ScaleX); }
int TPrinterScaling::LengthY(double mm) const { return GP17Round(mm * ScaleY); }

bool TPrinterScaling::IsCalibrated() const {
  return std::isfinite(ScaleX) && std::isfinite(ScaleY) && ScaleX > 0 && ScaleY > 0 &&
         std::isfinite(OffsetX) && std::isfinite(OffsetY);
}

namespace GP17Text {

namespace {
bool InRepertoire(char16_t c) { return (c >= 32 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122); }
}  // namespace

QString Printable(QStringView text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text)
    if (InRepertoire(c.unicode())) out.append(c);
  return out;
}

QStringList PrintableLines(QStringView text) {
  QStringList lines;
  qsizetype start = 0;
  for (qsizetype i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != u'\r' && text[i] != u'\n') continue;
    // A final line break adds no empty line ("A\r\n" gives one line), yet an empty text still
    // gives one empty line.
    if (i == text.size() && start == i && !lines.isEmpty()) break;
    lines.append(Printable(text.mid(start, i - start)));
    if (i + 1 < text.size() && text[i] == u'\r' && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  return lines;
}

QFontMetrics Metrics(const QPainter& painter) { return QFontMetrics(painter.font(), painter.device()); }

void DrawAt(QPainter& painter, int x, int y, const QString& text) {
  const QFontMetrics metrics = Metrics(painter);
  const int baseline = y + metrics.ascent();
  for (QChar c : text) {
    const QString character(c);
    painter.drawText(QPoint(x, baseline), character);
    x += metrics.horizontalAdvance(character);
  }
}

}  // namespace GP17Text
