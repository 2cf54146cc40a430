#pragma once
// One exchange with the health service over the EDI folder tree: claim files of the
// Outbox go out through the chosen transport and, once reported sent, into Sent with
// their transmissions and courses marked sent (on the main thread); responses come
// into the Inbox, go message by message to the registered handlers, leave a report in
// Reports and move into Received. Also the process-wide factory, the interchange
// reader and the sent-file processors. Moves and reports never replace a file of the
// same name ("name (2).ext"). FORMAT.md gives the tree and the processed marks.

#include "claims/EdiProcessorIntf.h"
#include "model/claims/EdiPrefs.h"
#include "model/decl/FeedbackIntf.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <vector>

class TDelegateThread;

class TEdiProcessor : public IEdiProcessor,
                      public ISimpleFeedbackLog,
                      public std::enable_shared_from_this<TEdiProcessor> {
public:
  // Over the root folder (empty: the program's EDI folder); the five sub-folders are
  // made (an existing one of any case is adopted). A processor is always held by a
  // shared_ptr: its run holds it too.
  static std::shared_ptr<TEdiProcessor> Create(const QString& rootFolder);
  explicit TEdiProcessor(const QString& rootFolder);
  ~TEdiProcessor() override;

  void SetOnFinished(TFinishedEvent handler) override { m_onFinished = std::move(handler); }
  void SetOnLog(TLogEvent handler) override { m_onLog = std::move(handler); }
  void Run(int flags) override;
  // Each file is guarded: a file that fails keeps its error in its report, stays in
  // the Inbox, and the pass goes on; at the end one EEdiProcessorError names every
  // file that failed.
  void ProcessInbox(const TProgressEvent& progress) override;

  // The debug log by level, then the processor's own log.
  void Log(const QString& text, int level) override;
  // The processor's own log: the debug log, then OnLog.
  void LogLine(const QString& text);

  // From Run until the run's end event ran.
  bool Running() const { return m_running; }

  QString Root() const { return m_root; }
  QString Inbox() const { return m_inbox; }
  QString Outbox() const { return m_outbox; }
  QString Received() const { return m_received; }
  QString Sent() const { return m_sent; }
  QString Reports() const { return m_reports; }
  // The file of processed marks (FORMAT.md).
  QString MarksFile() const { return m_root + QStringLiteral("ProcessedResponses.txt"); }

private:
  void Exchange();
  void FileSent(const QString& path);
  void RunEnded(TDelegateThread& thread);
  // Moves the file into the folder under a name not yet used there; the new path.
  QString MoveUnique(const QString& path, const QString& folder);
  // Reads one response file and saves its report; false (and the file's error in its
  // report and the log) when it failed.
  bool ProcessResponse(const QString& name, QStringList& failed);
  void LoadMarks(const QStringList& inboxNames);
  void SaveMarks();

  QString m_root, m_inbox, m_outbox, m_received, m_sent, m_reports;
  std::shared_ptr<IEdiTransport> m_transport;
  std::shared_ptr<IEdiSentFileProcessor> m_sentFileProcessor;
  std::shared_ptr<IEdiReader> m_reader;
  int m_runFlags = 0;
  std::weak_ptr<TDelegateThread> m_worker;
  std::atomic<bool> m_running{false};
  TFinishedEvent m_onFinished;
  TLogEvent m_onLog;
  // The processed marks: "<sha256> <name>" of the Inbox files whose updates are stored.
  QSet<QString> m_marks;
};

class TEdiReader : public IEdiReader {
public:
  // Handlers come from the factory; releasing the reader runs its ClearHandlers.
  explicit TEdiReader(std::shared_ptr<IEdiProcessorFactory> factory);
  ~TEdiReader() override;

  int32_t InterchangeNumber() const override { return m_interchangeNumber; }
  TDateTime InterchangeDate() const override { return m_interchangeDate; }
  QString InterchangeType() const { return m_interchangeType; }
  QString FileName() const override { return m_fileName; }
  void StampRecord(IDpdDataObject& record, int32_t segment) override;
  void Read(const QString& path, const QString& fileName, const std::shared_ptr<IDpdReportBuilder>& builder) override;

private:
  std::shared_ptr<IEdiProcessorFactory> m_factory;
  int32_t m_interchangeNumber = 0;
  TDateTime m_interchangeDate = 0;
  QString m_interchangeType;
  QString m_fileName;
};

class TEdiProcessorFactory : public IEdiProcessorFactory, public std::enable_shared_from_this<TEdiProcessorFactory> {
public:
  TEdiProcessorFactory();
  // Runs ClearHandlers first.
  ~TEdiProcessorFactory() override;

  void RegisterHandler(const QString& messageType, const TEdiHandlerClass& handlerClass) override;
  std::shared_ptr<IEdiReader> CreateReader() override;
  std::shared_ptr<IEdiMessageHandler> CreateHandler(const QString& messageType,
                                                    const std::shared_ptr<IDpdReportBuilder>& builder) override;
  std::shared_ptr<IDpdReportBuilder> CreateReportBuilder(std::shared_ptr<ISimpleFeedbackLog> sink) override;
  std::shared_ptr<IEdiTransport> CreateTransport(const TLogCallback& log) override;
  std::shared_ptr<IEdiSentFileProcessor> CreateSentFileProcessor() override;
  void ClearHandlers() override;

  // Whether the current user's "EdiTestMode" switch is on (a non-zero integer).
  static bool IsEdiTestMode();

protected:
  // The EDI preferences' transport.
  virtual TEdiTransport ConfiguredTransport();

private:
  struct TEntry {
    QString Type;
    TEdiHandlerClass Class;
  };
  std::vector<TEntry> m_handlers;
  bool m_sorted = false;
};

// What a sent claim file changes: its transmissions become sent (one time taken per
// transmission, stored directly with notification), then UpdateCourses.
class TSentFileProcessor : public IEdiSentFileProcessor {
public:
  void FileSent(const QString& path) override;
  // The transmission serial number the sent file carries.
  virtual int32_t SerialOfFile(const QString& path) = 0;
  virtual void UpdateCourses(int32_t transmissionID, TDateTime sentTime) = 0;
};

class TEdifactSentFileProcessor : public TSentFileProcessor {
public:
  // The interchange number of the file's UNB segment.
  int32_t SerialOfFile(const QString& path) override;
  // The transmission's courses waiting in the Outbox become sent.
  void UpdateCourses(int32_t transmissionID, TDateTime sentTime) override;
};

class TeDentalSentFileProcessor : public TSentFileProcessor {
public:
  // The first run of digits of the name ("eDental-00000042.json": 42); none, or one
  // beyond a 32-bit integer, raises EArvaleError
  // "%s is not a valid eDental claim file name" with the path.
  int32_t SerialOfFile(const QString& path) override;
  // Nothing: eDental courses change when the service answers.
  void UpdateCourses(int32_t, TDateTime) override {}
};

// Makes the process-wide factory when none is set (the programs' start-up).
void RegisterEdiProcessorFactory();
