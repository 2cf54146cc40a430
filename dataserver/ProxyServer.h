#pragma once
// The client program's data server. TTarvisProxyServer is an ITarvisServer that its
// callers cannot tell from the local server: each operation becomes one request of the
// wire protocol (wire/WireProtocol.h) over the transport (WinsockTransport.h), a few
// are answered here, and the server's notifications come back as the same change
// events that the local server raises. Server observers (IServerObserver) are kept but
// never called: the client's windows follow changes through the change events.
//
// The JSON channel carries the eDental requests of the client program
// (TeDentalProxyTransport) to the server; the server's eDental responses arrive as
// channel notifications and go to the eDental services.

#include "model/decl/TarvisServerIntf.h"
#include "model/decl/eDentalIntf.h"
#include "model/eDentalTransportBase.h"
#include "store/JsonSerialization.h"
#include "wire/WireProtocol.h"
#include "dataserver/TarvisServer.h"
#include "dataserver/WinsockTransport.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class IProxyServer : public virtual IInterface {
public:
  virtual std::shared_ptr<IProxyTransport> GetTransport() const = 0;
  // Connects the transport, logs on and compares the versions (a different server
  // version starts the self-update). The same transport again does nothing; when the
  // connect fails, the transport held before stays.
  virtual void SetTransport(const std::shared_ptr<IProxyTransport>& transport) = 0;
};

// A named channel to the server: one JSON request, one text back.
class IJsonChannel : public virtual IInterface {
public:
  virtual void Request(const QString& channel, const TJsonValue& data, QString& reply) = 0;
};

// The eDental services that channel notifications go to; empty when there are none.
using TeDentalServicesProvider = std::function<std::shared_ptr<IeDentalServices>()>;

class TProxyServer : public virtual IProxyServer,
                     public virtual IDataServer,
                     public std::enable_shared_from_this<TProxyServer> {
public:
  ~TProxyServer() override;

  // IProxyServer
  std::shared_ptr<IProxyTransport> GetTransport() const override { return m_transport; }
  void SetTransport(const std::shared_ptr<IProxyTransport>& transport) override;

  // IDataServer
  TObjectChangedEvent GetOnObjectChanged() const override { return m_onObjectChanged; }
  void SetOnObjectChanged(TObjectChangedEvent event) override { m_onObjectChanged = std::move(event); }
  int32_t NewID() override;
  std::shared_ptr<IDataObject> Load(int32_t id) override;
  // As Load; "Object %d not found" when there is none.
  std::shared_ptr<IDataObject> Get(int32_t id) override;
  void Save(const std::shared_ptr<IDataObject>& object, bool notify) override;
  void Delete(int32_t id) override;
  int AddObserver(const std::shared_ptr<IServerObserver>& observer) override;
  void RemoveObserver(const std::shared_ptr<IServerObserver>& observer) override;
  // "Iterate not implemented for proxy servers".
  void ForEachObject(bool ignoreErrors, const TForEachObjectCallback& callback) override;
  // The data reference and reserved arguments are not sent (the request carries -1).
  std::shared_ptr<IRawKeyData> QueryRawKeyData(const QString& name, const TConstArray& low, const TConstArray& high,
                                               int32_t dataRef, int32_t reserved) override;
  // Nothing: the server brackets each request itself.
  void BeginUpdate() override {}
  void EndUpdate() override {}

  // Notifications were lost on the way (more than the queue holds, or one that could
  // not be handled): whoever caches stored objects reads them again.
  void SetOnNotificationsLost(std::function<void(IDataServer* sender)> event) { m_onLost = std::move(event); }
  int ObserverCount() const { return static_cast<int>(m_observers.size()); }

protected:
  TProxyServer() = default;

  virtual void DoObjectChanged(int32_t id, uint8_t kind);
  // The transport's notification handler (main thread).
  virtual void HandleNotification(IProxyTransport* sender, const QByteArray& block);

  // Sends the request and answers the checked reply: "No transport supplied to proxy
  // server" without a transport, EServerError with the server's text for an error
  // reply.
  std::shared_ptr<IRequestResult> SendRequest(const Wire::TRequest& request);
  void SaveAs(const std::shared_ptr<IDataObject>& object, bool notify, bool direct);

private:
  void LogOn();

  std::shared_ptr<IProxyTransport> m_transport;
  TObjectChangedEvent m_onObjectChanged;
  std::function<void(IDataServer*)> m_onLost;
  std::vector<std::shared_ptr<IServerObserver>> m_observers;
};

class TTarvisProxyServer : public TProxyServer,
                           public virtual ITarvisServer,
                           public virtual IJsonChannel,
                           public virtual ITarvisLocalServer {
public:
  // Unconnected: SetTransport connects it.
  static std::shared_ptr<TTarvisProxyServer> Create();

  // Where eDental responses go (the mediator's eDental services).
  void SeteDentalServicesProvider(TeDentalServicesProvider provider) { m_eDentalServices = std::move(provider); }

  // ITarvisServer
  TAppointmentChangedEvent GetOnAppointmentChanged() const override { return m_onAppointmentChanged; }
  void SetOnAppointmentChanged(TAppointmentChangedEvent event) override { m_onAppointmentChanged = std::move(event); }
  void SetStaffMemberIsIn(uint8_t staffID, bool isIn) override;
  bool GetAppointmentLogging() const override { return false; }
  void SetAppointmentLogging(bool) override {}
  // EInvalidCast "Interface not supported" when the object found is not a patient.
  std::shared_ptr<IPatient> FindPatientByCode(int32_t code) override;
  std::vector<int32_t> ListPatientsBySurname(QChar initial, const QString& surname) override;
  std::vector<int32_t> ListStaffDayAppointments(uint8_t staffID, TDateTime day) override;
  std::vector<int32_t> ListStaffAppointmentsBetween(uint8_t staffID, TDateTime from, TDateTime to) override;
  std::vector<int32_t> ListLocationDayAppointments(uint8_t location, TDateTime day) override;
  std::vector<int32_t> ListPatientAppointments(int32_t patientID) override;
  void GetAppointmentBlocks(const std::vector<uint8_t>& staffIDs, TDateTime from, TDateTime to,
                            TAppointmentBlocks& blocks) override;
  void ReservedDateRange(TDateTime, TDateTime) override {}
  int32_t NextCounterValue(TCounterType type) override;
  int32_t GetCounterValue(TCounterType type) override;
  void SetCounterValue(TCounterType type, int32_t value) override;
  std::vector<int32_t> ListDentistPatients(uint8_t dentistID) override;
  // An empty list; nothing is sent.
  std::vector<int32_t> ListPatientCoursesBetween(int32_t, TDateTime, TDateTime) override { return {}; }
  std::vector<int32_t> ListChartLayoutIDs() override;
  // "TTarvisProxyServer.GetFeeScaleByDate not yet implemented".
  std::shared_ptr<IFeeScale2> FindFeeScaleByDate(TDateTime date) override;
  std::vector<int32_t> ListFeeScaleIDs() override;
  std::vector<int32_t> ListRecallPatients(bool letter, uint8_t dentistID, TDateTime from, TDateTime to) override;
  std::vector<int32_t> ListRecallAppointments(uint8_t staffID, TDateTime from, TDateTime to) override;
  std::vector<int32_t> ListHygienistRecallPatients(TDateTime from, TDateTime to) override;
  std::vector<int32_t> ListMoneyDuePatients(uint8_t dentistID, bool openCoursesOnly) override;
  void CheckPayments() override {}
  void SaveDirect(const std::shared_ptr<IDataObject>& object, bool notify) override { SaveAs(object, notify, true); }

  // IJsonChannel
  void Request(const QString& channel, const TJsonValue& data, QString& reply) override;

  // ITarvisLocalServer
  const TChartLayoutList& GetChartLayouts() override { return m_local.GetChartLayouts(); }
  void DeleteChartLayout(int index) override { m_local.DeleteChartLayout(index); }
  void FreeChartLayouts() override { m_local.FreeChartLayouts(); }

protected:
  TTarvisProxyServer() : m_local(*this) {}

  void HandleNotification(IProxyTransport* sender, const QByteArray& block) override;

private:
  std::vector<int32_t> ListByQuery(const TIndexQuery& query);
  std::vector<int32_t> ListKeyIDs(const QString& index);
  void HandleChannelNotification(const QString& text);

  TAppointmentChangedEvent m_onAppointmentChanged;
  TeDentalServicesProvider m_eDentalServices;
  TTarvisLocalServerImpl m_local;
};

// The client program's eDental transport: every request goes to the server on the
// data server's JSON channel "eDental"; the server's answer to the request itself is
// not used, the responses arrive later as channel notifications.
class TeDentalProxyTransport : public TeDentalTransportBase {
public:
  using TeDentalTransportBase::TeDentalTransportBase;
  // The text must be JSON; the process's data server must have a JSON channel.
  void Send(const QString& requestText) override;
};
