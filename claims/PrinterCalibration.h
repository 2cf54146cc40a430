#pragma once
// The calibration of the printers GP17 forms are printed on: where the device's
// origin and scale lie on the paper, measured by the user from a printed box.
//
// Each printer keeps its own four values under the machine's
// Software\Arvale\GP17\Printers\<printer> (FORMAT.md); a printer without its own
// entry uses the practice's one record in the practice preferences, which every
// calibration also updates.

#include "claims/GP17Intf.h"

#include <QString>

class QPainter;
class QPrinter;

namespace GP17Calibration {

// The name a printer's entry is kept under: the printer's name with "\" as "/", or
// "PDF" for output to a PDF file.
QString PrinterKey(const QPrinter& printer);
// The printer's entry, else the practice record (all 0 when neither exists).
TPrinterScaling Read(const QString& printerKey);
// Writes the printer's entry and the practice record (saved with notification).
void Write(const QString& printerKey, const TPrinterScaling& scaling);

}  // namespace GP17Calibration

// What the calibration dialog does, without its window.
class TPrinterCalibration {
public:
  static constexpr const char* BadMeasurements =
      "Measurements must be in millimetres: width and height above 0, distances 0 or more.";

  // The printer is the one the sheets are printed on; it may be changed between calls.
  explicit TPrinterCalibration(QPrinter& printer);

  // The calibration box in device pixels: nine tenths of the printable area, less one.
  int BoxWidth() const;
  int BoxHeight() const;
  // The four measurements of the printer's stored calibration ("%.1f"), in the order
  // width, height, left, top; empty where its scale is not above 0.
  QStringList StoredMeasurements() const;
  // Prints "Top Left" and the box (portrait), as one whole job.
  void PrintCalibrationSheet();
  // The scaling of the four measurements in millimetres. EConvertError for a text
  // that is not a number; EArvaleError BadMeasurements for a width or height not
  // above 0, a distance below 0 or anything not finite.
  TPrinterScaling ScalingOf(const QString& width, const QString& height, const QString& left,
                            const QString& top) const;
  // Works out and stores the scaling, then asks "Print Test Sheet?" and prints it on
  // Yes. Nothing is stored when the measurements are refused.
  void UpdateSettings(const QString& width, const QString& height, const QString& left, const QString& top);
  // The box measured, the inner box at 30 mm and its text, in the scaling.
  void PrintTestSheet(const TPrinterScaling& scaling, double width, double height, double left, double top);

  QPrinter& Printer() const { return m_printer; }

private:
  QPrinter& m_printer;
};
