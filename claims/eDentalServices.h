#pragma once
// The eDental services: the one object through which the program sends everything to
// the eDental service and which receives everything that comes back. It ties together
// the audit log, the transport (the adapter's in the full program, the data server's
// "eDental" channel in the client program), the CHI patient search service and the
// response handlers, and writes every request that is not a claim document. The
// mediator makes it on first use, on the main thread (RegistereDentalServicesCreator).

#include "claims/eDentalAuditor.h"
#include "claims/eDentalResponses.h"
#include "mediator/TarvisMediator.h"
#include "model/decl/eDentalIntf.h"
#include "platform/eDentalInterop.h"
#include "store/DataServer.h"

#include <functional>
#include <memory>

class IEdiPreferences;
class IPracticePreferences;

// Makes the full program's eDental interop adapter.
using TeDentalInteropMaker = std::function<std::unique_ptr<IEDentalInterop>()>;

// Registers the maker of the full program's adapter (an empty one removes it); answers
// the maker registered before. Without one the full program's services cannot be made.
TeDentalInteropMaker SeteDentalInteropMaker(TeDentalInteropMaker maker);

// Registers with the mediator the creator of this program's eDental services: the full
// program's over the adapter of the registered maker, the client program's over the
// data server's channel.
void RegistereDentalServicesCreator(TProgramKind kind);

class TeDentalServices : public IeDentalServices {
public:
  // The full program's services, in this order: refused off the main thread ("eDental
  // services must be created on the main thread."); the audit log "eDentalLog.txt" in
  // the program's folder; the transport over the adapter the maker makes; the transport
  // made an observer of the process's data server (so that saved preferences reach the
  // adapter); the patient search service; the response handlers. When a step fails,
  // what was made is released (the observer removed) and the error passes on.
  TeDentalServices(const std::shared_ptr<IPracticePreferences>& practicePrefs,
                   const std::shared_ptr<IEdiPreferences>& ediPrefs, const TeDentalInteropMaker& makeAdapter);
  // The client program's services: the transport is the data server's "eDental"
  // channel (TeDentalProxyTransport), no observer is registered and the handlers are
  // the client's four.
  struct TClientProgram {};
  explicit TeDentalServices(TClientProgram);
  // Removes the observer, then releases the handlers, the search, the transport (and
  // with it the adapter) and the audit log.
  ~TeDentalServices() override;

  TeDentalServices(const TeDentalServices&) = delete;
  TeDentalServices& operator=(const TeDentalServices&) = delete;

  void Start() override {}
  void HandleResponse(const QString& responseType, const TJsonValue& params) override;
  // EArvaleError when no search service is registered in this program.
  void SearchPatient(int32_t patientCode, const QString& forename, std::shared_ptr<IPatientSearchResult>& result,
                     const TDentist& dentist, TDateTime dateOfBirth, TSex sex, const QString& chiNumber,
                     const QString& postcode, const QString& address, const QString& surname) override;
  void SendClaimFile(const QString& path) override;
  // The claim text is put into the request as it is (an empty one as ""), so that it
  // keeps its layout; the whole request goes to the debug log, then to the transport.
  void SendClaim(const QString& claimText) override;
  // The new request record is stored (with notification) before the request goes out,
  // and stays stored when sending fails.
  void RequestSchedule(std::shared_ptr<IScheduleInfo>& record) override;
  void Probe() override;
  void GetClaimCourses(std::shared_ptr<IRawKeyData>& rows) override;
  // The whole request is built before anything is sent: a missing EDI preferences
  // record, a pricing answer without "treatments" or with a member of another kind,
  // or a "qualifier" that is not an integer raises and sends nothing.
  void SendClaimsToSupport(const std::shared_ptr<IDentalPatient>& patient,
                           const std::shared_ptr<ITreatmentCourse>& course, const QString& additionalInfo,
                           const QString& subject, const QString& email, const QString& contact,
                           const QString& phone) override;
  void StartCheckingFeeFiles() override;

  // The support request's member for one pricing answer's parameters: "items" (one
  // per line of "treatments": "code", "description", "count" = the integer of
  // "qualifier", "freeCount" 0, "fee" = "value", "patientFee" = "patient"), then
  // "total" and "patientTotal" from "total"'s "dentist" and "patient" (0 without a
  // "total"). EArvaleError naming the member that is missing or of another kind.
  static TJsonValue SupportPricing(const TJsonValue& parameters);

  // The transport requests go through.
  IeDentalTransport& Transport() { return *m_transport; }

private:
  void makeHandlers(TeDentalResponseHandlerFactory::TProgram program);

  std::shared_ptr<IeDentalAuditor> m_auditor;
  std::shared_ptr<IeDentalTransport> m_transport;
  // The transport as the data server's observer (full program), and that server.
  std::shared_ptr<IServerObserver> m_observer;
  std::weak_ptr<IDataServer> m_observed;
  std::shared_ptr<IeDentalPatientSearchService> m_search;
  std::unique_ptr<IeDentalResponseHandlerFactory> m_handlers;
};
