#pragma once
// The patients of the ticked dentists who have not been in since a day while they
// still have open courses: a list, or an HTML page with a run per dentist (names
// linked to the patient window in the preview), printed and saved as HTML or as
// comma-separated text. Rows without a last visit and rows owing nothing can be left
// out.

#include "reports/RawStaffReportFrm.h"

#include <functional>
#include <vector>

class QCheckBox;
class QTextBrowser;
class TRawPropertyInfo;

class TFailedToReturnForm : public TRawStaffReportForm {
  Q_OBJECT
public:
  // Sender, patient ID, in-out: whether the patient was opened.
  using TOpenPatientEvent = std::function<void(QObject* sender, int32_t patientID, bool& opened)>;

  explicit TFailedToReturnForm(QWidget* parent = nullptr);

  void Initialise() override;
  void QueryRows(int32_t staffID, std::shared_ptr<IRawKeyData>& rows, TDateTime from, TDateTime to) override;
  void RowsChanged() override;
  QString ItemWord(bool singular) const override;
  // The rows that pass the filter (worked out again after a rebuild).
  int RowCount() override;
  void EnableExport(bool enabled) override;
  void Rebuild() override;
  // Prints the HTML page without links.
  void Export() override;
  void FillRow(int row, TReportRow& texts) override;

  // The patient ID of a (passing) row.
  int32_t RowObjectID(int row);
  void SetPreview(bool preview);
  void SaveButtonClick();
  // Saves the page (filter 1) or the CSV lines (filters 2 and 3).
  void SaveAs(const QString& fileName, int filterIndex);
  // The page as saved, or as the viewer and the printer take it (viewer), where the
  // cells of dates and amounts keep to one line; links only where asked for.
  QStringList HtmlLines(bool links, bool viewer = false);
  QStringList CsvLines();
  // A link's target: a patient ID in decimal; anything else is ignored.
  void HTMLViewerHotSpotClick(const QString& target);
  void ListViewDblClick();

  TOpenPatientEvent OnOpenPatient;

  QCheckBox* PreviewCheckBox() const { return m_previewCheckBox; }
  QCheckBox* NotRecordedCheckBox() const { return m_notRecordedCheckBox; }
  QCheckBox* ZeroValuedCheckBox() const { return m_zeroValuedCheckBox; }
  QPushButton* SaveButton() const { return m_saveButton; }
  QTextBrowser* HTMLViewer() const { return m_htmlViewer; }

private:
  // Bit 0: rows without a last visit are kept; bit 1: rows owing nothing are kept.
  int filterFlags() const;
  void rebuildFilter();
  // Makes the result's row of passing row `row` current.
  void positionAt(int row);
  QString lastVisitText(TDateTime lastVisit) const;
  void fireOpenPatient(int32_t patientID);
  void showPreview();

  QCheckBox* m_previewCheckBox = nullptr;
  QCheckBox* m_notRecordedCheckBox = nullptr;
  QCheckBox* m_zeroValuedCheckBox = nullptr;
  QPushButton* m_saveButton = nullptr;
  QTextBrowser* m_htmlViewer = nullptr;
  bool m_filtered = false;
  std::vector<int32_t> m_passing;
  bool m_filterStale = true;
  bool m_htmlStale = true;
  TRawPropertyInfo* m_dentist = nullptr;
  TRawPropertyInfo* m_lastVisit = nullptr;
  TRawPropertyInfo* m_totalFeeDue = nullptr;
};
