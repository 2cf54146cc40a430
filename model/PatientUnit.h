#pragma once
// The stored patient record as any patient has it: names, contact details, balances,
// dentist and hygienist, date of birth, recall date, care type and status. The
// practice stores TDentalPatient (model/DentalPatient.h), which builds on it.

#include "model/decl/ExportIntf.h"
#include "model/decl/TarvisServerIntf.h"
#include "store/DataObjects.h"

class TBasePatient : public TDataObject,
                     public virtual IPatient,
                     public virtual IImport,
                     public virtual IExportable {
  ARVALE_CLASS(TBasePatient, TDataObject)
public:
  // TDentalPatient's columns follow these.
  static const QStringList& BaseColumnNames();

  // IPatient
  QString GetSurname() const override { return m_surname; }
  void SetSurname(const QString& value) override { m_surname = value; }
  QString GetForename() const override { return m_forename; }
  void SetForename(const QString& value) override { m_forename = value; }
  QString GetMaidenName() const override { return m_maidenName; }
  void SetMaidenName(const QString& value) override { m_maidenName = value; }
  QString GetInitials() const override { return m_initials; }
  void SetInitials(const QString& value) override { m_initials = value; }
  QString GetTitle() const override { return m_title; }
  void SetTitle(const QString& value) override { m_title = value; }
  QString GetAddress() const override { return m_address; }
  void SetAddress(const QString& value) override { m_address = value; }
  QString GetPostcode() const override { return m_postcode; }
  void SetPostcode(const QString& value) override { m_postcode = value; }
  QString GetHomePhone() const override { return m_homePhone; }
  void SetHomePhone(const QString& value) override { m_homePhone = value; }
  QString GetWorkPhone() const override { return m_workPhone; }
  void SetWorkPhone(const QString& value) override { m_workPhone = value; }
  QString GetMobilePhone() const override { return m_mobilePhone; }
  void SetMobilePhone(const QString& value) override { m_mobilePhone = value; }
  QString GetEmail() const override { return m_email; }
  void SetEmail(const QString& value) override { m_email = value; }
  QString GetNotes() const override { return m_notes; }
  void SetNotes(const QString& value) override { m_notes = value; }
  int32_t GetCode() const override { return m_code; }
  void SetCode(int32_t value) override { m_code = value; }
  TDateTime GetLastVisit() const override { return m_lastVisit; }
  void SetLastVisit(TDateTime value) override { m_lastVisit = value; }
  double GetOpeningBalance() const override { return m_openingBalance; }
  void SetOpeningBalance(double value) override;
  double GetOutstandingBalance() const override { return m_outstandingBalance; }
  void SetOutstandingBalance(double value) override { m_outstandingBalance = value; }
  uint8_t GetDentist() const override { return m_dentist; }
  void SetDentist(uint8_t value) override { m_dentist = value; }
  uint8_t GetHygienist() const override { return m_hygienist; }
  void SetHygienist(uint8_t value) override { m_hygienist = value; }
  TDateTime GetDOB() const override { return m_DOB; }
  void SetDOB(TDateTime value) override { m_DOB = value; }
  TSex GetSex() const override { return m_sex; }
  void SetSex(TSex value) override { m_sex = value; }
  int32_t GetTreatmentCourseID() const override { return m_treatmentCourseID; }
  void SetTreatmentCourseID(int32_t value) override { m_treatmentCourseID = value; }
  TDateTime GetRecallDate() const override { return m_recallDate; }
  void SetRecallDate(TDateTime value) override { m_recallDate = value; }
  TCareType GetCareType() const override { return m_careType; }
  void SetCareType(TCareType value) override { m_careType = value; }
  TStatus GetStatus() const override { return m_status; }
  void SetStatus(TStatus value) override { m_status = value; }
  TExemptions GetExemptions() const override { return m_exemptions; }
  void SetExemptions(TExemptions value) override { m_exemptions = value; }
  bool GetActive() const override { return m_active; }
  void SetActive(bool value) override { m_active = value; }
  QString GetFullName() const override;

  // IExportable: the staff and fee-type names come from the mediator (none without one).
  void WriteRow(IExporter& exporter) override;
  void GetColumnNames(QStringList& names) override { names += BaseColumnNames(); }

  // IImport: the class's Import.
  void Import(const std::shared_ptr<IImportReader>& reader) override { TDataObject::Import(reader); }
  bool IsWanted() override { return true; }

  // The date of birth of a two-digit-year entry, moved back a century when it lies
  // after today.
  void Loaded() override;

  // Whole years from the date of birth to the day (one less before the birthday).
  int32_t AgeOn(TDateTime day) const;

protected:
  // Told when SetOpeningBalance changed the value.
  virtual void OpeningBalanceChanged() {}
  // The stored field itself, for the stream and for subclasses.
  void storeOutstandingBalance(double value) { m_outstandingBalance = value; }

private:
  QString m_surname;
  QString m_forename;
  QString m_maidenName;
  QString m_initials;
  QString m_title;
  QString m_address;
  QString m_postcode;
  QString m_homePhone;
  QString m_workPhone;
  QString m_mobilePhone;
  QString m_email;
  QString m_notes;
  int32_t m_code = 0;
  TDateTime m_lastVisit = 0;
  double m_openingBalance = 0;
  double m_outstandingBalance = 0;
  uint8_t m_dentist = 0;
  uint8_t m_hygienist = 0;
  TDateTime m_DOB = 0;
  TSex m_sex = sexMale;
  int32_t m_treatmentCourseID = 0;
  TDateTime m_recallDate = 0;
  TCareType m_careType = TCareType::ctNone;
  TStatus m_status = TStatus::stNone;
  TExemptions m_exemptions = TExemptions::etNull;
  bool m_active = true;
};
