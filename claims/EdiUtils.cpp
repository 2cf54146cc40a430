#include "claims/EdiUtils.h"

#include "model/claims/EdiHelper.h"
#include "dataserver/ProxyServer.h"
#include "dataserver/WinsockTransport.h"
#include "mediator/TarvisMediator.h"
#include "model/decl/TarvisIntf.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/Exceptions.h"
#include "platform/SharedRoutines.h"
#include "platform/UserInteraction.h"

namespace {

TEdiUtils::THooks defaultHooks() {
  TEdiUtils::THooks hooks;
  hooks.IsClientProgram = [] {
    auto mediator = std::dynamic_pointer_cast<TMediator>(Mediator());
    return mediator && mediator->GetProgramKind() == TProgramKind::pkClient;
  };
  hooks.EdiTransport = [] { return TCountersHelper::CachedEdiPreferences()->GetEdiTransport(); };
  hooks.ServerAddress = [] {
    auto proxy = std::dynamic_pointer_cast<IProxyServer>(DataServer());
    auto transport = proxy ? proxy->GetTransport() : nullptr;
    return transport ? transport->GetPeerAddress() : QString();
  };
  hooks.LocalIPAddress = [] { return GetLocalIPAddress(); };
  hooks.SavePracticePreferences = [] {
    auto server = TarvisServer();
    if (!server) throw EArvaleError(QStringLiteral("Not connected to the data server"));
    server->SaveDirect(Mediator()->GetPracticePreferences(), true);
  };
  return hooks;
}

}  // namespace

TEdiUtils::THooks& TEdiUtils::Hooks() {
  static THooks hooks = defaultHooks();
  return hooks;
}

bool TEdiUtils::IsEdiComputer() {
  THooks& hooks = Hooks();
  if (!hooks.IsClientProgram()) return true;
  if (hooks.EdiTransport() == TEdiTransport::etEDental) return true;
  QString address = Mediator()->GetPracticePreferences()->GetEdiMachineIpAddress();
  if (address.isEmpty()) address = hooks.ServerAddress();
  if (address.isEmpty()) return false;
  if (address == QLatin1String("127.0.0.1")) return true;
  return address == hooks.LocalIPAddress();
}

void TEdiUtils::SetThisMachineAsEdiComputer() {
  THooks& hooks = Hooks();
  const QString local = hooks.LocalIPAddress();
  if (local.isEmpty())
    throw EArvaleError(QStringLiteral(
        "This computer has no network (IPv4) address, so it cannot be set as the EDI computer."));
  auto prefs = Mediator()->GetPracticePreferences();
  const QString old = prefs->GetEdiMachineIpAddress();
  prefs->SetEdiMachineIpAddress(local);
  try {
    hooks.SavePracticePreferences();
  } catch (...) {
    prefs->SetEdiMachineIpAddress(old);
    throw;
  }
  UserInteraction::messageBox(QStringLiteral("This machine has now been set as the EDI computer."), QString(),
                              MessageKind::Information, MessageButton::Ok);
}
