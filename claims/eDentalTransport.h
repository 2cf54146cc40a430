#pragma once
// The full program's eDental transport: owns the eDental interop adapter, hands it the
// practice data document, sends each request through it, and decodes the adapter's
// answers on the main thread (they arrive through a TeDentalResponseSyncForm) into
// the response callback. As a data-server observer it sends the practice data again
// ("updateStaticData") when the practice or EDI preferences are saved.

#include "claims/eDentalAuditor.h"
#include "claims/eDentalResponseSyncFrm.h"
#include "model/eDentalTransportBase.h"
#include "platform/eDentalInterop.h"
#include "store/DataServer.h"

#include <memory>

class IEdiPreferences;
class IPracticePreferences;

// The fixed IDs of the records whose saving sends the practice data again.
inline constexpr int32_t PracticePreferencesID = 0x7FFFFC16;
inline constexpr int32_t EdiPreferencesID = 0x7FFFFFF7;

// The extended adapter transport: adds the synchronous request.
class IeDentalAdapterTransport : public virtual IeDentalTransport {
public:
  virtual QString FunctionRequest(const QString& requestText) = 0;
};

class TeDentalTransport : public TeDentalTransportBase, public IeDentalAdapterTransport, public IServerObserver {
public:
  // Connects the adapter (steps in the order of the channel's start-up); if a step
  // fails, what was made is freed and the error passes on.
  TeDentalTransport(const std::shared_ptr<IPracticePreferences>& practicePrefs,
                    const std::shared_ptr<IEdiPreferences>& ediPrefs, std::shared_ptr<IeDentalAuditor> auditor,
                    TeDentalResponseEvent onResponse, std::unique_ptr<IEDentalInterop> adapter);
  ~TeDentalTransport() override;

  // "eDental request: " + text to the debug log, then to the adapter. A refusal
  // raises EArvaleError with exactly the adapter's reason; a failed call EComError.
  void Send(const QString& requestText) override;
  QString FunctionRequest(const QString& requestText) override;

  void ObjectSaved(const std::shared_ptr<IDataObject>& object) override;
  void ObjectDeleted(int32_t id) override;

  // The practice data document: "siteId", "practiceName", "address",
  // "arvaleCommonAppDataPath", in that order.
  static TJsonValue PracticeData(const std::shared_ptr<IPracticePreferences>& practicePrefs,
                                 const std::shared_ptr<IEdiPreferences>& ediPrefs);
  // The site number as sent: the decimal text of its integer value when the whole
  // text is an integer ("0042" -> "42"), else unchanged.
  static QString SiteIdText(const QString& siteNumber);

  // The decoder the response window calls: the answer's "response" (trimmed) and its
  // "params" to the response callback. EInvalidCast for a text that is not a JSON
  // object, EArvaleError naming "response" or "params" when one is missing.
  void DecodeResponse(const QString& text);

  TeDentalResponseSyncForm& ResponseWindow() { return *m_window; }

private:
  std::shared_ptr<IeDentalAuditor> m_auditor;
  std::unique_ptr<TeDentalResponseSyncForm> m_window;
  std::unique_ptr<IEDentalInterop> m_adapter;
};
