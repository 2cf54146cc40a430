#pragma once
// The patient the practice stores and works with: the base record plus the links to
// its courses, payments and notes containers, NHS acceptance and lapse dates, recall
// intervals and flags, exemption, fee type, the stored balance totals, due-letter
// counting, the CHI number and the observers told of recall, acceptance, lapse and
// balance changes. model/FORMAT.md gives the stored form.

#include "model/PatientUnit.h"
#include "model/decl/DentalIntf.h"

#include <array>
#include <vector>

// The four stored totals: [0] fee of estimated items, [1] fee of completed items,
// [2] patient charge of estimated items, [3] patient charge of completed items less
// all payments.
using TPatientTotals = std::array<double, 4>;

class IDentalPatient : public virtual IPatient {
public:
  virtual TPatientType GetPatientType() const = 0;
  virtual void SetPatientType(TPatientType value) = 0;
  virtual int32_t GetBand() const = 0;
  virtual void SetBand(int32_t value) = 0;
  virtual TExemptionType GetExemptionType() const = 0;
  virtual void SetExemptionType(TExemptionType value) = 0;
  // In pounds; stored in whole pence (AG3Pence).
  virtual double GetAG3Amount() const = 0;
  virtual void SetAG3Amount(double value) = 0;
  virtual int32_t GetFeeType() const = 0;
  virtual void SetFeeType(int32_t value) = 0;
  virtual int32_t GetCoursesID() const = 0;
  virtual void SetCoursesID(int32_t value) = 0;
  virtual int32_t GetNotesID() const = 0;
  virtual void SetNotesID(int32_t value) = 0;
  virtual int32_t GetPaymentsID() const = 0;
  virtual void SetPaymentsID(int32_t value) = 0;
  virtual int32_t GetDentistRecall() const = 0;
  virtual void SetDentistRecall(int32_t value) = 0;
  virtual int32_t GetHygienistRecall() const = 0;
  virtual void SetHygienistRecall(int32_t value) = 0;
  virtual TDateTime GetHygienistRecallDate() const = 0;
  // Nothing when unchanged; else stores it and tells kind 1.
  virtual void SetHygienistRecallDate(TDateTime value) = 0;
  virtual TRecallType GetRecallType() const = 0;
  virtual void SetRecallType(TRecallType value) = 0;
  // When it differs: stores it, tells kind 3, then sets the lapse date from it.
  virtual void SetAcceptanceDate(TDateTime value) = 0;
  virtual void SetInitialAcceptanceDate(TDateTime value) = 0;
  // When it differs: stores it and tells kind 4.
  virtual void SetLapseDate(TDateTime value) = 0;
  virtual TDateTime GetAcceptanceDate() const = 0;
  virtual TDateTime GetInitialAcceptanceDate() const = 0;
  virtual TDateTime GetLapseDate() const = 0;
  virtual const TPatientTotals& GetTotalsData() const = 0;
  virtual bool GetFullDenture() const = 0;
  virtual void SetFullDenture(bool value) = 0;
  virtual TDentalStatus GetDentalStatus() const = 0;
  virtual void SetDentalStatus(TDentalStatus value) = 0;
  virtual double GetClosedBalance() const = 0;
  // Stores it; below 0.01 the due letters count starts again from 0.
  virtual void SetClosedBalance(double value) = 0;
  virtual TPatientStatus GetPatientStatus() const = 0;
  virtual void SetPatientStatus(TPatientStatus value) = 0;
  virtual QString GetNumber() const = 0;
  virtual void SetNumber(const QString& value) = 0;
  virtual uint8_t GetOpenCoursesCount() const = 0;
  // Stored clamped to 0..255.
  virtual void SetOpenCoursesCount(int32_t value) = 0;
  virtual uint8_t GetDueLettersCount() const = 0;
  virtual TDateTime GetLastDueLetterDate() const = 0;
  // Stores the whole day; EArvaleError for a value that is no day number.
  virtual void SetLastDueLetterDate(TDateTime value) = 0;
  virtual TPreventativeCareOptions GetPreventativeCareOptions() const = 0;
  virtual void SetPreventativeCareOptions(TPreventativeCareOptions value) = 0;
  virtual QString GetChiNumber() const = 0;
  virtual void SetChiNumber(const QString& value) = 0;
  virtual QString GetChiSearchRef() const = 0;
  virtual void SetChiSearchRef(const QString& value) = 0;
  virtual TDateTime GetChiSearchDate() const = 0;
  virtual void SetChiSearchDate(TDateTime value) = 0;
  // An observer already in the list is not added again.
  virtual void AddObserver(const std::shared_ptr<IDentalPatientObserver>& observer) = 0;
  virtual void RemoveObserver(const std::shared_ptr<IDentalPatientObserver>& observer) = 0;
  // The courses' four totals (payments taken off the fourth) and the amount owed on
  // completed courses.
  virtual void SetTotals(const TPatientTotals& totals, double closedAmount) = 0;
  virtual void SetLapseFromAcceptance() = 0;
  virtual void ResetDueLetters() = 0;
  // Up by one, staying at 255.
  virtual void IncDueLetters() = 0;
  // The first day of the month `months` months after the date's month; EArvaleError
  // for a negative count.
  virtual TDateTime AddMonths(int16_t months, TDateTime date) const = 0;
};

class TDentalPatient : public TBasePatient, public virtual IDentalPatient {
  ARVALE_CLASS(TDentalPatient, TBasePatient)
public:
  // Days from the acceptance date to the lapse date: the whole part of 365.25 x 1.25.
  static constexpr int32_t LapseDays = 456;
  // Observer change kinds.
  static constexpr uint8_t RecallChanged = 0;
  static constexpr uint8_t HygienistRecallChanged = 1;
  static constexpr uint8_t BalanceChanged = 2;
  static constexpr uint8_t AcceptanceChanged = 3;
  static constexpr uint8_t LapseChanged = 4;
  // Totals within this of zero are not written.
  static constexpr double TotalsTolerance = 0.009;

  // A patient holding the declared defaults (what a stored record is read into).
  TDentalPatient() = default;
  ~TDentalPatient() override;

  // The values a new patient starts with: both acceptance dates today. Given only
  // where patients are made.
  void SetNewPatientValues();

  // IPatient
  void SetOutstandingBalance(double value) override;
  void SetRecallDate(TDateTime value) override;

  // IDentalPatient
  TPatientType GetPatientType() const override { return m_patientType; }
  void SetPatientType(TPatientType value) override { m_patientType = value; }
  int32_t GetBand() const override { return m_band; }
  void SetBand(int32_t value) override { m_band = value; }
  TExemptionType GetExemptionType() const override { return m_exemptionType; }
  void SetExemptionType(TExemptionType value) override { m_exemptionType = value; }
  double GetAG3Amount() const override { return m_AG3Amount / 100.0; }
  void SetAG3Amount(double value) override;
  int32_t GetFeeType() const override { return m_feeType; }
  void SetFeeType(int32_t value) override { m_feeType = value; }
  int32_t GetCoursesID() const override { return m_coursesID; }
  void SetCoursesID(int32_t value) override { m_coursesID = value; }
  int32_t GetNotesID() const override { return m_notesID; }
  void SetNotesID(int32_t value) override { m_notesID = value; }
  int32_t GetPaymentsID() const override { return m_paymentsID; }
  void SetPaymentsID(int32_t value) override { m_paymentsID = value; }
  int32_t GetDentistRecall() const override { return m_dentistRecall; }
  void SetDentistRecall(int32_t value) override { m_dentistRecall = value; }
  int32_t GetHygienistRecall() const override { return m_hygienistRecall; }
  void SetHygienistRecall(int32_t value) override { m_hygienistRecall = value; }
  TDateTime GetHygienistRecallDate() const override { return m_hygienistRecallDate; }
  void SetHygienistRecallDate(TDateTime value) override;
  TRecallType GetRecallType() const override { return m_recallType; }
  void SetRecallType(TRecallType value) override { m_recallType = value; }
  void SetAcceptanceDate(TDateTime value) override;
  void SetInitialAcceptanceDate(TDateTime value) override { m_initialAcceptanceDate = value; }
  void SetLapseDate(TDateTime value) override;
  TDateTime GetAcceptanceDate() const override { return m_acceptanceDate; }
  TDateTime GetInitialAcceptanceDate() const override { return m_initialAcceptanceDate; }
  TDateTime GetLapseDate() const override { return m_lapseDate; }
  const TPatientTotals& GetTotalsData() const override { return m_totals; }
  bool GetFullDenture() const override { return m_fullDenture; }
  void SetFullDenture(bool value) override { m_fullDenture = value; }
  TDentalStatus GetDentalStatus() const override { return m_dentalStatus; }
  void SetDentalStatus(TDentalStatus value) override { m_dentalStatus = value; }
  double GetClosedBalance() const override { return m_closedBalance; }
  void SetClosedBalance(double value) override;
  TPatientStatus GetPatientStatus() const override { return m_patientStatus; }
  void SetPatientStatus(TPatientStatus value) override { m_patientStatus = value; }
  QString GetNumber() const override { return m_number; }
  void SetNumber(const QString& value) override { m_number = value; }
  uint8_t GetOpenCoursesCount() const override { return m_openCoursesCount; }
  void SetOpenCoursesCount(int32_t value) override;
  uint8_t GetDueLettersCount() const override { return m_dueLettersCount; }
  TDateTime GetLastDueLetterDate() const override { return m_lastDueLetterDate; }
  void SetLastDueLetterDate(TDateTime value) override;
  TPreventativeCareOptions GetPreventativeCareOptions() const override { return m_preventativeCareOptions; }
  void SetPreventativeCareOptions(TPreventativeCareOptions value) override { m_preventativeCareOptions = value; }
  QString GetChiNumber() const override { return m_chiNumber; }
  void SetChiNumber(const QString& value) override { m_chiNumber = value; }
  QString GetChiSearchRef() const override { return m_chiSearchRef; }
  void SetChiSearchRef(const QString& value) override { m_chiSearchRef = value; }
  TDateTime GetChiSearchDate() const override { return m_chiSearchDate; }
  void SetChiSearchDate(TDateTime value) override { m_chiSearchDate = value; }
  void AddObserver(const std::shared_ptr<IDentalPatientObserver>& observer) override;
  void RemoveObserver(const std::shared_ptr<IDentalPatientObserver>& observer) override;
  void SetTotals(const TPatientTotals& totals, double closedAmount) override;
  void SetLapseFromAcceptance() override;
  void ResetDueLetters() override { m_dueLettersCount = 0; }
  void IncDueLetters() override;
  TDateTime AddMonths(int16_t months, TDateTime date) const override;

  // Published, read-only (the indexes read them).
  uint8_t GetRecallTypeByte() const { return static_cast<uint8_t>(m_recallType); }
  bool GetDoDentistRecall() const;
  bool GetDoHygienistRecall() const;
  bool GetIsDue() const { return m_closedBalance > 0.005; }
  bool GetIsOpenDue() const { return GetOutstandingBalance() > 0.005; }
  bool GetHasOpenCourses() const { return m_openCoursesCount != 0; }
  bool GetHasLapseDate() const { return m_feeType == 1 && m_lapseDate != 0; }
  double GetTotalFeeDue() const { return m_totals[1]; }
  bool GetIsRecallLetter() const;
  bool GetIsRecallNonLetter() const;
  // Published, written through to DentalStatus.
  bool GetMedicalAlert() const { return m_dentalStatus.Contains(TDentalState::dsMedicalAlert); }
  void SetMedicalAlert(bool value);
  int32_t GetRecallFlags() const { return m_dentalStatus.Contains(TDentalState::dsRecall) ? 1 : 0; }
  void SetRecallFlags(int32_t value);

  // IExportable: the base row, then the dental values.
  void WriteRow(IExporter& exporter) override;
  void GetColumnNames(QStringList& names) override;

  // An imported patient keeps only the fee type, recall intervals and acceptance
  // dates the source supplies.
  void Import(const std::shared_ptr<IImportReader>& reader) override;
  // After reading: the base repair, acceptance dates in order, the under-18
  // exemption, the outstanding balance from the totals.
  void Loaded() override;
  // Before each save: the outstanding balance is the one a read of the saved record
  // works out (it is not stored), so that the indexes over it (IsOpenDue) hold what a
  // rebuild of the keys makes, whoever set it otherwise in memory.
  void BeforeSave(const std::shared_ptr<IKeyedDataServer>& server) override;
  // "Totals", and the older "FeeScaleID", "Teeth", "ExpTeeth" and "NHSSerialNo".
  void DefineProperties(TFiler& filer) override;

protected:
  void OpeningBalanceChanged() override { Notify(BalanceChanged); }
  // Tells every observer, only while a shared reference holds the patient.
  void Notify(uint8_t kind);

private:
  bool totalsWritten() const;
  void readTotals(QByteArrayView bytes);
  void writeTotals(QByteArray& out) const;
  void readSerialNumber(TReader& reader);

  TPatientType m_patientType = TPatientType::ptNHS;
  int32_t m_feeType = 0;
  int32_t m_coursesID = 0;
  int32_t m_paymentsID = 0;
  int32_t m_notesID = 0;
  TDateTime m_hygienistRecallDate = 0;
  int32_t m_dentistRecall = 6;
  int32_t m_hygienistRecall = 12;
  TRecallType m_recallType = TRecallType::rtLetter;
  int32_t m_band = 0;
  TExemptionType m_exemptionType = etNone;
  int32_t m_AG3Amount = 0;  // pence
  TDateTime m_initialAcceptanceDate = 0;
  TDateTime m_acceptanceDate = 0;
  TDateTime m_lapseDate = 0;
  QString m_number;
  bool m_fullDenture = false;
  TDentalStatus m_dentalStatus{TDentalState::dsRecall, TDentalState::dsHygienistRecall};
  double m_closedBalance = 0;
  TPatientStatus m_patientStatus = TPatientStatus::stNormal;
  uint8_t m_openCoursesCount = 0;
  uint8_t m_dueLettersCount = 0;
  int32_t m_lastDueLetterDate = 0;  // day number
  QString m_chiNumber;
  TPreventativeCareOptions m_preventativeCareOptions;
  QString m_chiSearchRef;
  TDateTime m_chiSearchDate = 0;
  TPatientTotals m_totals{};

  std::vector<std::shared_ptr<IDentalPatientObserver>> m_observers;
};
