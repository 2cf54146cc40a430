#pragma once
// The practice-wide settings kept in the store: fee-type names, the practice's name
// and contact details, the default paper source, the claim-form printer calibration,
// the failed-to-return months, the last money-due letters date, the EDI machine and
// three one-time data-pass flags.

#include "model/decl/TarvisIntf.h"
#include "store/JsonSerialization.h"

#include <array>

class TPracticePreferences : public TDataObject, public virtual IPracticePreferences {
  ARVALE_CLASS(TPracticePreferences, TDataObject)
public:
  static constexpr int32_t FixedID = 0x7FFFFC16;
  static constexpr int32_t DefaultFailedMonths = 3;
  static constexpr int32_t MaxFailedMonths = 999;

  int32_t GetID() const override { return FixedID; }

  TStrings& GetFeeScaleNames() override { return m_feeScaleNames; }
  void SetFeeScaleNames(const TStrings& names) override;
  QString GetFeeScaleName(int32_t n) const override;
  int32_t IndexOfFeeScaleName(const QString& name) const override;
  int16_t GetDefaultBin() const override { return m_defaultBin; }
  void SetDefaultBin(int16_t bin) override { m_defaultBin = bin; }
  bool GetOpenCoursesDone() const override { return m_openCoursesDone; }
  void SetOpenCoursesDone(bool done) override { m_openCoursesDone = done; }
  bool GetBalanceRecalcDone() const override { return m_balanceRecalcDone; }
  void SetBalanceRecalcDone(bool done) override { m_balanceRecalcDone = done; }
  bool GetLapseDatesDone() const override { return m_lapseDatesDone; }
  void SetLapseDatesDone(bool done) override { m_lapseDatesDone = done; }
  int32_t GetFailedMonths() const override { return m_failedMonths; }
  void SetFailedMonths(int32_t months) override;
  TDateTime GetLastDueLettersDate() const { return m_lastDueLettersDate; }
  void SetLastDueLettersDate(TDateTime date) { m_lastDueLettersDate = date; }
  QString GetPracticeName() const override { return m_practiceName; }
  void SetPracticeName(const QString& name) override { m_practiceName = name; }
  TStrings& GetPracticeAddress() override { return m_practiceAddress; }
  void SetPracticeAddress(const TStrings& address) override;
  QString GetPracticePhoneNumber() const override { return m_practicePhoneNumber; }
  void SetPracticePhoneNumber(const QString& phone) override { m_practicePhoneNumber = phone; }
  QString GetPracticeContact() const override { return m_practiceContact; }
  void SetPracticeContact(const QString& contact) override { m_practiceContact = contact; }
  QString GetPracticeEmail() const override { return m_practiceEmail; }
  void SetPracticeEmail(const QString& email) override { m_practiceEmail = email; }
  void GetPrinterScaling(double& offsetX, double& offsetY, double& scaleX,
                         double& scaleY) const override;
  void SetPrinterScaling(double offsetX, double offsetY, double scaleX, double scaleY) override;
  QString GetEdiMachineIpAddress() const override { return m_ediMachineIpAddress; }
  void SetEdiMachineIpAddress(const QString& address) override { m_ediMachineIpAddress = address; }

  // "PrinterScalingF" (written when the first scale factor is not 0) and the older
  // "PrinterScaling" (read only); see FORMAT.md.
  void DefineProperties(TFiler& filer) override;

private:
  TStringList m_feeScaleNames;
  int16_t m_defaultBin = 0;
  bool m_openCoursesDone = false;
  bool m_balanceRecalcDone = false;
  bool m_lapseDatesDone = false;
  int32_t m_failedMonths = DefaultFailedMonths;
  TDateTime m_lastDueLettersDate = 0;
  QString m_practiceName;
  TStringList m_practiceAddress;
  QString m_practicePhoneNumber;
  QString m_practiceContact;
  QString m_practiceEmail;
  QString m_ediMachineIpAddress;
  std::array<double, 4> m_scaling{};  // offset X, offset Y, scale X, scale Y
};

// The JSON form of the preferences: a component's, then "PrinterScaling" with the
// numbers "OffsetX", "OffsetY", "ScaleX" and "ScaleY".
class TPracticePreferencesSerializer : public TComponentSerializer {
public:
  TPracticePreferencesSerializer() : TComponentSerializer(TPracticePreferences::StaticClass()) {}
  TJsonValue Serialize(const TPersistent& object, IJsonSerializerFactory& factory) const override;
};

// Registers the class for the stream reader and its JSON serializer (at start-up,
// through RegisterModelClasses).
void RegisterPracticePrefs();
