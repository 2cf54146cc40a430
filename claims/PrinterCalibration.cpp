/*
 * Turns a user's measurements of a printed box into a printer's scaling, and stores it.
 * PrintCalibrationSheet draws a box of known pixel size, the user measures it in millimetres, and
 * ScalingOf divides pixels by millimetres. UpdateSettings writes the result under the printer's
 * key and to the practice record, then offers a test sheet drawn with it. Scales are pixels per
 * millimetre, and offsets are the pixel position of the paper's edge relative to the printable
 * area. The box size is worked out afresh from the printer on each use, so resolution and page
 * layout must match those of the measured sheet.
 */
#include "claims/PrinterCalibration.h"

#include "model/decl/TarvisIntf.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include "platform/SysUtils.h"
#include "platform/UserInteraction.h"
#include "ui/PrintJob.h"

#include <QPainter>
#include <QPrinter>

#include <cmath>

namespace {

const QString PrintersKey = QStringLiteral("Software\\Arvale\\GP17\\Printers");
// Read and Write pair these names by index with their own arrays, so all three must keep one
// order.
const char* const Names[] = {"OffsetX", "OffsetY", "ScaleX", "ScaleY"};

// Accepts surrounding spaces and "." decimals whatever the locale. "inf" and "nan" also parse,
// which is why ScalingOf tests for finite values.
double Measurement(const QString& text) {
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);
  if (!ok) throw EConvertError(Format(u"'%s' is not a valid floating point value", {text}));
  return value;
}

// QRect's second corner is inclusive, hence the - 1: x1 = 0 and x2 = 100 give right() 99 and
// width() 100.
QRect PixelRect(int x1, int y1, int x2, int y2) { return QRect(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1)); }

}  // namespace

namespace GP17Calibration {

QString PrinterKey(const QPrinter& printer) {
  if (printer.outputFormat() == QPrinter::PdfFormat) return QStringLiteral("PDF");
  QString name = printer.printerName();
  // A backslash separates registry keys, so a network printer's name would otherwise open a chain
  // of nested keys.
  name.replace(u'\\', u'/');
  return name.isEmpty() ? QStringLiteral("(default)") : name;
}

TPrinterScaling Read(const QString& printerKey) {
  TPrinterScaling scaling;
  TRegistry registry(KEY_READ);
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  // ScaleX marks a complete entry; a key without it falls through to the practice record.
  if (registry.OpenKeyReadOnly(PrintersKey + u'\\' + printerKey) && registry.ValueExists(QStringLiteral("ScaleX"))) {
    double* values[] = {&scaling.OffsetX, &scaling.OffsetY, &scaling.ScaleX, &scaling.ScaleY};
    for (int i = 0; i < 4; ++i) *values[i] = registry.ReadFloat(QString::fromLatin1(Names[i]));
    return scaling;
  }
  const auto mediator = Mediator();
  if (const auto prefs = mediator ? mediator->GetPracticePreferences() : nullptr)
    prefs->GetPrinterScaling(scaling.OffsetX, scaling.OffsetY, scaling.ScaleX, scaling.ScaleY);
  return scaling;
}

void Write(const QString& printerKey, const TPrinterScaling& scaling) {
  TRegistry registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  // A failure here throws before the practice record is touched.
  if (!registry.OpenKey(PrintersKey + u'\\' + printerKey, true))
    throw EArvaleError(Format(u"The calibration of %s could not be kept", {printerKey}));
  const double values[] = {scaling.OffsetX, scaling.OffsetY, scaling.ScaleX, scaling.ScaleY};
  for (int i = 0; i < 4; ++i) registry.WriteFloat(QString::fromLatin1(Names[i]), values[i]);
  const auto mediator = Mediator();
  const auto prefs = mediator ? mediator->GetPracticePreferences() : nullptr;
  if (!prefs) return;
  prefs->SetPrinterScaling(scaling.OffsetX, scaling.OffsetY, scaling.ScaleX, scaling.ScaleY);
  if (const auto server = DataServer()) server->Save(prefs, true);
}

}  // namespace GP17Calibration

TPrinterCalibration::TPrinterCalibration(QPrinter& printer) : m_printer(printer) {}

// Full-page mode would make the paint rectangle the whole sheet, so it is switched off first.
// Multiplying before dividing keeps the precision: 4800 pixels give 4320 - 1 = 4319.
int TPrinterCalibration::BoxWidth() const {
  m_printer.setFullPage(false);
  return m_printer.pageLayout().paintRectPixels(m_printer.resolution()).width() * 9 / 10 - 1;
}

int TPrinterCalibration::BoxHeight() const {
  m_printer.setFullPage(false);
  return m_printer.pageLayout().paintRectPixels(m_printer.resolution()).height() * 9 / 10 - 1;
}

// Reverses ScalingOf: with a box 4319 pixels wide, ScaleX 23.6 and OffsetX -118 give width "183.0"
// and left "5.0". Each axis is tested separately, so one may be filled while the other stays
// empty.
QStringList TPrinterCalibration::StoredMeasurements() const {
  const TPrinterScaling s = GP17Calibration::Read(GP17Calibration::PrinterKey(m_printer));
  QStringList texts(4);
  auto usable = [](double scale) { return std::isfinite(scale) && scale > 0; };
  if (usable(s.ScaleX)) {
    texts[0] = Format(u"%.1f", {BoxWidth() / s.ScaleX});
    texts[2] = Format(u"%.1f", {-s.OffsetX / s.ScaleX});
  }
  if (usable(s.ScaleY)) {
    texts[1] = Format(u"%.1f", {BoxHeight() / s.ScaleY});
    texts[3] = Format(u"%.1f", {-s.OffsetY / s.ScaleY});
  }
  return texts;
}

void TPrinterCalibration::PrintCalibrationSheet() {
  // Orientation must be set before the box is measured, because it swaps the page's width and
  // height.
  m_printer.setPageOrientation(QPageLayout::Portrait);
  m_printer.setFullPage(false);
  const int width = BoxWidth(), height = BoxHeight();
  RunPrintJob(m_printer, QStringLiteral("the calibration sheet"), [&](QPainter& painter) {
    // drawText takes the baseline, so the ascent at the printer's resolution is added to keep the
    // text's top near pixel 10.
    painter.drawText(QPoint(10, 10 + QFontMetrics(painter.font(), painter.device()).ascent()),
                     QStringLiteral("Top Left"));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(PixelRect(0, 0, width, height));
  });
}

TPrinterScaling TPrinterCalibration::ScalingOf(const QString& width, const QString& height, const QString& left,
                                               const QString& top) const {
  const double w = Measurement(width), h = Measurement(height), l = Measurement(left), t = Measurement(top);
  const bool valid = std::isfinite(w) && std::isfinite(h) && std::isfinite(l) && std::isfinite(t) && w > 0 &&
                     h > 0 && l >= 0 && t >= 0;
  if (!valid) throw EArvaleError(QString::fromLatin1(BadMeasurements));
  TPrinterScaling s;
  // A 4319-pixel box measured as 183 mm gives about 23.6 pixels per millimetre; a left distance of
  // 5 mm then gives an offset of about -118.
  s.ScaleX = BoxWidth() / w;
  s.ScaleY = BoxHeight() / h;
  s.OffsetX = -l * s.ScaleX;
  s.OffsetY = -t * s.ScaleY;
  if (!s.IsCalibrated()) throw EArvaleError(QString::fromLatin1(BadMeasurements));
  return s;
}

void TPrinterCalibration::UpdateSettings(const QString& width, const QString& height, const QString& left,
                                         const QString& top) {
  const TPrinterScaling s = ScalingOf(width, height, left, top);
  // Stored before the question is asked, so answering No still keeps the new calibration.
  GP17Calibration::Write(GP17Calibration::PrinterKey(m_printer), s);
  if (UserInteraction::messageBox(QStringLiteral("Print Test Sheet?"), QString(), MessageKind::Confirmation,
                                  MessageButton::Yes | MessageButton::No) == MessageButton::Yes)
    PrintTestSheet(s, Measurement(width), Measurement(height), Measurement(left), Measurement(top));
}

void TPrinterCalibration::PrintTestSheet(const TPrinterScaling& s, double width, double height, double left,
                                         double top) {
  m_printer.setFullPage(false);
  RunPrintJob(m_printer, QStringLiteral("the test sheet"), [&](QPainter& painter) {
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(PixelRect(s.X(left), s.Y(top), s.X(left + width), s.Y(top + height)));
    // 30 + 150 = 180 and 30 + 250 = 280 millimetres, matching the sizes in the caption.
    painter.drawRect(PixelRect(s.X(30), s.Y(30), s.X(180), s.Y(280)));
    GP17Text::DrawAt(painter, s.X(40), s.Y(40),
                     QStringLiteral("The inner box should be 30mm from the left and top, width 150mm and height 250mm"));
  });
}
