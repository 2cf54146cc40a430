/*
 * Holds the process-wide dental factory, mediator, data server and two event hooks in one
 * structure, and hands them out under its mutex. The public functions go through get, which copies
 * a member, or set, which swaps a new value in and returns the old one. The Connected functions
 * turn a null reference into an exception. At the end, or on request, the three references are
 * dropped in a fixed order.
 */
#include "model/decl/TarvisServerIntf.h"

#include "model/decl/TarvisIntf.h"
#include "platform/Exceptions.h"

#include <mutex>

namespace {

// The process-wide references, released in this order at the end of the process.
struct TVariables {
  std::mutex mutex;
  std::shared_ptr<IDentalFactory> factory;
  std::shared_ptr<IMediator> mediator;
  std::shared_ptr<IDataServer> server;
  TAppointmentChangedEvent appointmentChangedHook;
  TObjectChangedEvent objectChangedHook;

  // Once the members are swapped out, code run by a destructor here finds null in DataServer() or
  // Mediator() instead of an object half torn down. A second call finds nothing to release. The
  // two hooks stay set.
  void release() {
    std::shared_ptr<IDentalFactory> f;
    std::shared_ptr<IMediator> m;
    std::shared_ptr<IDataServer> s;
    {
      std::lock_guard lock(mutex);
      f.swap(factory);
      m.swap(mediator);
      s.swap(server);
    }
    // Outside the lock: releasing one may reach for another.
    f.reset();
    m.reset();
    s.reset();
  }
  // Members are destroyed after this body, so the mutex still works while release() runs.
  ~TVariables() { release(); }
};

TVariables& variables() {
  // Made on the first call, so it also serves callers that run during static initialisation.
  static TVariables v;
  return v;
}

template <class T>
T get(T TVariables::*member) {
  TVariables& v = variables();
  std::lock_guard lock(v.mutex);
  // Copied under the lock: the caller's copy keeps the object alive even if another thread
  // replaces the member at once.
  return v.*member;
}

// Puts the value in and hands back the one it replaced.
template <class T>
T set(T TVariables::*member, T value) {
  TVariables& v = variables();
  std::lock_guard lock(v.mutex);
  // The old value ends up in the parameter and leaves with the return, so its last reference is
  // not dropped while the mutex is held.
  std::swap(v.*member, value);
  return value;
}

}  // namespace

std::shared_ptr<IDataServer> DataServer() { return get(&TVariables::server); }
std::shared_ptr<IDataServer> ConnectedDataServer() {
  std::shared_ptr<IDataServer> server = DataServer();
  if (!server) throw EArvaleError(QStringLiteral("No data server is connected"));
  return server;
}
std::shared_ptr<IDataServer> SetDataServer(std::shared_ptr<IDataServer> server) {
  return set(&TVariables::server, std::move(server));
}
std::shared_ptr<ITarvisServer> TarvisServer() { return std::dynamic_pointer_cast<ITarvisServer>(DataServer()); }
std::shared_ptr<ITarvisServer> ConnectedTarvisServer() {
  std::shared_ptr<ITarvisServer> server = TarvisServer();
  // Also reached when a server is connected that is not an ITarvisServer, with the same message.
  if (!server) throw EArvaleError(QStringLiteral("No data server is connected"));
  return server;
}

std::shared_ptr<IMediator> Mediator() { return get(&TVariables::mediator); }
std::shared_ptr<IMediator> SetMediator(std::shared_ptr<IMediator> mediator) {
  return set(&TVariables::mediator, std::move(mediator));
}
std::shared_ptr<IDentalFactory> DentalFactory() { return get(&TVariables::factory); }
std::shared_ptr<IDentalFactory> SetDentalFactory(std::shared_ptr<IDentalFactory> factory) {
  return set(&TVariables::factory, std::move(factory));
}

TAppointmentChangedEvent AppointmentChangedHook() { return get(&TVariables::appointmentChangedHook); }
TAppointmentChangedEvent SetAppointmentChangedHook(TAppointmentChangedEvent hook) {
  return set(&TVariables::appointmentChangedHook, std::move(hook));
}

TObjectChangedEvent ObjectChangedHook() { return get(&TVariables::objectChangedHook); }
TObjectChangedEvent SetObjectChangedHook(TObjectChangedEvent hook) {
  return set(&TVariables::objectChangedHook, std::move(hook));
}

void ReleaseTarvisVariables() { variables().release(); }
