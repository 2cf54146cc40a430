/*
 * Carries requests to the eDental adapter and brings its answers back. Send and FunctionRequest
 * pass text straight to the adapter; answers are posted by window handle to the sync form, whose
 * callback runs DecodeResponse, which hands the type and parameters to the response callback. The
 * window therefore has to exist before the adapter is initialized and has to go before the adapter
 * is released. A save of either preferences record comes in through ObjectSaved and sends the
 * practice data again.
 */
#include "claims/eDentalTransport.h"

#include "model/JsonUtils.h"
#include "model/PracticePrefs.h"
#include "model/claims/EdiHelper.h"
#include "model/claims/EdiPrefs.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/CSIntf.h"
#include "platform/Exceptions.h"
#include "platform/SharedRoutines.h"
#include "platform/SysUtils.h"

TeDentalTransport::TeDentalTransport(const std::shared_ptr<IPracticePreferences>& practicePrefs,
                                     const std::shared_ptr<IEdiPreferences>& ediPrefs,
                                     std::shared_ptr<IeDentalAuditor> auditor, TeDentalResponseEvent onResponse,
                                     std::unique_ptr<IEDentalInterop> adapter)
    : TeDentalTransportBase(std::move(onResponse)), m_auditor(std::move(auditor)) {
  m_window = std::make_unique<TeDentalResponseSyncForm>();
  m_window->SetCallback([this](TeDentalResponseSyncForm&, const QString& text) { DecodeResponse(text); });
  m_window->SetAuditor(m_auditor);
  m_adapter = std::move(adapter);
  if (!m_adapter) throw EArvaleError(QStringLiteral("The eDental interop adapter is not available"));
  // PracticeData raises on missing preferences, so this fails before the adapter has been
  // initialized.
  const QString document = TJsonUtils::JsonToText(PracticeData(practicePrefs, ediPrefs));
  if (m_auditor) m_auditor->Log(TAuditLevel::Debug, TAuditDirection::General, QStringLiteral("Connecting to eDental Adapter"));
  CodeSite().LogStringList(QStringLiteral("Initializing eDental adapter with practice data"),
                           document.split(QStringLiteral("\n")));
  const int handle = m_window->Handle();
  // The callback captures only the handle number, not this object or the window, so an answer that
  // comes late holds no pointer to anything freed.
  m_adapter->Initialize(document, [handle](const QString& text) { TeDentalResponseSyncForm::PostResponse(handle, text); });
  CodeSite().LogText(Format(u"Sync form created with handle %d", {handle}));
}

TeDentalTransport::~TeDentalTransport() {
  // The callback captures this object, so it is cleared first; the adapter is released last, when
  // no window is left to take its answers.
  m_window->SetCallback(nullptr);
  m_window.reset();  // leaves the live receivers: later callbacks are dropped
  if (m_auditor) {
    // An exception leaving a destructor would end the program, so a failure to write the log is
    // dropped and the adapter is still released.
    try {
      m_auditor->Log(TAuditLevel::Debug, TAuditDirection::General, QStringLiteral("Disconnecting from eDental Adapter"));
    } catch (...) {
    }
  }
  m_adapter.reset();
}

QString TeDentalTransport::SiteIdText(const QString& siteNumber) {
  bool ok = false;
  const qlonglong value = siteNumber.toLongLong(&ok);
  // An integer outside the 32-bit range, such as "3000000000", is returned as it was typed, and so
  // is empty text, which does not parse.
  return ok && value >= INT32_MIN && value <= INT32_MAX ? QString::number(value) : siteNumber;
}

TJsonValue TeDentalTransport::PracticeData(const std::shared_ptr<IPracticePreferences>& practicePrefs,
                                           const std::shared_ptr<IEdiPreferences>& ediPrefs) {
  if (!practicePrefs) throw EArvaleError(QStringLiteral("No practice preferences for the eDental adapter"));
  if (!ediPrefs) throw EArvaleError(QStringLiteral("No EDI preferences for the eDental adapter"));
  TJsonValue document = TJsonValue::object();
  document["siteId"] = SiteIdText(ediPrefs->GetSiteNumber()).toStdString();
  document["practiceName"] = practicePrefs->GetPracticeName().toStdString();
  document["address"] = practicePrefs->GetPracticeAddress().GetText().toStdString();
  document["arvaleCommonAppDataPath"] = CommonAppDataFolder().toStdString();
  return document;
}

void TeDentalTransport::Send(const QString& requestText) {
  CodeSite().LogText(QStringLiteral("eDental request: ") + requestText);
  // An empty optional means the adapter accepted the request; a value is its reason for refusing.
  const std::optional<QString> refusal = m_adapter->Send(requestText);
  if (refusal) {
    CodeSite().LogError(*refusal);
    throw EArvaleError(*refusal);
  }
}

QString TeDentalTransport::FunctionRequest(const QString& requestText) {
  CodeSite().LogText(QStringLiteral("eDental function request: ") + requestText);
  return m_adapter->FunctionRequest(requestText);
}

void TeDentalTransport::ObjectSaved(const std::shared_ptr<IDataObject>& object) {
  if (!object) return;
  const int32_t id = object->GetID();
  // Saves of other records arrive here too and are ignored.
  if (id != PracticePreferencesID && id != EdiPreferencesID) return;
  try {
    std::shared_ptr<IPracticePreferences> practicePrefs;
    std::shared_ptr<IEdiPreferences> ediPrefs;
    // The saved object supplies one half of the document and the other half is looked up. If
    // either ends up null, through a failed cast or because there is no data server, PracticeData
    // raises and no update is sent.
    if (id == PracticePreferencesID) {
      practicePrefs = std::dynamic_pointer_cast<IPracticePreferences>(object);
      ediPrefs = TCountersHelper::CachedEdiPreferences();
    } else {
      ediPrefs = std::dynamic_pointer_cast<IEdiPreferences>(object);
      if (const std::shared_ptr<IDataServer> server = DataServer())
        practicePrefs = std::dynamic_pointer_cast<IPracticePreferences>(server->Get(PracticePreferencesID));
    }
    Request(QStringLiteral("updateStaticData"), PracticeData(practicePrefs, ediPrefs));
  } catch (const Exception& e) {
    // The save itself went through; the adapter keeps the practice data it had.
    CodeSite().LogCurrentException();
    if (m_auditor)
      m_auditor->Log(TAuditLevel::Error, TAuditDirection::Sending,
                     Format(u"%s while sending the practice data. %s", {QString::fromLatin1(e.className()), e.message()}));
  }
}

void TeDentalTransport::ObjectDeleted(int32_t) {}

void TeDentalTransport::DecodeResponse(const QString& text) {
  try {
    const TJsonValue answer = TJsonUtils::ParseObject(text);
    const auto response = answer.find("response");
    // A "response" that is absent, not a string or only blanks becomes empty text, so all three
    // end in the same error below.
    const QString type =
        response != answer.end() && response->is_string() ? QString::fromStdString(response->get<std::string>()).trimmed() : QString();
    // Answers of type "log" are not echoed to the debug log; trimming and ignoring case make " Log
    // " count as one.
    if (type.compare(QLatin1String("log"), Qt::CaseInsensitive) != 0)
      CodeSite().LogText(QStringLiteral("JSON response: ") + text);
    const QString missing = QStringLiteral("\"%s\" property is missing or empty in JSON received from eDental interop (%s).");
    if (type.isEmpty()) throw EArvaleError(Format(missing, {QStringLiteral("response"), text}));
    const auto params = answer.find("params");
    // Only presence is tested: an empty "params" object is passed on to the callback.
    if (params == answer.end()) throw EArvaleError(Format(missing, {QStringLiteral("params"), text}));
    if (m_onResponse) m_onResponse(type, *params);
  } catch (...) {
    // An exception from the response callback lands here too, so this entry does not prove that
    // the text was malformed. The error goes on to the caller.
    CodeSite().LogError(QStringLiteral("Error decoding JSON response: ") + text);
    throw;
  }
}
