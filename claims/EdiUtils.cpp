/*
 * Decides whether this computer may exchange the practice's EDI files, records it as the one that
 * does, and reads the date and number of an interchange. Questions about the running program go
 * through one shared set of hooks, filled with defaults on first use, while the stored address
 * comes straight from the mediator's practice preferences. RefuseOffTheEdiComputer turns a
 * negative answer of IsEdiComputer into an exception. The interchange functions use no hooks and
 * work on what is passed in.
 */
#include "claims/EdiUtils.h"

#include "claims/EdifactParser.h"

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

[[noreturn]] void NotAnInteger(QStringView text) {
  throw EConvertError(Format(u"'%s' is not a valid integer value", {text.toString()}));
}

// Two decimal digits of a UNB date or time, from a 1-based position.
int TwoDigits(const QString& text, qsizetype position) {
  // A view cut at the end of the text comes back short, so "2401" read at position 5 gives an
  // empty part and fails the size test instead of being read out of bounds.
  const QStringView digits = QStringView(text).mid(position - 1, 2);
  if (digits.size() != 2) NotAnInteger(digits);
  for (const QChar c : digits)
    if (c < u'0' || c > u'9') NotAnInteger(digits);
  return (digits[0].unicode() - u'0') * 10 + (digits[1].unicode() - u'0');
}

TEdiUtils::THooks defaultHooks() {
  TEdiUtils::THooks hooks;
  hooks.IsClientProgram = [] {
    // Without a mediator of this type the answer is false, which IsEdiComputer treats as the full
    // program.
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

void TEdiUtils::RefuseOffTheEdiComputer() {
  if (!IsEdiComputer())
    throw EArvaleError(QStringLiteral("EDI files are sent and received on the practice's EDI computer only."));
}

void TEdiUtils::SetThisMachineAsEdiComputer() {
  THooks& hooks = Hooks();
  const QString local = hooks.LocalIPAddress();
  if (local.isEmpty())
    throw EArvaleError(QStringLiteral(
        "This computer has no network (IPv4) address, so it cannot be set as the EDI computer."));
  auto prefs = Mediator()->GetPracticePreferences();
  const QString old = prefs->GetEdiMachineIpAddress();
  // The save hook stores the live preferences object, so the new address has to be in it first;
  // that is why a failure must put the old one back.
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

// "240131" and "0930" give 31 January 2024, 09:30: the date is whole days and the time a fraction
// of a day, so they add up.
TDateTime TEdiUtils::UnbDateTime(const QString& date, const QString& time) {
  const int year = 2000 + TwoDigits(date, 1);
  const int month = TwoDigits(date, 3);
  const int day = TwoDigits(date, 5);
  const int hour = TwoDigits(time, 1);
  const int minute = TwoDigits(time, 3);
  return EncodeDate(year, month, day) + EncodeTime(hour, minute, 0, 0);
}

int TEdiUtils::InterchangeNumber(const QString& path) {
  TEdifactParser parser(path);
  return InterchangeNumber(parser);
}

int TEdiUtils::InterchangeNumber(IEdifactParser& parser) {
  // The parser may stand on any segment when it is passed in; it is left on the first one.
  parser.SetSegmentIndex(0);
  if (parser.GetValue(0, 0).compare(u"UNB", Qt::CaseInsensitive) != 0)
    throw EEdiUtilsError(QStringLiteral("File does not appear to be an EDIFACT file - UNB segment not found"));
  const QString reference = parser.GetValue(5, 0);
  bool ok = false;
  // Leading zeros do not matter: "00042" gives 42. An empty text fails the conversion, so a
  // missing element 5 ends in the error below.
  const int number = reference.toInt(&ok, 10);
  if (!ok) NotAnInteger(reference);
  return number;
}
