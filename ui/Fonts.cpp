#include "ui/Fonts.h"

#include <QFontMetrics>

namespace {

struct FamilyMapping {
  const char* windowsFamily;
  const char* installedFamily;
};

// Metric-compatible stand-ins where one exists (Liberation for the core fonts),
// otherwise the closest DejaVu face.
constexpr FamilyMapping kFamilies[] = {
    {"MS Sans Serif", "DejaVu Sans"},
    {"Microsoft Sans Serif", "DejaVu Sans"},
    {"Tahoma", "DejaVu Sans"},
    {"Verdana", "DejaVu Sans"},
    {"Arial", "Liberation Sans"},
    {"Times New Roman", "Liberation Serif"},
    {"Courier New", "Liberation Mono"},
    {"Fixedsys", "DejaVu Sans Mono"},
};

}  // namespace

QString MappedFontFamily(const QString& windowsFamily) {
  for (const auto& m : kFamilies)
    if (windowsFamily.compare(QLatin1String(m.windowsFamily), Qt::CaseInsensitive) == 0)
      return QString::fromLatin1(m.installedFamily);
  return windowsFamily;
}

QFont FontWithCellHeight(const QString& windowsFamily, int cellHeight, bool bold) {
  QFont font(MappedFontFamily(windowsFamily));
  font.setBold(bold);
  // The cell height grows with the pixel size but not strictly in step (hinting),
  // so look for the largest size that still fits.
  int lo = 1, hi = qMax(1, cellHeight);
  font.setPixelSize(lo);
  while (lo < hi) {
    const int mid = (lo + hi + 1) / 2;
    font.setPixelSize(mid);
    if (QFontMetrics(font).height() <= cellHeight)
      lo = mid;
    else
      hi = mid - 1;
  }
  font.setPixelSize(lo);
  return font;
}
