/*
 * Runs one EDI exchange and the Inbox pass after it, telling a listener of each line and state
 * change. Start launches the processor's run, whose worker lines are queued to the main thread;
 * the end event then calls ProcessInbox, which works on the calling thread. Either m_running or
 * m_processing means busy, while m_done stays set once a first pass has ended.
 */
#include "claims/EdiSendRecv.h"

#include "claims/EdiProcessor.h"
#include "model/claims/EdiHelper.h"
#include "platform/Exceptions.h"
#include "platform/Synchronize.h"
#include "platform/UserInteraction.h"

namespace {

const QString ErrorPrefix = QStringLiteral("*** ERROR! ");

void showError(const QString& message) {
  UserInteraction::messageBox(message, QStringLiteral("Error"), MessageKind::Error, MessageButton::Ok);
}

}  // namespace

TEdiSendRecv::TEdiSendRecv(const QString& ediFolder) : m_processor(TEdiProcessor::Create(ediFolder)) {
  // Both callbacks hold their own reference to the flag, so it can still be read after this object
  // is gone; members are touched only once it proves true.
  const std::shared_ptr<bool> alive = m_alive;
  m_processor->SetOnLog([this, alive](IEdiProcessor&, const QString& text) {
    if (IsMainThread()) {
      if (*alive) AddLine(text);
      return;
    }
    // The worker's lines, in the order they came, behind which its end event queues.
    Queue([this, alive, text] {
      if (*alive) AddLine(text);
    });
  });
  m_processor->SetOnFinished([this, alive](IEdiProcessor&) {
    if (!*alive) return;
    // No change is told here: ProcessInbox sets m_processing first, so listeners go from run to
    // pass without an idle state between.
    m_running = false;
    ProcessInbox();
  });
}

TEdiSendRecv::~TEdiSendRecv() {
  *m_alive = false;
  // A run still going holds the processor until its end event; it then reaches nothing.
}

void TEdiSendRecv::Start() {
  if (m_started) return;
  m_started = true;
  try {
    // Read inside the try, so failing preferences also lead to the Inbox pass.
    const bool eDental = TEdiHelper::GetOrCreateEdiPreferences()->GetEdiTransport() == TEdiTransport::etEDental;
    m_running = true;
    Changed();
    m_processor->Run(eDental ? IEdiProcessor::RunSend : IEdiProcessor::RunSend | IEdiProcessor::RunReceive);
  } catch (const Exception& error) {
    m_running = false;
    AddLine(ErrorPrefix + error.message());
    showError(error.message());
    ProcessInbox();
  }
}

void TEdiSendRecv::ProcessInbox() {
  if (m_processing) return;
  m_processing = true;
  Changed();
  AddLine(QStringLiteral("Processing inbox"));
  QString error;
  try {
    m_processor->ProcessInbox({});
  } catch (const Exception& e) {
    error = e.message();
  }
  AddLine(QStringLiteral("Inbox processing complete"));
  // The state is settled before the error box opens, so the button already reads Close while the
  // box waits.
  m_processing = false;
  m_done = true;
  Changed();
  if (!error.isEmpty()) {
    AddLine(ErrorPrefix + error);
    showError(error);
  }
}

void TEdiSendRecv::MouseReleased(bool leftButton, bool shift, bool ctrl) {
  if (leftButton && shift && ctrl && !Busy()) ProcessInbox();
}

void TEdiSendRecv::AddLine(const QString& text) {
  m_lines << text;
  if (OnLine) OnLine(text);
}

void TEdiSendRecv::Changed() {
  if (OnStateChanged) OnStateChanged();
}
