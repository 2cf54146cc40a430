#pragma once
// What the two GP17 paper-form layouts share: the form variants, the parts of the
// form, the millimetre-to-device mapping, the layout interface, and the one routine
// that writes a text onto the form one character at a time.

#include "store/TypInfo.h"

#include <QFont>
#include <QFontMetrics>
#include <QString>
#include <QStringList>

#include <memory>

class IDentalPatient;
class ITreatmentCourse;
class QPainter;
class TDentist;

// gp17_1: the form for paper submissions; gp17PR: the variant printed for EDI.
ARVALE_ENUM(TGP17Type, gp17_1, gp17PR)
ARVALE_SET(TGP17Types, TGP17Type)
// The part of the form an item belongs to; poNull items show only on screen.
ARVALE_ENUM(TGP17PrintOption, poNull, poPersonal, poStamp, poTreatment)
ARVALE_SET(TGP17PrintOptions, TGP17PrintOption)

// Every part: what the preview draws.
inline constexpr TGP17PrintOptions GP17AllParts{poNull, poPersonal, poStamp, poTreatment};

// Millimetres from the top-left corner of the sheet to device pixels:
// pixel = round(mm · Scale + Offset), a length round(mm · Scale); round is to the
// nearest integer, halves to the even neighbour.
struct TPrinterScaling {
  double OffsetX = 0;
  double OffsetY = 0;
  double ScaleX = 0;
  double ScaleY = 0;

  int X(double mm) const;
  int Y(double mm) const;
  int LengthX(double mm) const;
  int LengthY(double mm) const;
  // Both scales finite and above 0: a calibration that can be printed with.
  bool IsCalibrated() const;
  friend bool operator==(const TPrinterScaling&, const TPrinterScaling&) = default;
};

// Round half to even, as every position and length of the form is rounded.
int GP17Round(double value);

class IGP17Layout {
public:
  virtual ~IGP17Layout() = default;
  // Fills every item once; the course and the dentist may be absent. The course total
  // is in pounds.
  virtual void SetData(const std::shared_ptr<IDentalPatient>& patient,
                       const std::shared_ptr<ITreatmentCourse>& course, const TDentist* dentist,
                       double courseTotal) = 0;
  // Every item's outline with a hatch whose origin is the given device pixel.
  virtual void DrawDebug(QPainter& canvas, const TPrinterScaling& scaling, int brushOriginX,
                         int brushOriginY) = 0;
  // The items of the variant and the parts.
  virtual void Draw(QPainter& canvas, TGP17Type type, TGP17PrintOptions parts,
                    const TPrinterScaling& scaling) = 0;
  // What the last SetData left blank or dropped because it does not fit the form's
  // boxes, one line each ("TotalPounds 12345", "Other treatments: 2 rows").
  virtual QStringList Overflows() const = 0;
};

// Writing onto the form. The text height is the font's height; a character's point
// is its top-left corner; metrics are those of the painter's device.
namespace GP17Text {

// The characters the boxes take: codes 32-57, 65-90 and 97-122; any other character
// is dropped (the rest of the text is kept).
QString Printable(QStringView text);
// The text's lines (CR LF, CR or LF ends a line), each made Printable.
QStringList PrintableLines(QStringView text);
// The metrics of the painter's font on its device.
QFontMetrics Metrics(const QPainter& painter);
// Draws the text with its top-left corner at the device pixel, one character at a
// time, each after the advance of the one before.
void DrawAt(QPainter& painter, int x, int y, const QString& text);

}  // namespace GP17Text
