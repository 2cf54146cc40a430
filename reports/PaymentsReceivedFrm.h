#pragma once
// The payments received in a period, per ticked staff member: a list, or an HTML page
// with a subtotal per member and a summary by payment type, printed and saved as
// HTML or as comma-separated text.

#include "reports/RawStaffReportFrm.h"

#include <array>
#include <unordered_map>

class QCheckBox;
class QTextBrowser;
class TRawPropertyInfo;

class TPaymentsReceivedForm : public TRawStaffReportForm {
  Q_OBJECT
public:
  explicit TPaymentsReceivedForm(QWidget* parent = nullptr);

  void Initialise() override;
  void QueryRows(int32_t staffID, std::shared_ptr<IRawKeyData>& rows, TDateTime from, TDateTime to) override;
  void RowsChanged() override;
  QString ItemWord(bool singular) const override;
  void UpdateStatus() override;
  void Rebuild() override;
  // Prints the HTML page.
  void Export() override;
  void FillRow(int row, TReportRow& texts) override;

  // List mode shows the list; otherwise the HTML page (built when stale).
  void SetListMode(bool listMode);
  bool ListMode() const { return m_listMode; }
  // Saves through the save dialog: the second filter as CSV, any other as HTML.
  void SaveButtonClick();
  // The page's lines, built when stale: as saved, or as the viewer and the printer
  // take them (viewer), where the cells of amounts, dates, payment types and fee
  // scales keep to one line.
  const QStringList& HtmlLines(bool viewer = false);
  void WriteCsv(const QString& fileName);

  // "Cash" ... "Other" by the type's number; empty above 9.
  static QString PaymentTypeName(int32_t type);
  QString FeeTypeName(int32_t feeScaleID) const;
  // The full name of the patient whose payments the object holds; "No patient info".
  QString PatientText(int32_t paymentsID);

  QCheckBox* CheckBox1() const { return m_checkBox1; }
  QPushButton* SaveButton() const { return m_saveButton; }
  QTextBrowser* HTMLViewer() const { return m_htmlViewer; }

private:
  QStringList buildHtml(bool viewer);
  void showDisplay();

  QCheckBox* m_checkBox1 = nullptr;
  QPushButton* m_saveButton = nullptr;
  QTextBrowser* m_htmlViewer = nullptr;
  bool m_listMode = true;
  // The saved page and the page shown and printed.
  std::array<QStringList, 2> m_html;
  std::array<bool, 2> m_htmlStale{true, true};
  // The result the descriptors below belong to.
  const IRawKeyData* m_boundRows = nullptr;
  TRawPropertyInfo* m_staffID = nullptr;
  TRawPropertyInfo* m_date = nullptr;
  TRawPropertyInfo* m_paymentType = nullptr;
  TRawPropertyInfo* m_amount = nullptr;
  TRawPropertyInfo* m_feeScaleID = nullptr;
  QStringList m_feeTypeNames;
  // Patient texts by payments object, until the next rebuild.
  std::unordered_map<int32_t, QString> m_patientTexts;
};
