#pragma once
// Shared declarations of the eDental side: the treatment line of a claim summary, the
// transport of eDental requests and the services that handle the responses.

#include "model/decl/DentalIntf.h"
#include "model/decl/TarvisIntf.h"
#include "store/DataObjects.h"
#include "store/JsonSerialization.h"

#include <QList>
#include <QString>
#include <bitset>
#include <cstdint>
#include <optional>
#include <span>

class ITreatmentCourse;

// One treatment line: a code with its count (or, for a discretionary code, its
// two-digit number), the teeth it was done on and its amount.
class TeDentalTreatment {
public:
  static constexpr int FirstTooth = 8;
  static constexpr int LastTooth = 95;

  std::int32_t Qualifier = 0;
  QString Code;
  double Amount = 0;
  // The line counts items of the CUR category.
  bool Cur = false;

  bool HasTooth(int tooth) const;
  // Teeth marked, ascending.
  QList<int> Teeth() const;
  void SetTooth(int tooth, bool marked = true);

  // Adds the count to the qualifier and the amount to the amount, and marks each
  // tooth of the list from 8 to 95 (other numbers are ignored). An empty list marks none.
  void AddTreatmentTotals(std::int32_t count, std::span<const int> teeth, double amount);

  // The code and qualifier to send: a code shorter than 5 characters with the stored
  // qualifier; otherwise the code must be 6 digits, whose first four are the code and
  // last two the qualifier. EArvaleError for any other code.
  void GetCodeAndQualifier(QString& code, std::int32_t& qualifier) const;

private:
  std::bitset<LastTooth + 1> m_teeth;
};

// ---------------------------------------------------------------------------------
// The eDental channel

// Where eDental requests go: Request wraps one request in its envelope, Send passes a
// whole request text on.
class IeDentalTransport : public virtual IInterface {
public:
  // Sends {"request": name, "params": params}; without params the envelope has no
  // "params" member at all.
  virtual void Request(const QString& name, std::optional<TJsonValue> params) = 0;
  virtual void Send(const QString& requestText) = 0;
};

// What a CHI patient search found: the patient's details as the national index holds
// them, the reference and time of the answer, and the patient's past treatments.
class IPatientSearchResult : public virtual IInterface {
public:
  virtual QString ChiNumber() const = 0;
  virtual QString ResponseReference() const = 0;
  virtual TDateTime When() const = 0;
  virtual TDateTime DateOfBirth() const = 0;
  // The forename, postcode and date of birth are the found patient's.
  virtual bool HasDetails() const = 0;
  virtual QString Forename() const = 0;
  virtual QString Postcode() const = 0;
  virtual TSex Sex() const = 0;
  // Sex holds the found patient's sex.
  virtual bool HasSex() const = 0;
  virtual QString Surname() const = 0;
  // The index knows the patient.
  virtual bool Found() const = 0;
  virtual int32_t TreatmentCount() const = 0;
  virtual const TSearchTreatment& Treatments(int32_t index) const = 0;
  virtual void AddTreatment(const QString& item, const QString& description, const QString& tooth,
                            TDateTime date) = 0;
};

// The eDental services, as far as the data-server connection hands responses to them.
class IeDentalServices : public virtual IInterface {
public:
  // Makes what the services keep on the main thread; the main window calls it once
  // it exists. Nothing by default.
  virtual void Start() {}
  // Lets the handler registered for the response type handle its params (an unknown
  // type is ignored). Main thread only.
  virtual void HandleResponse(const QString& responseType, const TJsonValue& params) = 0;
  // Searches the national patient index for the patient with these details, on behalf
  // of the dentist; result stays null when nothing was found or chosen.
  virtual void SearchPatient(int32_t patientCode, const QString& forename,
                             std::shared_ptr<IPatientSearchResult>& result, const TDentist& dentist,
                             TDateTime dateOfBirth, TSex sex, const QString& chiNumber, const QString& postcode,
                             const QString& address, const QString& surname) = 0;
  // Sends the course's claim history, with the patient and what the practice wrote,
  // to the support desk. Services that cannot raise EArvaleError.
  virtual void SendClaimsToSupport(const std::shared_ptr<IDentalPatient>& patient,
                                   const std::shared_ptr<ITreatmentCourse>& course, const QString& additionalInfo,
                                   const QString& subject, const QString& email, const QString& contact,
                                   const QString& phone);
};
