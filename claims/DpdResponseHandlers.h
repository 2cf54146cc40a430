#pragma once
// The handlers of the four messages with which the Dental Practice Division answers
// the practice's claim files: broadcasts of bulletins and response-message codes
// (BRDCST), acceptance or rejection of a whole transmission (CONTRL), claims rejected
// with coded reasons (RESPCE) and payment schedules (SCHEDL). Each walks its message
// from the UNH to the UNT (or the file's last segment, where it leaves the parser),
// stores what the message changes at once and writes what it did into its report.
// Main thread only (they save data objects), inside the processor's pass over the
// Inbox.

#include "claims/EdiProcessorIntf.h"

#include <memory>

class IDpdRMUTable;

class TDpdBroadcastHandler : public TEdiMessageHandler {
public:
  using TEdiMessageHandler::TEdiMessageHandler;
  // Errors are not caught here: they cost the file.
  void Handle(IEdifactParser& parser, IEdiReader& reader) override;

private:
  void HandleBulletin(IEdifactParser& parser, IEdiReader& reader, int segment);
  void HandleCode(IEdifactParser& parser, int segment);

  // The stored table of response-message codes, fetched by the first RMU of the
  // message and stored once the message is handled.
  std::shared_ptr<IDpdRMUTable> m_table;
};

class TDpdControlHandler : public TEdiMessageHandler {
public:
  using TEdiMessageHandler::TEdiMessageHandler;
  // Errors are not caught here: they cost the file.
  void Handle(IEdifactParser& parser, IEdiReader& reader) override;

private:
  void HandleResult(IEdifactParser& parser);
};

class TDpdResponseHandler : public TEdiMessageHandler {
public:
  using TEdiMessageHandler::TEdiMessageHandler;
  // Each rejected claim in its own guard: its error goes into the report.
  void Handle(IEdifactParser& parser, IEdiReader& reader) override;
  // Drops the response-code table cached for the pass over the Inbox.
  static void ClassCleanup();

private:
  void HandleRejection(IEdifactParser& parser);
  QString ResponseText(IEdifactParser& parser);
};

class TDpdScheduleHandler : public TEdiMessageHandler {
public:
  using TEdiMessageHandler::TEdiMessageHandler;
  // Each paid item in its own guard: an item that cannot be read or reconciled has
  // its error in the report, and the items after it are reconciled.
  void Handle(IEdifactParser& parser, IEdiReader& reader) override;
};

// Registers the four handlers with the process-wide factory, which must be set.
void RegisterDpdHandlers();
