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

class IPatientSearchResults;
class IScheduleInfo;
class IRawKeyData;

// The CHI patient search: sends a search of the national patient index, waits for its
// answer and lets the user choose; the answers reach it through the response handlers.
class IeDentalPatientSearchService : public virtual IInterface {
public:
  // Searches with these details; result stays null when nothing was found or chosen.
  virtual void Search(int32_t patientCode, const QString& forename, std::shared_ptr<IPatientSearchResult>& result,
                      const TDentist& dentist, TDateTime dateOfBirth, TSex sex, const QString& chiNumber,
                      const QString& postcode, const QString& address, const QString& surname) = 0;
  // The "patientSearch" answer.
  virtual void HandleSearchResponse(const std::shared_ptr<IPatientSearchResults>& answer) = 0;
  // An "Acknowledge" answer; handled is set when it was the pending search's.
  virtual void HandleAcknowledge(const QString& transactionId, int32_t code, const QString& description,
                                 const QString& details, bool& handled) = 0;
};

// Everything the program sends to the eDental service goes through one object of
// this kind, which also receives everything that comes back.
class IeDentalServices : public virtual IInterface {
public:
  // Does nothing: callers call it right after fetching the services, so that the
  // services (and with them the adapter connection) exist from then on.
  virtual void Start() = 0;
  // Lets the handler registered for the response type handle its params (an unknown
  // type is ignored). Main thread only.
  virtual void HandleResponse(const QString& responseType, const TJsonValue& params) = 0;
  // Searches the national patient index for the patient with these details, on behalf
  // of the dentist; result stays null when nothing was found or chosen.
  virtual void SearchPatient(int32_t patientCode, const QString& forename,
                             std::shared_ptr<IPatientSearchResult>& result, const TDentist& dentist,
                             TDateTime dateOfBirth, TSex sex, const QString& chiNumber, const QString& postcode,
                             const QString& address, const QString& surname) = 0;
  // Sends the claim file at path ("batchClaims" with {"path": path}). May be called
  // on the EDI worker thread.
  virtual void SendClaimFile(const QString& path) = 0;
  // Sends one claim document, already rendered as JSON text, as "batchClaims".
  virtual void SendClaim(const QString& claimText) = 0;
  // Asks for the current payment schedule; the request record is stored (with
  // notification) before the request goes out and is answered.
  virtual void RequestSchedule(std::shared_ptr<IScheduleInfo>& record) = 0;
  // The connectivity test request.
  virtual void Probe() = 0;
  // The open claims: raw key rows of the courses by claim state, sent date and ID.
  virtual void GetClaimCourses(std::shared_ptr<IRawKeyData>& rows) = 0;
  // Sends the course's claim history, with the patient and what the practice wrote,
  // to the support desk.
  virtual void SendClaimsToSupport(const std::shared_ptr<IDentalPatient>& patient,
                                   const std::shared_ptr<ITreatmentCourse>& course, const QString& additionalInfo,
                                   const QString& subject, const QString& email, const QString& contact,
                                   const QString& phone) = 0;
  // Asks eDental to start checking for fee scale files.
  virtual void StartCheckingFeeFiles() = 0;
};
