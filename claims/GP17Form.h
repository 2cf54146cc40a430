#pragma once
// The GP17 window (caption "GP17", opened maximised), its print dialog ("Print GP17")
// and the printer calibration dialog ("Calculate Printer Settings"). What they do is in
// TGP17Preview and TPrinterCalibration; these only show it.

#include "claims/GP17.h"

#include <QDialog>

#include <memory>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QToolButton;
class TPrinterCalibration;

class TGP17Form : public QDialog {
public:
  explicit TGP17Form(QWidget* owner = nullptr);
  ~TGP17Form() override;

  void SetPatientAndCourse(const std::shared_ptr<IDentalPatient>& patient,
                           const std::shared_ptr<ITreatmentCourse>& course);
  TGP17Preview& Preview() { return m_preview; }

  QToolButton* PrintButton() const { return m_print; }
  QToolButton* CalibrateButton() const { return m_calibrate; }
  QRadioButton* Gp17Btn() const { return m_gp17; }
  QRadioButton* Gp17PrBtn() const { return m_gp17PR; }
  QScrollArea* ScrollBox() const { return m_scroll; }
  QWidget* PaintBox() const { return m_paintBox; }

  void PrintButtonClick();
  void ToolButton2Click();
  void Gp17BtnClick();

private:
  TGP17Preview m_preview;
  QToolButton* m_print = nullptr;
  QToolButton* m_calibrate = nullptr;
  QRadioButton* m_gp17 = nullptr;
  QRadioButton* m_gp17PR = nullptr;
  QScrollArea* m_scroll = nullptr;
  QWidget* m_paintBox = nullptr;
};

// The parts of the form to print, and the printer's set-up.
class TGP17PrintForm : public QDialog {
public:
  TGP17PrintForm(QPrinter& printer, QWidget* owner = nullptr);
  // The parts of the choice made (empty when none).
  TGP17PrintOptions Parts() const;
  QRadioButton* Choice(int index) const;
  QPushButton* OkButton() const { return m_ok; }
  // "&Printer Setup...": the printer's dialog; after OK its paper source is kept as
  // "GP17Bin".
  void PrinterSetupClick();

private:
  QPrinter& m_printer;
  QButtonGroup* m_choices = nullptr;
  QPushButton* m_ok = nullptr;
};

class TPrinterCalibrationForm : public QDialog {
public:
  TPrinterCalibrationForm(QPrinter& printer, QWidget* owner = nullptr);
  ~TPrinterCalibrationForm() override;
  QLineEdit* WidthEdit() const { return m_edits[0]; }
  QLineEdit* HeightEdit() const { return m_edits[1]; }
  QLineEdit* LeftEdit() const { return m_edits[2]; }
  QLineEdit* TopEdit() const { return m_edits[3]; }
  QLabel* PrinterLabel() const { return m_printerLabel; }
  QPushButton* UpdateButton() const { return m_update; }
  // "Print Calibration Sheet...": the print dialog (which may choose another printer),
  // then the sheet.
  void Button1Click();
  // "Update Settings": stores the calibration and closes with OK; a refused value is
  // shown and the dialog stays open.
  void Button2Click();

private:
  void ShowPrinter();
  QPrinter& m_printer;
  std::unique_ptr<TPrinterCalibration> m_calibration;
  QLineEdit* m_edits[4] = {};
  QLabel* m_printerLabel = nullptr;
  QPushButton* m_update = nullptr;
};

// Registers the patient window's "GP17" opener: the window over the patient and the
// current course, shown modally.
void RegisterGP17Opener();
