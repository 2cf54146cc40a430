#pragma once
// The patients of the ticked staff due for a recall in the period (or their firm
// recall appointments), by letter or by e-mail/SMS, exported as the recall file the
// practice's recall letters and messages merge.

#include "reports/DatedPatientReportFrm.h"

class IDentalPatient;
class QRadioButton;

class TRecalls2Form : public TDatedPatientReportForm {
  Q_OBJECT
public:
  explicit TRecalls2Form(QWidget* parent = nullptr);

  void InitialiseDates() override;
  QString ItemWord(bool singular) const override;
  void BeforeShowRows() override;
  std::vector<int32_t> QueryPatientIDs(int32_t staffID, TDateTime from, TDateTime to) override;
  void GetPatient(int32_t id, std::shared_ptr<IPatient>& patient, QString& dateText) override;
  // Writes the recall file; in letter mode then offers the recall letter.
  void Export() override;

  // The choices; a change rebuilds.
  void SetFirmAppointments(bool firm);
  void SetLetter(bool letter);
  bool FirmAppointments() const { return m_firmAppts; }
  bool Letter() const { return m_letter; }

  // The 22 quoted column names, as the file's first line (without its line end).
  static QString RecallHeader();
  // The file's line of a row (without its line end); empty when the row writes none.
  QString RecallLine(int row);
  // The line of a patient recalled at the time by the staff member.
  static QString RecallLineOf(IDentalPatient& patient, TDateTime recall, int32_t staffID);

  QRadioButton* FirmApptsRadio() const { return m_firmRadio; }
  QRadioButton* NoApptsRadio() const { return m_noApptsRadio; }
  QRadioButton* LetterRadio() const { return m_letterRadio; }
  QRadioButton* EmailRadio() const { return m_emailRadio; }
  QWidget* RecallTypePanel() const { return m_recallTypePanel; }

private:
  static QString staffNumber(int32_t id);
  static QString staffName(int32_t id);

  QRadioButton* m_noApptsRadio = nullptr;
  QRadioButton* m_firmRadio = nullptr;
  QRadioButton* m_letterRadio = nullptr;
  QRadioButton* m_emailRadio = nullptr;
  QWidget* m_recallTypePanel = nullptr;
  bool m_firmAppts = false;
  bool m_letter = true;
};
