#pragma once
// Carries the eDental adapter's answers from its threads to the main thread. The
// adapter calls back with a receiver handle; the callback (PostResponse, any thread)
// only copies the text and posts it to the receiver registered under that handle in
// a process-wide table of live receivers, guarded by a lock. On the main thread the
// receiver hands each text, in arrival order, to its callback. A receiver leaves the
// table before it is freed, and its posted texts are dropped with it, so that a
// callback racing or following its end touches no freed memory.

#include "claims/eDentalAuditor.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class TeDentalResponseSyncForm : public QObject {
public:
  using TTextCallback = std::function<void(TeDentalResponseSyncForm& sender, const QString& text)>;

  // Lives on the creating thread (the main thread). Reads "LogJsonResponses" once.
  TeDentalResponseSyncForm();
  ~TeDentalResponseSyncForm() override;

  // The handle the adapter calls back with; never reused in the process.
  int Handle() const { return m_handle; }
  void SetCallback(TTextCallback callback) { m_callback = std::move(callback); }
  void SetAuditor(std::shared_ptr<IeDentalAuditor> auditor) { m_auditor = std::move(auditor); }

  // Any thread: posts a copy of the text to the live receiver of the handle; nothing
  // when there is none.
  static void PostResponse(int handle, const QString& text);

  // Main thread: the callback with the text. An error it raises goes to the debug log
  // and, with an audit log, as the Error/Receiving line "<class> while processing
  // response. <message>"; it never reaches the event loop.
  void Deliver(const QString& text);

private:
  int m_handle;
  TTextCallback m_callback;
  std::shared_ptr<IeDentalAuditor> m_auditor;
};
