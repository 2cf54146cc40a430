#pragma once
// The eDental service's answers applied to the stored data: the factory that finds
// the handler registered for an answer's type, the handlers, the parsed answer of a
// patient search and the routines over an answer's error list. Every member a handler
// reads must be present with its JSON kind; otherwise the answer fails with a message
// naming the member, before anything is stored. Main thread only.

#include "claims/eDentalAuditor.h"
#include "model/decl/TarvisIntf.h"
#include "model/decl/eDentalIntf.h"
#include "store/JsonSerialization.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class TSchedule;

// ---------------------------------------------------------------------------------
// Members of an answer, read strictly

class TResponseUtils {
public:
  TResponseUtils() = delete;

  // The params' "errors" list as text: per element "%s. %s" of its "code" and
  // "description", then its "additional" text as a line of its own when not empty;
  // each line followed by CR LF; an empty list gives the empty text.
  static QString ErrorText(const TJsonValue& params);
  // Whether an element of the "errors" list has the code, without regard to case.
  static bool HasErrorCode(const TJsonValue& params, const QString& code);

  // The value itself when it is an object; EArvaleError "eDental response: %s is not
  // a JSON object" otherwise.
  static const TJsonValue& Object(const TJsonValue& value, const QString& what);
  // The member with its kind; EArvaleError naming the member when it is missing or
  // of another kind: "eDental response: member \"%s\" is missing or not a %s".
  static QString String(const TJsonValue& object, const char* name);
  static int32_t Integer(const TJsonValue& object, const char* name);
  static double Number(const TJsonValue& object, const char* name);
  // A number that is a date-time between the years 1 and 9999.
  static TDateTime DateTime(const TJsonValue& object, const char* name);
  static bool Boolean(const TJsonValue& object, const char* name);
  static const TJsonValue& List(const TJsonValue& object, const char* name);
};

// ---------------------------------------------------------------------------------
// The parsed answer of a patient search

class IPatientSearchResults : public virtual IInterface {
public:
  virtual QString RequestReference() const = 0;
  virtual QString ResponseReference() const = 0;
  virtual TDateTime When() const = 0;
  virtual QString ChiNumber() const = 0;
  virtual bool Found() const = 0;
  virtual const TFoundPatient& Patients(int index) const = 0;
  virtual int PatientCount() const = 0;
  virtual QString ErrorText() const = 0;
  virtual int TreatmentCount() const = 0;
  virtual const TSearchTreatment& Treatments(int index) const = 0;
};

class TPatientSearchResults : public IPatientSearchResults {
public:
  TPatientSearchResults(QString requestReference, QString responseReference, TDateTime when, bool found,
                        QString chiNumber, QString errorText);

  QString RequestReference() const override { return m_requestReference; }
  QString ResponseReference() const override { return m_responseReference; }
  TDateTime When() const override { return m_when; }
  QString ChiNumber() const override { return m_chiNumber; }
  bool Found() const override { return m_found; }
  // EListError for an index outside the list.
  const TFoundPatient& Patients(int index) const override;
  int PatientCount() const override { return int(m_patients.size()); }
  QString ErrorText() const override { return m_errorText; }
  int TreatmentCount() const override { return int(m_treatments.size()); }
  const TSearchTreatment& Treatments(int index) const override;

  void AddPatient(const TFoundPatient& patient) { m_patients.push_back(patient); }
  void AddTreatment(const TSearchTreatment& treatment) { m_treatments.push_back(treatment); }

private:
  QString m_requestReference;
  QString m_responseReference;
  TDateTime m_when;
  bool m_found;
  QString m_chiNumber;
  QString m_errorText;
  std::vector<TFoundPatient> m_patients;
  std::vector<TSearchTreatment> m_treatments;
};

// ---------------------------------------------------------------------------------
// Appliers of acknowledgements and schedules

class IAcknowledgeHandler : public virtual IInterface {
public:
  // True when the acknowledgement was matched and applied.
  virtual bool HandleAcknowledge(const QString& transactionId, int32_t code, const QString& description,
                                 const QString& details) = 0;
};

class IScheduleHandler : public virtual IAcknowledgeHandler {
public:
  virtual void ApplySchedule(const TSchedule& schedule) = 0;
};

// The search service's two entry points.
using TSearchAcknowledgeEvent = std::function<void(const QString& transactionId, int32_t code,
                                                   const QString& description, const QString& details, bool& handled)>;
using TSearchResultEvent = std::function<void(const std::shared_ptr<IPatientSearchResults>& results)>;

// ---------------------------------------------------------------------------------
// The handlers

class TeDentalResponseHandler {
public:
  virtual ~TeDentalResponseHandler() = default;
  // The class name, as the factory's messages give it.
  virtual QString ClassName() const = 0;
  // The type name the handler is registered under.
  virtual QString GetResponseType() const = 0;
  virtual void Handle(const TJsonValue& params) = 0;
};

class TNullObjectHandler : public TeDentalResponseHandler {
public:
  QString ClassName() const override { return QStringLiteral("TNullObjectHandler"); }
  QString GetResponseType() const override { return QStringLiteral("null"); }
  void Handle(const TJsonValue&) override {}
};

// "log": the params text to the debug log.
class TLogHandler : public TeDentalResponseHandler {
public:
  QString ClassName() const override { return QStringLiteral("TLogHandler"); }
  QString GetResponseType() const override { return QStringLiteral("log"); }
  void Handle(const TJsonValue& params) override;
};

// "error": the params text to the debug log as an error.
class TErrorHandler : public TeDentalResponseHandler {
public:
  QString ClassName() const override { return QStringLiteral("TErrorHandler"); }
  QString GetResponseType() const override { return QStringLiteral("error"); }
  void Handle(const TJsonValue& params) override;
};

// "Acknowledge": offered to the pending search, then to the claims, then to the
// schedule requests, until one matches it.
class TAcknowledgeHandler : public TeDentalResponseHandler {
public:
  TAcknowledgeHandler(TSearchAcknowledgeEvent search, std::shared_ptr<IAcknowledgeHandler> claims,
                      std::shared_ptr<IScheduleHandler> schedules)
      : m_search(std::move(search)), m_claims(std::move(claims)), m_schedules(std::move(schedules)) {}
  QString ClassName() const override { return QStringLiteral("TAcknowledgeHandler"); }
  QString GetResponseType() const override { return QStringLiteral("Acknowledge"); }
  void Handle(const TJsonValue& params) override;

private:
  TSearchAcknowledgeEvent m_search;
  std::shared_ptr<IAcknowledgeHandler> m_claims;
  std::shared_ptr<IScheduleHandler> m_schedules;
};

// "patientSearch": the parsed answer to the search service.
class TPatientSearchHandler : public TeDentalResponseHandler {
public:
  explicit TPatientSearchHandler(TSearchResultEvent onResult) : m_onResult(std::move(onResult)) {}
  QString ClassName() const override { return QStringLiteral("TPatientSearchHandler"); }
  QString GetResponseType() const override { return QStringLiteral("patientSearch"); }
  void Handle(const TJsonValue& params) override;
  static std::shared_ptr<TPatientSearchResults> Parse(const TJsonValue& params);

private:
  TSearchResultEvent m_onResult;
};

// "claimSent": a claim went out (or did not) for a course.
class TClaimSentHandler : public TeDentalResponseHandler {
public:
  QString ClassName() const override { return QStringLiteral("TClaimSentHandler"); }
  QString GetResponseType() const override { return QStringLiteral("claimSent"); }
  void Handle(const TJsonValue& params) override;
};

// "claim": the board accepted or rejected a course's claim.
class TClaimResponseHandler : public TeDentalResponseHandler {
public:
  QString ClassName() const override { return QStringLiteral("TClaimResponseHandler"); }
  QString GetResponseType() const override { return QStringLiteral("claim"); }
  void Handle(const TJsonValue& params) override;
};

// "schedule": a payment schedule, parsed whole and then applied.
class TScheduleResponseHandler : public TeDentalResponseHandler {
public:
  explicit TScheduleResponseHandler(std::shared_ptr<IScheduleHandler> applier) : m_applier(std::move(applier)) {}
  QString ClassName() const override { return QStringLiteral("TScheduleHandler"); }
  QString GetResponseType() const override { return QStringLiteral("schedule"); }
  void Handle(const TJsonValue& params) override;
  static std::unique_ptr<TSchedule> Parse(const TJsonValue& params);

private:
  std::shared_ptr<IScheduleHandler> m_applier;
};

// "feeUpdate": the lists of fee files to the mediator's fee-file services.
class TFeeUpdateHandler : public TeDentalResponseHandler {
public:
  QString ClassName() const override { return QStringLiteral("TFeeUpdateHandler"); }
  QString GetResponseType() const override { return QStringLiteral("feeUpdate"); }
  void Handle(const TJsonValue& params) override;
};

// ---------------------------------------------------------------------------------
// The factory

class IeDentalResponseHandlerFactory : public virtual IInterface {
public:
  // The handler registered under the type (case-insensitive); the do-nothing handler,
  // with a line in the debug log, for a type without one.
  virtual TeDentalResponseHandler& GetHandler(const QString& type) = 0;
};

class TeDentalResponseHandlerFactory : public IeDentalResponseHandlerFactory {
public:
  enum class TProgram { Full, Client };

  // The full program registers "log", "Acknowledge", "patientSearch", "feeUpdate",
  // "error", "claimSent", "claim", "schedule"; the client program the first four, its
  // acknowledgements reaching only the search. The audit log is not used.
  TeDentalResponseHandlerFactory(std::shared_ptr<IeDentalAuditor> auditor, TSearchResultEvent onSearchResult,
                                 TSearchAcknowledgeEvent onSearchAcknowledge, TProgram program = TProgram::Full);

  TeDentalResponseHandler& GetHandler(const QString& type) override;
  // EArvaleError "Handler %s already registered for command type \"%s.\"" when the
  // type (in any case) has a handler.
  void Register(std::unique_ptr<TeDentalResponseHandler> handler);
  // The registered types, sorted without regard to case.
  QStringList Types() const;

private:
  TNullObjectHandler m_null;
  std::map<QString, std::unique_ptr<TeDentalResponseHandler>> m_handlers;  // by lower-case type
};
