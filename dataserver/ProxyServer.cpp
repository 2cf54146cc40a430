/*
 * Stands in for the data server on the client: a call becomes a Wire request, travels through the
 * transport as one block and comes back as a reply to decode. SendRequest is the common path, so a
 * transport must be set first and error checking sits in one place. Notifications run the other
 * way, from the transport through HandleNotification to the registered callbacks or, for eDental
 * messages, to the eDental services. TeDentalProxyTransport sends its requests out over the same
 * JSON channel.
 */
#include "dataserver/ProxyServer.h"

#include "model/JsonUtils.h"
#include "platform/Registry.h"
#include "platform/SysUtils.h"
#include "platform/CSIntf.h"
#include "dataserver/ClientUpdate.h"
#include "dataserver/TarvisWire.h"

#include <QBuffer>

#include <algorithm>

// --- TProxyServer ------------------------------------------------------------------

TProxyServer::~TProxyServer() {
  // The transport is shared and may outlive this server, so the callbacks are taken off it. It is
  // not disconnected here.
  if (m_transport) {
    m_transport->SetOnNotification({});
    m_transport->SetOnNotificationsLost({});
  }
}

// Connects the new transport before letting go of the old one, so a failed connection leaves the
// server working as before. A null transport just detaches the current one, and passing the
// current one again neither reconnects nor logs on again.
void TProxyServer::SetTransport(const std::shared_ptr<IProxyTransport>& transport) {
  if (transport == m_transport) return;
  if (transport) {
    // A strong pointer in the callbacks would form a cycle, since the server owns the transport
    // and the transport owns the callbacks. The server must already be held by a shared_ptr here;
    // otherwise the weak pointer is empty and notifications are dropped.
    std::weak_ptr<TProxyServer> weak = weak_from_this();
    // Set before connecting, so that a notification arriving right after the connection finds its
    // handler. The locked pointer keeps the server alive until the handler returns.
    transport->SetOnNotification([weak](IProxyTransport* sender, const QByteArray& block) {
      if (auto self = weak.lock()) self->HandleNotification(sender, block);
    });
    transport->SetOnNotificationsLost([weak](IProxyTransport*) {
      if (auto self = weak.lock(); self && self->m_onLost) self->m_onLost(self.get());
    });
    try {
      transport->SetConnected(true);
    } catch (...) {
      transport->SetOnNotification({});
      transport->SetOnNotificationsLost({});
      throw;
    }
  }
  // The callbacks go before the disconnect, so closing the old transport on purpose is not
  // reported as lost notifications.
  if (m_transport) {
    m_transport->SetOnNotification({});
    m_transport->SetOnNotificationsLost({});
    m_transport->SetConnected(false);
  }
  // Assigned before LogOn because SendRequest works through m_transport. An exception from LogOn
  // therefore leaves the new transport in place.
  m_transport = transport;
  if (m_transport) LogOn();
}

// Tells the server who is connecting and checks the version it answers. The default user name
// stands when the registry key cannot be opened. A differing version starts the update from inside
// this call, so SetTransport can end with the program asked to close or with an update error.
void TProxyServer::LogOn() {
  QString user = QStringLiteral("Arvale Client");
  TRegistry registry(KEY_READ);
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  if (registry.OpenKeyReadOnly(QStringLiteral("Network\\Logon")))
    user = registry.ReadString(QStringLiteral("Username"), user);
  const QString host = m_transport->GetHostName();
  auto reply = SendRequest(Wire::TLogonRequest{user, host});
  CheckServerVersion(*m_transport, Wire::DecodeVersionReply(reply->GetBlock()));
}

// CheckReply runs before the reply is handed out, so methods that ignore the result, such as
// Delete, still learn of a refusal through its exception.
std::shared_ptr<IRequestResult> TProxyServer::SendRequest(const Wire::TRequest& request) {
  if (!m_transport) throw Exception(QStringLiteral("No transport supplied to proxy server"));
  QByteArray block = Wire::EncodeRequest(request);
  std::shared_ptr<IRequestResult> reply = m_transport->ExchangeBlock(block);
  Wire::CheckReply(reply->GetBlock());
  return reply;
}

void TProxyServer::DoObjectChanged(int32_t id, uint8_t kind) {
  if (m_onObjectChanged) m_onObjectChanged(this, id, kind);
}

// Handles object changes; other kinds of notification are decoded and then ignored at this level.
void TProxyServer::HandleNotification(IProxyTransport*, const QByteArray& block) {
  Wire::TNotification notification = Wire::DecodeNotification(block);
  if (auto* changed = std::get_if<Wire::TObjectChangedNotification>(&notification))
    DoObjectChanged(changed->ID, changed->Kind);
}

int32_t TProxyServer::NewID() { return Wire::DecodeValueReply(SendRequest(Wire::TNewIDRequest{})->GetBlock()); }

// Gives null when the server's reply holds no object; Get turns that into an exception.
std::shared_ptr<IDataObject> TProxyServer::Load(int32_t id) {
  std::shared_ptr<IDataObject> object = Wire::DecodeObjectReply(SendRequest(Wire::TLoadRequest{id})->GetBlock());
  // The server sends the stored stream undecoded: the check a local load makes.
  if (object && object->GetID() != id)
    throw EDataServerError(QStringLiteral("Request to load object %1 resulted in object %2").arg(id).arg(object->GetID()));
  return object;
}

std::shared_ptr<IDataObject> TProxyServer::Get(int32_t id) {
  std::shared_ptr<IDataObject> object = Load(id);
  if (!object) throw EDataServerError(Format(u"Object %d not found", {id}));
  return object;
}

void TProxyServer::Save(const std::shared_ptr<IDataObject>& object, bool notify) { SaveAs(object, notify, false); }

// Serializes the object in memory and sends it, with direct choosing between the two kinds of save
// request. When saving fails, the exception comes before the ID and revision are touched, so the
// caller's object keeps both.
void TProxyServer::SaveAs(const std::shared_ptr<IDataObject>& object, bool notify, bool direct) {
  QBuffer stream;
  stream.open(QIODevice::WriteOnly);
  object->SaveToStream(stream);
  const QByteArray& bytes = stream.data();
  auto reply = direct ? SendRequest(Wire::TSaveDirectRequest{notify, bytes})
                      : SendRequest(Wire::TSaveRequest{notify, bytes});
  // Only once the server has stored it: the copy here then agrees with the stored one.
  object->SetID(Wire::DecodeValueReply(reply->GetBlock()));
  object->IncRevision();
}

void TProxyServer::Delete(int32_t id) { SendRequest(Wire::TDeleteRequest{id}); }

// Gives the observer's position in the list, and adding one twice does not duplicate it: after A
// and B get 0 and 1, adding A again gives 0.
int TProxyServer::AddObserver(const std::shared_ptr<IServerObserver>& observer) {
  auto it = std::find(m_observers.begin(), m_observers.end(), observer);
  if (it != m_observers.end()) return static_cast<int>(it - m_observers.begin());
  m_observers.push_back(observer);
  return static_cast<int>(m_observers.size()) - 1;
}

// Later observers move down, so positions handed out earlier no longer hold: removing A from A, B
// puts B at 0. An observer that is not in the list is ignored.
void TProxyServer::RemoveObserver(const std::shared_ptr<IServerObserver>& observer) {
  std::erase(m_observers, observer);
}

void TProxyServer::ForEachObject(bool, const TForEachObjectCallback&) {
  throw Exception(QStringLiteral("Iterate not implemented for proxy servers"));
}

// The last two arguments are not passed on; the request carries -1 for both, whatever the caller
// gives.
std::shared_ptr<IRawKeyData> TProxyServer::QueryRawKeyData(const QString& name, const TConstArray& low,
                                                           const TConstArray& high, int32_t, int32_t) {
  return Wire::DecodeRawKeyDataReply(SendRequest(Wire::TRawKeyDataRequest{name, low, high, -1, -1})->GetBlock());
}

// --- TTarvisProxyServer ------------------------------------------------------------

std::shared_ptr<TTarvisProxyServer> TTarvisProxyServer::Create() {
  // Being owned by a shared_ptr from the start is what lets SetTransport take a usable weak
  // pointer.
  return std::shared_ptr<TTarvisProxyServer>(new TTarvisProxyServer());
}

// Common path of the lists that are ranges of an index. TarvisQueries works out the index and its
// bounds, and the server does the search and answers with IDs, not objects.
std::vector<int32_t> TTarvisProxyServer::ListByQuery(const TIndexQuery& query) {
  return Wire::DecodeIDListReply(
      SendRequest(Wire::TKeyRangeRequest{query.Index, query.Low, query.High, -1, -1})->GetBlock());
}

// Asks for the IDs of a whole index by name, without bounds.
std::vector<int32_t> TTarvisProxyServer::ListKeyIDs(const QString& index) {
  return Wire::DecodeIDListReply(SendRequest(Wire::TKeyIDsRequest{index})->GetBlock());
}

void TTarvisProxyServer::SetStaffMemberIsIn(uint8_t staffID, bool isIn) {
  SendRequest(Wire::TStaffInRequest{staffID, isIn});
}

// An unknown code gives null, while an object that is not a patient is an error, so callers can
// tell "not found" from a wrong answer.
std::shared_ptr<IPatient> TTarvisProxyServer::FindPatientByCode(int32_t code) {
  std::shared_ptr<IDataObject> object =
      Wire::DecodeObjectReply(SendRequest(Wire::TFindPatientRequest{code})->GetBlock());
  if (!object) return nullptr;
  auto patient = std::dynamic_pointer_cast<IPatient>(object);
  if (!patient) throw EInvalidCast(QStringLiteral("Interface not supported"));
  return patient;
}

std::vector<int32_t> TTarvisProxyServer::ListPatientsBySurname(QChar initial, const QString& surname) {
  return Wire::DecodeIDListReply(SendRequest(Wire::TSurnameRequest{initial, surname})->GetBlock());
}

std::vector<int32_t> TTarvisProxyServer::ListStaffDayAppointments(uint8_t staffID, TDateTime day) {
  return Wire::DecodeIDListReply(SendRequest(Wire::TStaffDayRequest{staffID, day})->GetBlock());
}

// A span of time goes out as an index range, whereas the list for a single day has a request of
// its own.
std::vector<int32_t> TTarvisProxyServer::ListStaffAppointmentsBetween(uint8_t staffID, TDateTime from, TDateTime to) {
  return ListByQuery(TarvisQueries::StaffAppointmentsBetween(staffID, from, to));
}

std::vector<int32_t> TTarvisProxyServer::ListLocationDayAppointments(uint8_t location, TDateTime day) {
  return Wire::DecodeIDListReply(SendRequest(Wire::TLocationDayRequest{location, day})->GetBlock());
}

std::vector<int32_t> TTarvisProxyServer::ListPatientAppointments(int32_t patientID) {
  return ListByQuery(TarvisQueries::PatientAppointments(patientID));
}

void TTarvisProxyServer::GetAppointmentBlocks(const std::vector<uint8_t>& staffIDs, TDateTime from, TDateTime to,
                                              TAppointmentBlocks& blocks) {
  // The request is kept in a variable because the decoder needs it again to read the reply. blocks
  // is assigned after decoding, so an exception leaves the caller's value alone.
  const Wire::TAppointmentBlocksRequest request{from, to, staffIDs};
  blocks = Wire::DecodeAppointmentBlocksReply(SendRequest(request)->GetBlock(), request);
}

int32_t TTarvisProxyServer::NextCounterValue(TCounterType type) {
  return Wire::DecodeValueReply(SendRequest(Wire::TNextCounterRequest{type})->GetBlock());
}

int32_t TTarvisProxyServer::GetCounterValue(TCounterType type) {
  return Wire::DecodeValueReply(SendRequest(Wire::TGetCounterRequest{type})->GetBlock());
}

// The reply carries nothing for the caller; a refusal arrives as an exception from SendRequest.
void TTarvisProxyServer::SetCounterValue(TCounterType type, int32_t value) {
  SendRequest(Wire::TSetCounterRequest{type, value});
}

std::vector<int32_t> TTarvisProxyServer::ListDentistPatients(uint8_t dentistID) {
  return ListByQuery(TarvisQueries::DentistPatients(dentistID));
}

std::vector<int32_t> TTarvisProxyServer::ListChartLayoutIDs() { return ListKeyIDs(QStringLiteral("ChartLayoutByID")); }

// Throws for any date, so a caller working through the proxy cannot look up a fee scale this way;
// ListFeeScaleIDs does work here.
std::shared_ptr<IFeeScale2> TTarvisProxyServer::FindFeeScaleByDate(TDateTime) {
  throw Exception(QStringLiteral("TTarvisProxyServer.GetFeeScaleByDate not yet implemented"));
}

std::vector<int32_t> TTarvisProxyServer::ListFeeScaleIDs() { return ListKeyIDs(QStringLiteral("FeeScaleByDate")); }

std::vector<int32_t> TTarvisProxyServer::ListRecallPatients(bool letter, uint8_t dentistID, TDateTime from,
                                                            TDateTime to) {
  return ListByQuery(TarvisQueries::RecallPatients(letter, dentistID, from, to));
}

std::vector<int32_t> TTarvisProxyServer::ListRecallAppointments(uint8_t staffID, TDateTime from, TDateTime to) {
  return ListByQuery(TarvisQueries::RecallAppointments(staffID, from, to));
}

std::vector<int32_t> TTarvisProxyServer::ListHygienistRecallPatients(TDateTime from, TDateTime to) {
  return ListByQuery(TarvisQueries::HygienistRecallPatients(from, to));
}

std::vector<int32_t> TTarvisProxyServer::ListMoneyDuePatients(uint8_t dentistID, bool openCoursesOnly) {
  return ListByQuery(TarvisQueries::MoneyDuePatients(dentistID, openCoursesOnly));
}

// Blocks until the server has answered. Both texts go to the log in full, and reply is assigned
// once the answer has been decoded, so an exception leaves it as it was.
void TTarvisProxyServer::Request(const QString& channel, const TJsonValue& data, QString& reply) {
  const QString text = Wire::JsonChannelRequestText(channel, data);
  CodeSite().LogText(QStringLiteral("Json channel request: ") + text);
  reply = Wire::DecodeJsonReply(SendRequest(Wire::TJsonChannelRequest{text})->GetBlock());
  CodeSite().LogText(QStringLiteral("JSON channel result: ") + reply);
}

// Replaces the base handling instead of calling it, so object changes are passed on here too and
// the block is decoded once. A new kind of notification needs a branch here, or it is dropped
// without a word.
void TTarvisProxyServer::HandleNotification(IProxyTransport*, const QByteArray& block) {
  Wire::TNotification notification = Wire::DecodeNotification(block);
  if (auto* changed = std::get_if<Wire::TObjectChangedNotification>(&notification)) {
    DoObjectChanged(changed->ID, changed->Kind);
  } else if (auto* appointment = std::get_if<Wire::TAppointmentChangedNotification>(&notification)) {
    if (m_onAppointmentChanged) m_onAppointmentChanged(this, appointment->StaffID, appointment->Day);
  } else if (auto* json = std::get_if<Wire::TJsonChannelNotification>(&notification)) {
    HandleChannelNotification(json->Text);
  }
}

// Unwraps the message step by step: channel, response name, parameters. On channel "EDENTAL", the
// data {"response":"Status","params":{"n":1}} ends as HandleResponse("Status", {"n":1}). Empty
// text and unknown channels are logged and dropped, while a malformed eDental message throws.
void TTarvisProxyServer::HandleChannelNotification(const QString& text) {
  if (text.isEmpty()) {
    CodeSite().LogWarning(QStringLiteral("Zero length JSON channel notification."));
    return;
  }
  Wire::TJsonChannelMessage message = Wire::ReadJsonChannelText(text);
  if (message.Channel.isEmpty()) throw EArvaleError(QStringLiteral("Channel name missing in JSON notification"));
  if (message.Channel.compare(QStringLiteral("eDental"), Qt::CaseInsensitive) != 0) {
    CodeSite().LogText(Format(u"Unknown JSON channel \"%s\" notification: %s",
                              {message.Channel, TJsonUtils::JsonToText(message.Data)}));
    return;
  }
  // Data of another type, such as an array, gets its own error here instead of being reported as a
  // missing response field.
  if (!message.Data.is_object()) throw EInvalidCast(QStringLiteral("Invalid class typecast"));
  const auto response = message.Data.find("response");
  // A response that is not a string is treated like a missing one: {"response":5} gives an empty
  // type and the error below.
  const QString type = response != message.Data.end() && response->is_string()
                           ? QString::fromStdString(response->get<std::string>())
                           : QString();
  if (type.isEmpty()) throw EArvaleError(QStringLiteral("Response field missing in eDental notification"));
  const auto found = message.Data.find("params");
  // Missing parameters are handed on as a JSON null, so a handler has to accept null.
  const TJsonValue params = found != message.Data.end() ? *found : TJsonValue();
  // Responses of type "log" are left out of this log entry but are handled like the others.
  if (type.compare(QStringLiteral("log"), Qt::CaseInsensitive) != 0)
    CodeSite().LogText(Format(u"Handling eDental response \"%s\": %s", {type, TJsonUtils::JsonToText(params)}));
  // Asked for anew with each response, so services that are created or replaced later are picked
  // up.
  std::shared_ptr<IeDentalServices> services = m_eDentalServices ? m_eDentalServices() : nullptr;
  // A response that nothing can handle is reported, not dropped without a word.
  if (!services) throw EArvaleError(Format(u"No eDental services to handle the response \"%s\"", {type}));
  services->HandleResponse(type, params);
}

// --- TeDentalProxyTransport ---------------------------------------------------------

void TeDentalProxyTransport::Send(const QString& requestText) {
  // Parsed first, so text that is not a valid JSON object fails before anything reaches the
  // server.
  const TJsonValue request = TJsonUtils::ParseObject(requestText);
  // Works with a data server that offers the JSON channel; one that does not, or none at all, ends
  // in the exception below.
  auto channel = std::dynamic_pointer_cast<IJsonChannel>(DataServer());
  if (!channel) throw EInvalidCast(QStringLiteral("Interface not supported"));
  QString reply;
  // The immediate reply is not handed to the caller, as Send returns nothing. eDental responses
  // come back separately, as notifications on the channel of the same name.
  channel->Request(QStringLiteral("eDental"), request, reply);
}
