#pragma once
// Which computer of the practice sends its EDI claims, and making this computer the
// one. The full program always is the EDI computer; in the client program the
// practice preferences name the computer by its IPv4 address. Also the date and time
// of an interchange header (UNB) and a file's interchange number.

#include "model/claims/EdiPrefs.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

#include <QString>

#include <functional>

class IEdifactParser;

ARVALE_DECLARE_EXCEPTION(EEdiUtilsError, Exception);

class TEdiUtils {
public:
  // The date (yymmdd, year 2000 + yy) and time (hhmm) of UNB element 4. A part that is
  // not two digits (a short text included) raises EConvertError
  // "'%s' is not a valid integer value"; a day or time that does not exist, the
  // EConvertError of EncodeDate or EncodeTime.
  static TDateTime UnbDateTime(const QString& date, const QString& time);
  // The interchange control reference (UNB element 5) of a file, or of a parser's first
  // segment: EEdiUtilsError "File does not appear to be an EDIFACT file - UNB segment
  // not found" when that is not UNB (in any case); EConvertError when the reference is
  // missing or no integer. The parser's own errors pass on.
  static int InterchangeNumber(const QString& path);
  static int InterchangeNumber(IEdifactParser& parser);

  // What the answers are worked out from. The defaults read the running program:
  // the mediator's program kind, the cached EDI preferences, the mediator's practice
  // preferences, the client's connection and this computer's address; tests
  // replace them.
  struct THooks {
    std::function<bool()> IsClientProgram;
    std::function<TEdiTransport()> EdiTransport;
    // The address of the network data server the client program is connected to.
    std::function<QString()> ServerAddress;
    // This computer's IPv4 address; empty when it has none.
    std::function<QString()> LocalIPAddress;
    // Saves the practice preferences directly through the data server, with change
    // notification.
    std::function<void()> SavePracticePreferences;
  };
  static THooks& Hooks();

  // Whether this computer sends the practice's EDI claims: always in the full program;
  // in the client program with the eDental transport, or when the stored EDI computer
  // address (the data server's when none is stored) is "127.0.0.1" or this
  // computer's own address. An empty address names no computer.
  static bool IsEdiComputer();
  // Raises EArvaleError "EDI files are sent and received on the practice's EDI
  // computer only." when IsEdiComputer is false: what the exchange commands and the
  // EDIFACT claims preparation call before they draw a number or store anything.
  static void RefuseOffTheEdiComputer();
  // Client program: stores this computer's address as the EDI computer's in the
  // practice preferences and saves them, then says so. EArvaleError, and nothing
  // stored, when this computer has no IPv4 address; a failed save leaves the old
  // address in the preferences and passes on.
  static void SetThisMachineAsEdiComputer();
};
