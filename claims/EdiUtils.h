#pragma once
// Which computer of the practice sends its EDI claims, and making this computer the
// one. The full program always is the EDI computer; in the client program the
// practice preferences name the computer by its IPv4 address.

#include "model/claims/EdiPrefs.h"

#include <QString>

#include <functional>

class TEdiUtils {
public:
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
  // Client program: stores this computer's address as the EDI computer's in the
  // practice preferences and saves them, then says so. EArvaleError, and nothing
  // stored, when this computer has no IPv4 address; a failed save leaves the old
  // address in the preferences and passes on.
  static void SetThisMachineAsEdiComputer();
};
