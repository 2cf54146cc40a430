#pragma once
// "Estimate" and "Invoice": a course of treatment as an HTML page filled from the
// practice's template ("Templates/Estimates/EstimateB.htm" or
// "Templates/Invoices/Invoice.htm" in the base folder, found without regard to case),
// and printed on the current printer. A template is two format strings split at its
// first "|": the page, then one row (patient/FORMAT.md). The data go in as arguments,
// HTML-escaped; only the template is read as a format.

#include "model/DentalPatientBundleUnit.h"
#include "model/decl/TreatmentCourseIntf.h"

#include <QDialog>

#include <memory>

class IFeeInformationService;
class IFeeScale2;
class QTextBrowser;
class QToolButton;
class TDentalPatientForm;

class TEstimateForm : public QDialog {
  Q_OBJECT
public:
  static const QString EstimateCaption;  // "Estimate"
  static const QString InvoiceCaption;   // "Invoice"
  // The templates, relative to the base folder.
  static const QString EstimateTemplate;  // "Templates/Estimates/EstimateB.htm"
  static const QString InvoiceTemplate;   // "Templates/Invoices/Invoice.htm"

  explicit TEstimateForm(QWidget* parent = nullptr);
  ~TEstimateForm() override;

  // Sets the caption and the template a later rebuild reads; the page is not rebuilt.
  void SetInvoice(bool invoice);
  bool Invoice() const { return m_invoice; }
  // The bundle whose patient the page names; give it before the course.
  void SetBundle(const std::shared_ptr<IDentalPatientBundle>& bundle) { m_bundle = bundle; }
  // A course other than the one held (none included) is taken and the page rebuilt;
  // the rebuild's errors pass to the caller.
  void SetCourse(const std::shared_ptr<ITreatmentCourse>& course);
  const std::shared_ptr<ITreatmentCourse>& Course() const { return m_course; }

  // The page as last built (empty without a course).
  const QString& Html() const { return m_html; }
  // The path of the template of the current mode: the file found without regard to
  // case, else the path it was looked for at.
  QString TemplateFileName() const;

  // The print dialog; confirmed: every page on the current printer.
  void PrintButtonClick();

  QToolButton* PrintButton() const { return m_printButton; }
  QTextBrowser* HTMLViewer() const { return m_viewer; }

protected:
  // Builds the page of the course held (cleared without one). Raises EArvaleError
  // "Cannot get a fee scale for date %s" and "Splitter character (\"%s\") not found in
  // HTML templates file %s", EFileError for a template that cannot be read and
  // EConvertError for one whose formats do not take their arguments.
  virtual void Rebuild();

private:
  // The practice address, after the dentist's name when the patient's dentist is on
  // the staff list; escaped.
  QString PracticeBlock() const;
  // The four columns of the estimated items with a fee type, each entry escaped.
  QStringList RowColumns() const;

  bool m_invoice = false;
  std::shared_ptr<IDentalPatientBundle> m_bundle;
  std::shared_ptr<ITreatmentCourse> m_course;
  std::shared_ptr<IFeeInformationService> m_feeInformation;
  std::shared_ptr<IFeeScale2> m_feeScale;
  QString m_html;
  QToolButton* m_printButton;
  QTextBrowser* m_viewer;
};

// The course bar's opener: the window in estimate or invoice mode over the window's
// bundle and current course, shown modally. A course the page cannot be built for
// raises before anything is shown.
void OpenEstimateForm(TDentalPatientForm& form, bool invoice);
// Registers the openers of the course bar's "Estimate" and "Invoice" commands.
void RegisterEstimateOpeners();
