#pragma once
// Process-wide receivers of texts that the eDental answer handlers show in windows
// built elsewhere: the schedules window's status line (set while that window shows)
// and the EDI send/receive window's log (set while that window is open). A text sent
// while no receiver is set goes nowhere. Main thread.

#include <QString>

#include <functional>

class TTextReceiverHook {
public:
  using TReceiver = std::function<void(const QString& text)>;

  void Set(TReceiver receiver) { m_receiver = std::move(receiver); }
  void Clear() { m_receiver = nullptr; }
  bool IsSet() const { return bool(m_receiver); }
  // Hands the text to the receiver; false when none is set.
  bool Send(const QString& text) const {
    if (!m_receiver) return false;
    m_receiver(text);
    return true;
  }

private:
  TReceiver m_receiver;
};

// The schedules window's status line.
TTextReceiverHook& ScheduleStatusReceiver();
// The EDI send/receive window's log.
TTextReceiverHook& EdiSendRecvLogReceiver();
