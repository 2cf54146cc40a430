#pragma once
// The GP17 window's behaviour, without its widgets: the layout generation chosen by the
// course date, the preview over the form's picture, the GP17-1 or GP17PR variant, the
// text settings, and printing on a temporary printer that must be calibrated, with a
// warning first when details do not fit the form.

#include "claims/GP17Intf.h"

#include <QImage>
#include <QString>

#include <functional>
#include <memory>

class IDentalPatient;
class ITreatmentCourse;
class QPainter;
class QPrinter;

// The text settings of the machine's Software\Arvale\GP17: "FontName", "FontSize" (a
// string holding an integer 1-100; anything else leaves 12), "FontBold".
struct TGP17TextSettings {
  QString FontName = QStringLiteral("Arial");
  int FontSize = 12;
  bool FontBold = false;
  static TGP17TextSettings Read();
  QFont Font() const;
};

// "GP17PR" under the machine's Software\Arvale\GP17: whether the GP17PR is the default.
bool LoadDefaultGP17Type();
void SaveDefaultGP17Type(bool gp17PR);
// "GP17Bin" under the user's Software\Arvale\Preferences (default 0).
int ReadGP17Bin();
void WriteGP17Bin(int bin);

// The preview scalings of the two form pictures.
inline constexpr TPrinterScaling OlderPreviewScaling{13.0, -2.0, 3.78, 3.8};
inline constexpr TPrinterScaling June2013PreviewScaling{-4.74, -4.0, 3.76, 3.78};
// The form pictures (compiled in): 816 x 1123 and 782 x 1114 pixels.
QImage GP17FormPicture(bool june2013);

class TGP17Preview {
public:
  static constexpr const char* Caption = "GP17";
  static constexpr const char* DoesNotFit = "Some details do not fit on the GP17 and will not be printed:";

  // What the window asks of its dialogs and the printer; tests replace them.
  struct THooks {
    // A new printer for one print (the program's: a QPrinter of high resolution).
    std::function<std::shared_ptr<QPrinter>()> MakePrinter;
    // The print dialog over the printer: the parts chosen, empty when cancelled.
    std::function<TGP17PrintOptions(QPrinter& printer)> ChooseParts;
    // The calibration dialog over the printer: true when it ended with OK.
    std::function<bool(QPrinter& printer)> Calibrate;
  };

  // Debug: the outlines of every item instead of the data (Shift and Ctrl held when
  // the window was made).
  explicit TGP17Preview(bool debug = false);
  THooks& Hooks() { return m_hooks; }

  // Nothing when both are the ones held; otherwise the picture, the layout and its
  // data are made again. The dentist's ID must name a dentist: "No staff member with
  // ID %d", or EInvalidCast for another member.
  void SetPatientAndCourse(const std::shared_ptr<IDentalPatient>& patient,
                           const std::shared_ptr<ITreatmentCourse>& course);
  // The course is dated before 1 June 2013.
  bool OlderForm() const { return m_older; }
  const QImage& Picture() const { return m_picture; }
  const std::shared_ptr<IGP17Layout>& Layout() const { return m_layout; }
  int Rebuilds() const { return m_rebuilds; }
  const TGP17TextSettings& TextSettings() const { return m_text; }

  bool GetGP17PR() const { return m_gp17PR; }
  // Chooses the variant and keeps it as the machine's default.
  void SetGP17PR(bool value);
  TGP17Type Type() const { return m_gp17PR ? gp17PR : gp17_1; }

  // The picture, then the data in red (or the outlines), scrolled by the offsets; an
  // error is logged to the debug log and swallowed.
  void Paint(QPainter& painter, int scrollX, int scrollY);
  // The whole print: the warning of what does not fit, the print dialog on a
  // temporary printer (its paper source "GP17Bin"), the calibration of the printer
  // chosen, then the job "GP17". False when nothing was printed.
  bool Print();

private:
  THooks m_hooks;
  bool m_debug;
  TGP17TextSettings m_text;
  bool m_gp17PR = false;
  std::shared_ptr<IDentalPatient> m_patient;
  std::shared_ptr<ITreatmentCourse> m_course;
  bool m_held = false;
  bool m_older = false;
  QImage m_picture;
  std::shared_ptr<IGP17Layout> m_layout;
  int m_rebuilds = 0;
};
