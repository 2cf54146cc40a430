#pragma once
// Colours as the stored records hold them: Windows colour values. 0x00BBGGRR is a
// plain colour; the top byte 0x02 marks a palette-relative colour with the same
// RGB bytes; 0x80000000 plus an index names a system colour (window, button face,
// highlight ...), which is shown with the matching colour of the application's
// palette. A value is shown through ColorToQColor; only a colour the user picks is
// turned back into a value (QColorToColor), so a stored value that was merely shown
// keeps its flags.

#include <QColor>

#include <cstdint>

QColor ColorToQColor(uint32_t color);
// The plain value 0x00BBGGRR of the colour.
uint32_t QColorToColor(const QColor& color);
