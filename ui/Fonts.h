#pragma once
// The fonts that windows name by their Windows family ("MS Sans Serif", "Times New
// Roman", "Arial") map onto families that scripts/install-deps installs, and sizes
// given as a cell height in pixels are matched against the measured metrics of the
// installed font, so that layouts follow the font actually drawn.

#include <QFont>
#include <QString>

// The installed family that stands in for a Windows font family; names without a
// stand-in are passed through unchanged.
QString MappedFontFamily(const QString& windowsFamily);

// A font of the mapped family whose cell height (ascent + descent) is the largest
// that does not exceed `cellHeight` pixels (at least a 1-pixel font).
QFont FontWithCellHeight(const QString& windowsFamily, int cellHeight, bool bold = false);
