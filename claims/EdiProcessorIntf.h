#pragma once
// The EDI exchange's contracts: the processor that runs one exchange over the EDI
// folder tree, the transports it drives, the reader of a response interchange, the
// message handlers the reader hands each message to, the sent-file processors, and
// the process-wide factory that makes them all. The factory is set at start-up
// (apps/, test mains) before any handler registers.

#include "claims/Logger.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class IDpdDataObject;
class IDpdReportBuilder;
class IEdifactParser;
class ISimpleFeedbackLog;

// Raised by the processor, the factory and the reader.
ARVALE_DECLARE_EXCEPTION(EEdiProcessorError, Exception);

class IEdiProcessor;

class IEdiProcessor {
public:
  // Run flags: bit 0 sends the Outbox, bit 1 receives into the Inbox.
  static constexpr int RunSend = 1;
  static constexpr int RunReceive = 2;

  using TFinishedEvent = std::function<void(IEdiProcessor& sender)>;
  using TLogEvent = std::function<void(IEdiProcessor& sender, const QString& text)>;
  using TProgressEvent = std::function<void(IEdiProcessor& sender, int count, int index)>;

  virtual ~IEdiProcessor() = default;
  // Called on the main thread when a run has ended.
  virtual void SetOnFinished(TFinishedEvent handler) = 0;
  // Receives every progress line, on the thread that produced it (the worker during a
  // run).
  virtual void SetOnLog(TLogEvent handler) = 0;
  // One exchange; returns at once, the work goes on on a worker thread. The holder
  // keeps the processor until OnFinished ran.
  virtual void Run(int flags) = 0;
  // Reads every Inbox file now, on the calling thread; the progress may be unset.
  virtual void ProcessInbox(const TProgressEvent& progress) = 0;
};

// The contract of every transport (derived from TLogger, made with the processor's
// log as its callback). Made on the main thread; every call but the constructor
// comes on the run's worker thread.
class IEdiTransport {
public:
  using TFileSentEvent = std::function<void(const QString& path)>;

  virtual ~IEdiTransport() = default;
  // True when the transport can work.
  virtual bool Connect() = 0;
  virtual void Disconnect() = 0;
  // Sends the transport's own kind of file from the folder (ending with '/') and calls
  // onFileSent with the full path of each file once it is sent. An error of onFileSent
  // travels on into the transport.
  virtual void SendFiles(const QString& folder, const TFileSentEvent& onFileSent) = 0;
  // Fetches response files into the folder (ending with '/'); the processor passes
  // the Inbox and "*.R*".
  virtual void ReceiveFiles(const QString& folder, const QString& mask) = 0;
  virtual bool IsAsync() = 0;
};

// The reader of one response interchange, as the handlers see it.
class IEdiReader {
public:
  virtual ~IEdiReader() = default;
  // UNB element 5.
  virtual int32_t InterchangeNumber() const = 0;
  // UNB element 4.
  virtual TDateTime InterchangeDate() const = 0;
  // The file's name without folder, as passed to Read.
  virtual QString FileName() const = 0;
  // Sets on a stored response record its segment number, the file name, the
  // interchange number (as its interchange ID) and the interchange date (as its
  // transmission time).
  virtual void StampRecord(IDpdDataObject& record, int32_t segment) = 0;
  // Reads one interchange file, handing each message to the handler registered for
  // its type.
  virtual void Read(const QString& path, const QString& fileName,
                    const std::shared_ptr<IDpdReportBuilder>& builder) = 0;
};

class IEdiMessageHandler {
public:
  virtual ~IEdiMessageHandler() = default;
  // The parser stands on the message's UNH segment; the handler may leave it on any
  // segment of its message.
  virtual void Handle(IEdifactParser& parser, IEdiReader& reader) = 0;
};

// The base of the message handlers: it keeps the report builder it was made with.
class TEdiMessageHandler : public IEdiMessageHandler {
public:
  explicit TEdiMessageHandler(std::shared_ptr<IDpdReportBuilder> builder);
  ~TEdiMessageHandler() override;

  // The clean-up the factory runs for every registered handler after each pass over
  // the Inbox; a handler that caches data between messages hides it with its own.
  static void ClassCleanup() {}

protected:
  IDpdReportBuilder& Builder() const { return *m_builder; }
  const std::shared_ptr<IDpdReportBuilder>& BuilderRef() const { return m_builder; }

private:
  std::shared_ptr<IDpdReportBuilder> m_builder;
};

// A registered handler: its class name, its maker and its clean-up.
struct TEdiHandlerClass {
  using TMaker = std::function<std::shared_ptr<IEdiMessageHandler>(const std::shared_ptr<IDpdReportBuilder>& builder)>;

  // The name errors report ("TBrdcstHandler").
  QString ClassName;
  // Makes one handler over the builder; a maker that gives none makes the factory
  // raise "%s does not support IEdiMessageHandler" with the class name.
  TMaker Create;
  // Run by ClearHandlers; may be empty.
  std::function<void()> ClassCleanup;
};

// The registration of a handler class derived from TEdiMessageHandler (constructed
// from the builder, with an optional static ClassCleanup):
//   factory.RegisterHandler("BRDCST", EdiHandlerClass<TBrdcstHandler>("TBrdcstHandler"));
template <class THandler>
TEdiHandlerClass EdiHandlerClass(const QString& className) {
  return {className,
          [](const std::shared_ptr<IDpdReportBuilder>& builder) -> std::shared_ptr<IEdiMessageHandler> {
            return std::make_shared<THandler>(builder);
          },
          [] { THandler::ClassCleanup(); }};
}

// What else changes once a claim file was sent: its transmission and courses.
class IEdiSentFileProcessor {
public:
  virtual ~IEdiSentFileProcessor() = default;
  // Main thread only (it saves data objects).
  virtual void FileSent(const QString& path) = 0;
};

// The transports the factory chooses from. Each registers its maker at start-up
// (apps/, test mains); a kind without a maker raises EArvaleError
// "%s is not available in this version of Arvale." with its class name.
enum class TEdiTransportKind {
  Test,     // TEdiTestTransport: every waiting file of the mask reported sent
  Email,    // TEdiEmailTransport: the N3 e-mail transport
  EDental,  // TeDentalEdiTransport
};

// Makes a transport with the log callback; `mask` is the test transport's file mask
// ("*.json" or "*.snd"), empty for the others. Called on the main thread.
using TEdiTransportMaker = std::function<std::shared_ptr<IEdiTransport>(const TLogCallback& log, const QString& mask)>;

class IEdiProcessorFactory {
public:
  virtual ~IEdiProcessorFactory() = default;
  // Adds the pair; the type is trimmed and upper-cased.
  virtual void RegisterHandler(const QString& messageType, const TEdiHandlerClass& handlerClass) = 0;
  virtual std::shared_ptr<IEdiReader> CreateReader() = 0;
  // A handler of the type over the builder; null when none is registered for it.
  virtual std::shared_ptr<IEdiMessageHandler> CreateHandler(const QString& messageType,
                                                            const std::shared_ptr<IDpdReportBuilder>& builder) = 0;
  virtual std::shared_ptr<IDpdReportBuilder> CreateReportBuilder(std::shared_ptr<ISimpleFeedbackLog> sink) = 0;
  // Chosen from the settings ("EdiTestMode") and the EDI preferences' transport.
  virtual std::shared_ptr<IEdiTransport> CreateTransport(const TLogCallback& log) = 0;
  // For the EDI preferences' transport.
  virtual std::shared_ptr<IEdiSentFileProcessor> CreateSentFileProcessor() = 0;
  // Runs the clean-up of every registered handler class, in list order.
  virtual void ClearHandlers() = 0;
};

// The process-wide factory; unset: EEdiProcessorError "No EdiProcessorFactory
// registered.".
std::shared_ptr<IEdiProcessorFactory> EdiProcessorFactory();
// Replaces it; null unsets it.
void SetEdiProcessorFactory(std::shared_ptr<IEdiProcessorFactory> factory);

// Registers (or with an empty maker removes) the maker of a kind of transport, which
// the factory's CreateTransport uses.
void RegisterEdiTransport(TEdiTransportKind kind, TEdiTransportMaker maker);
// The maker registered for the kind; empty when none.
TEdiTransportMaker EdiTransportMaker(TEdiTransportKind kind);
