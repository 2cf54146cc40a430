/*
 * Passes text from other threads to an object on the main thread without those threads holding a
 * pointer to it. The constructor registers the object under a fresh handle, PostResponse looks the
 * handle up and queues a call, and Deliver later runs the callback from the event loop. The
 * callback and auditor are not guarded by the table's lock, so they belong to the main thread.
 */
#include "claims/eDentalResponseSyncFrm.h"

#include "model/eDentalUtils.h"
#include "platform/CSIntf.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

#include <QMetaObject>

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace {

struct TLiveReceiver {
  TeDentalResponseSyncForm* receiver;
  // Kept beside the pointer so that PostResponse need not read the setting on the adapter's
  // thread.
  bool logResponses;
};

// The live receivers by handle. Posting happens under the lock, and a receiver
// leaves the table under it before it is freed.
std::mutex& tableLock() {
  static std::mutex lock;
  return lock;
}
std::unordered_map<int, TLiveReceiver>& table() {
  static std::unordered_map<int, TLiveReceiver> receivers;
  return receivers;
}
std::atomic<int> g_nextHandle{1};

}  // namespace

TeDentalResponseSyncForm::TeDentalResponseSyncForm() : m_handle(g_nextHandle.fetch_add(1)) {
  setObjectName(QStringLiteral("eDentalResponseSyncForm"));
  const bool logResponses = TeDentalUtils::ReadEdiSetting(QStringLiteral("LogJsonResponses"), 0) != 0;
  const std::lock_guard<std::mutex> guard(tableLock());
  table().emplace(m_handle, TLiveReceiver{this, logResponses});
}

TeDentalResponseSyncForm::~TeDentalResponseSyncForm() {
  const std::lock_guard<std::mutex> guard(tableLock());
  table().erase(m_handle);
  // What was posted and not yet delivered is dropped by QObject's destructor.
}

void TeDentalResponseSyncForm::PostResponse(int handle, const QString& text) {
  try {
    const std::lock_guard<std::mutex> guard(tableLock());
    const auto found = table().find(handle);
    // Not an error: an answer can arrive after its receiver has gone.
    if (found == table().end()) return;
    TeDentalResponseSyncForm* receiver = found->second.receiver;
    if (found->second.logResponses)
      CodeSite().LogText(Format(u"Interop callback: userData=%d, json (length %d)=\"%s\"",
                                {handle, int(text.size()), text}));
    // The text gets a buffer of its own, because it is read later, when the caller may have
    // released the original. Naming the receiver as context makes the call run on the receiver's
    // thread.
    QMetaObject::invokeMethod(
        receiver, [receiver, copy = QString(text.constData(), text.size())] { receiver->Deliver(copy); },
        Qt::QueuedConnection);
  } catch (...) {
    // Nothing may escape into the adapter's thread: the answer is lost.
  }
}

void TeDentalResponseSyncForm::Deliver(const QString& text) {
  if (!m_callback) return;
  QString className;
  QString message;
  try {
    m_callback(*this, text);
    return;
  } catch (const Exception& e) {
    CodeSite().LogCurrentException();
    className = QString::fromLatin1(e.className());
    message = e.message();
  } catch (const std::exception& e) {
    CodeSite().LogCurrentException();
    className = QStringLiteral("Exception");
    message = QString::fromUtf8(e.what());
  } catch (...) {
    CodeSite().LogError(QStringLiteral("Unknown error while processing response"));
    className = QStringLiteral("Exception");
    message = QStringLiteral("Unknown error");
  }
  // Reached only after an error, since success returns inside the try block. Without an auditor
  // the debug log entry is the only trace.
  if (!m_auditor) return;
  try {
    m_auditor->Log(TAuditLevel::Error, TAuditDirection::Receiving,
                   Format(u"%s while processing response. %s", {className, message}));
  } catch (...) {
    CodeSite().LogCurrentException();  // nothing reaches the event loop
  }
}
