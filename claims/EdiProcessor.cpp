/*
 * Carries claim files out and responses in over one folder tree, then applies the responses to the
 * practice's records. Run does the exchange on a worker thread: each file reported sent updates
 * its records through the sent-file processor and moves to Sent, and responses land in the Inbox.
 * ProcessInbox is a separate step that the caller starts; it passes each response file to the
 * reader, which walks the interchange and asks the factory for a handler per message. Files,
 * reports and processed marks are written in a fixed order, so that a pass that stops midway can
 * be repeated without applying a marked file twice.
 */
#include "claims/EdiProcessor.h"

#include "claims/DpdUtils.h"
#include "claims/EdiHTMLReportBuilder.h"
#include "claims/EdiUtils.h"
#include "claims/EdifactParser.h"
#include "mediator/UpdateBracket.h"
#include "model/claims/DpdResponse.h"
#include "model/claims/EdiHelper.h"
#include "model/claims/EdiTransmission.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/AtomicFile.h"
#include "platform/CSIntf.h"
#include "platform/DelegateThread.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include "platform/SharedRoutines.h"
#include "platform/Synchronize.h"
#include "platform/SysUtils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>
#include <optional>

namespace {

const QString ErrorPrefix = QStringLiteral("*** ERROR! ");

// A sub-folder of the root: an existing one of any case, else the name as given.
QString subFolder(const QString& root, const QString& name) {
  // An empty result means that no existing folder matched; the plain name is then used, and the
  // constructor's ForceFolder makes it.
  QString path = FindPathIgnoringCase(root, name);
  if (path.isEmpty()) path = root + name;
  if (!path.endsWith(u'/')) path += u'/';
  return path;
}

// Paths here are built by plain concatenation (m_inbox + name), so every folder must end in a
// slash: "C:\EDI" becomes "C:/EDI/". An empty string would become "/", which is why the
// constructor handles an empty root before calling this.
QString withSlash(QString folder) {
  folder.replace(u'\\', u'/');
  if (!folder.endsWith(u'/')) folder += u'/';
  return folder;
}

bool isResponseFile(const QString& name) {
  // Only the part after the last dot counts: "a.rcv" is a response file, "a.rcv.bak" is not.
  const QString suffix = QFileInfo(name).suffix();
  return suffix.compare(u"RCV", Qt::CaseInsensitive) == 0 || suffix.compare(u"OUT", Qt::CaseInsensitive) == 0;
}

// "%s: %s (%s)": the file, the message and the class of what it raised.
QString failureText(const QString& name, const std::exception& error) {
  // Only the program's own Exception carries a class name and a QString message; anything else is
  // reported under the plain name "Exception" with its what() text.
  if (const auto* known = dynamic_cast<const Exception*>(&error))
    return Format(u"%s: %s (%s)", {name, known->message(), QString::fromLatin1(known->className())});
  return Format(u"%s: %s (%s)", {name, QString::fromLocal8Bit(error.what()), QStringLiteral("Exception")});
}

// The SHA-256 of the file as hex; empty when it cannot be read.
QString fileHash(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file)) return QString();
  return QString::fromLatin1(hash.result().toHex());
}

// The report builders' sink: the processor's log, silenced while a failed file's
// error goes into its report, so that the log shows that error once, as an error line.
class TReportSink : public ISimpleFeedbackLog {
public:
  explicit TReportSink(std::shared_ptr<ISimpleFeedbackLog> log) : m_log(std::move(log)) {}
  void Log(const QString& text, int level) override {
    if (!Muted) m_log->Log(text, level);
  }
  bool Muted = false;

private:
  std::shared_ptr<ISimpleFeedbackLog> m_log;
};

// Turns a missing server into an error, so that FileSent stops before it has changed any record.
std::shared_ptr<ITarvisServer> practiceServer() {
  std::shared_ptr<ITarvisServer> server = TarvisServer();
  if (!server) throw EArvaleError(QStringLiteral("No data server is connected"));
  return server;
}

}  // namespace

// ---------------------------------------------------------------------------------
// The processor

std::shared_ptr<TEdiProcessor> TEdiProcessor::Create(const QString& rootFolder) {
  return std::make_shared<TEdiProcessor>(rootFolder);
}

TEdiProcessor::TEdiProcessor(const QString& rootFolder) {
  // The root must have its trailing slash before the sub-folders are derived, because subFolder
  // appends the name directly to it.
  m_root = rootFolder.isEmpty() ? TDpdUtils::DefaultEdiFolder() : withSlash(rootFolder);
  m_inbox = subFolder(m_root, QStringLiteral("Inbox"));
  m_outbox = subFolder(m_root, QStringLiteral("Outbox"));
  m_received = subFolder(m_root, QStringLiteral("Received"));
  m_sent = subFolder(m_root, QStringLiteral("Sent"));
  m_reports = subFolder(m_root, QStringLiteral("Reports"));
  for (const QString& folder : {m_inbox, m_outbox, m_received, m_sent, m_reports}) ForceFolder(folder);
}

TEdiProcessor::~TEdiProcessor() = default;

void TEdiProcessor::Log(const QString& text, int level) {
  LogByLevel(text, level);
  LogLine(text);
}

// Also reached from the worker thread, through Exchange and through the moves in FileSent, so an
// OnLog handler must be able to cope with calls off the main thread.
void TEdiProcessor::LogLine(const QString& text) {
  CodeSite().LogText(text);
  if (m_onLog) m_onLog(*this, text);
}

void TEdiProcessor::Run(int flags) {
  // With neither flag set nothing starts, and OnFinished is not called either.
  if ((flags & (RunSend | RunReceive)) == 0) return;
  // Made here, on the main thread (the eDental services must be made there).
  if (!m_transport) m_transport = EdiProcessorFactory()->CreateTransport([this](const QString& text) { LogLine(text); });
  // Like the transport, this is made once and kept for later runs, so a transport preference
  // changed afterwards is not picked up by this processor.
  if (!m_sentFileProcessor) m_sentFileProcessor = EdiProcessorFactory()->CreateSentFileProcessor();
  m_runFlags = flags;
  m_transport->IsAsync();  // no transport of this system is; each run has its worker
  const std::shared_ptr<TDelegateThread> worker =
      TDelegateThread::Create(true, nullptr, false, [this](TDelegateThread&, const std::shared_ptr<void>&) {
        try {
          Exchange();
        } catch (const Exception&) {
          throw;  // recorded by the thread
        } catch (const std::exception& error) {
          // Rewrapped as the program's own Exception, so that its text arrives as a QString in the
          // message that RunEnded logs.
          throw Exception(QString::fromLocal8Bit(error.what()));
        }
      });
  // The end event holds the processor until it ran: the worker uses it until then.
  const std::shared_ptr<TEdiProcessor> self = shared_from_this();
  // The handler is stored in the worker itself; a strong pointer captured there would make the
  // worker own itself and never be released.
  const std::weak_ptr<TDelegateThread> weakWorker = worker;
  worker->SetOnTerminate([self, weakWorker] {
    if (const std::shared_ptr<TDelegateThread> thread = weakWorker.lock()) self->RunEnded(*thread);
  });
  // The end handler, m_worker and m_running are all set before Resume. Started earlier, a short
  // run could end before m_running was set, and the processor would then report itself as running
  // for good.
  m_worker = worker;
  m_running = true;
  worker->Resume();
}

// Sends before it receives, and an error while sending skips the receiving. A failed Connect
// raises outside the try block, so Disconnect is called only for a connection that was made.
void TEdiProcessor::Exchange() {
  if (!m_transport->Connect()) throw EEdiProcessorError(QStringLiteral("Unable to connect"));
  try {
    if (m_runFlags & RunSend) m_transport->SendFiles(m_outbox, [this](const QString& path) { FileSent(path); });
    if (m_runFlags & RunReceive) m_transport->ReceiveFiles(m_inbox, QStringLiteral("*.R*"));
  } catch (...) {
    // The first error is the run's; one of Disconnect after it only goes to the log.
    try {
      m_transport->Disconnect();
    } catch (const Exception& error) {
      LogLine(ErrorPrefix + error.message());
    }
    throw;
  }
  // Outside the try block on purpose: after a run without errors, a failure to disconnect is
  // itself the run's error and must not lead to a second Disconnect.
  m_transport->Disconnect();
}

void TEdiProcessor::FileSent(const QString& path) {
  // The records are saved on the main thread, where their observers live; its error
  // comes back here. The file goes to Sent either way: it has been sent.
  try {
    // Waits for the main thread to finish, so the reference to path stays valid and the file is
    // moved only after its records were dealt with.
    Synchronize([this, &path] { m_sentFileProcessor->FileSent(path); });
  } catch (...) {
    MoveUnique(path, m_sent);
    throw;
  }
  MoveUnique(path, m_sent);
}

void TEdiProcessor::RunEnded(TDelegateThread& thread) {
  // Cleared before OnFinished, so that the handler sees Running() as false. OnFinished follows a
  // failed run too, after the error line has been logged.
  m_running = false;
  if (!thread.ExceptionClass().isEmpty()) LogLine(ErrorPrefix + thread.ExceptionMessage());
  if (m_onFinished) m_onFinished(*this);
}

QString TEdiProcessor::MoveUnique(const QString& path, const QString& folder) {
  const QString name = QFileInfo(path).fileName();
  const UniqueName target = UniqueFileName(folder, name);
  if (target.name != name) LogLine(Format(u"%s already exists - saved as %s", {folder + name, target.path}));
  // QFile::rename does not overwrite: if the target name has been taken since UniqueFileName chose
  // it, the call returns false and the error is raised, with the source left in place.
  if (!QFile::rename(path, target.path))
    throw EEdiProcessorError(Format(u"Unable to move %s to %s", {path, target.path}));
  return target.path;
}

// ---------------------------------------------------------------------------------
// The Inbox

void TEdiProcessor::ProcessInbox(const TProgressEvent& progress) {
  const std::shared_ptr<IEdiProcessorFactory> factory = EdiProcessorFactory();
  // Released at the end of the pass, which clears the handlers' cached data.
  struct TReaderHold {
    // Done in a destructor so that the reader is released on every way out, including the error
    // raised at the end of the pass.
    std::shared_ptr<IEdiReader>& reader;
    ~TReaderHold() { reader.reset(); }
  } hold{m_reader};
  m_reader = factory->CreateReader();

  // Files only: sub-folders stay, and so do dot files (a transport's file still being
  // written under a temporary name).
  QStringList names = QDir(m_inbox).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
  // The listing asks for hidden entries as well, so dot files do appear in it and have to be taken
  // out by name.
  names.erase(std::remove_if(names.begin(), names.end(), [](const QString& n) { return n.startsWith(u'.'); }),
              names.end());
  // Case is ignored first and decides only between names that are otherwise equal, so the order
  // does not depend on the file system: "a.rcv" comes before "B.rcv", and "A.rcv" before "a.rcv".
  std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
    const int order = a.compare(b, Qt::CaseInsensitive);
    return order != 0 ? order < 0 : a < b;
  });
  // Needs the finished listing, because only marks of files still in the Inbox are taken over.
  LoadMarks(names);

  QStringList failed;
  const int count = int(names.size());
  for (int i = 0; i < count; ++i) {
    // Called before the file is handled, with its zero-based index: for three files it reports 0,
    // 1 and 2, never 3, and for an empty Inbox it is not called.
    if (progress) progress(*this, count, i);
    const QString& name = names[i];
    CodeSite().LogText(Format(u"Processing %s", {name}));
    const QString path = m_inbox + name;
    if (!QFileInfo::exists(path)) continue;  // gone since the listing
    if (isResponseFile(name)) {
      // A failed file skips the move below, which is what leaves it in the Inbox for the next
      // pass.
      if (!ProcessResponse(name, failed)) continue;
    } else {
      // Such a file is not read and gets no mark, but it still goes on to Received like the
      // others.
      CodeSite().LogText(QStringLiteral("Ignoring inbox file ") + name + QStringLiteral(" as it is not a response file"));
    }
    try {
      MoveUnique(path, m_received);
    } catch (const Exception& error) {
      // Processed (and marked), but kept: the next pass only moves it.
      LogLine(ErrorPrefix + failureText(name, error));
      failed << name;
    }
  }
  // Marks of files moved away are no longer needed.
  QSet<QString> kept;
  // A mark is split at its first space only, so file names containing spaces survive: "<hash> my
  // file.rcv" gives "my file.rcv".
  for (const QString& mark : std::as_const(m_marks))
    if (QFileInfo::exists(m_inbox + mark.section(u' ', 1))) kept.insert(mark);
  if (kept != m_marks) {
    m_marks = kept;
    SaveMarks();
  }
  if (!failed.isEmpty())
    throw EEdiProcessorError(
        Format(u"These response files could not be processed and were left in the Inbox: %s", {failed.join(u", ")}));
}

bool TEdiProcessor::ProcessResponse(const QString& name, QStringList& failed) {
  const QString path = m_inbox + name;
  // Both content and name must match for a file to count as processed. New content under an old
  // name is read, and so is the same content under a new name.
  const QString mark = fileHash(path) + u' ' + name;
  if (m_marks.contains(mark)) {
    // Its updates are stored: a run ended before moving it.
    LogLine(Format(u"%s was processed before - moved to Received", {name}));
    return true;
  }
  // The report follows the name the file will have in Received.
  const QString receivedName = UniqueFileName(m_received, name).name;
  // If Received already holds "x.rcv", the incoming file will become "x (2).rcv" and its report "x
  // (2).htm". The base name loses only the last suffix, so "a.b.rcv" gives "a.b.htm".
  const UniqueName report = UniqueFileName(m_reports, QFileInfo(receivedName).completeBaseName() + QStringLiteral(".htm"));
  const auto sink = std::make_shared<TReportSink>(shared_from_this());
  const std::shared_ptr<IDpdReportBuilder> builder = EdiProcessorFactory()->CreateReportBuilder(sink);
  try {
    // The file's record updates are stored in one bracket, made durable once when it
    // ends (before the report and the mark), not synced course by course. A file that
    // fails keeps what it stored before the error, as it would without the bracket.
    const std::shared_ptr<IDataServer> data = DataServer();
    // Optional because there may be no data server, in which case the file is read without a
    // bracket. It is declared inside the try block, so on an error it is destroyed before the
    // catch block writes the report.
    std::optional<UpdateBracket> bracket;
    if (data) bracket.emplace(*data);
    m_reader->Read(path, name, builder);
    // Ended explicitly inside the try block, so that an error raised here counts as a failure of
    // this file and no mark is made.
    if (bracket) bracket->End();
  } catch (const std::exception& error) {
    const QString text = failureText(name, error);
    sink->Muted = true;
    builder->Log(text, -2);
    sink->Muted = false;
    LogLine(ErrorPrefix + text);
    // No mark is stored for a failed file, so the next pass reads it again. That pass picks a
    // fresh report name, and this report is kept.
    builder->SaveToFile(report.path);
    failed << name;
    return false;
  }
  // The report comes before the mark: a marked file is not read again, so a report still missing
  // at that point would never be written.
  builder->SaveToFile(report.path);
  m_marks.insert(mark);
  SaveMarks();
  return true;
}

void TEdiProcessor::LoadMarks(const QStringList& inboxNames) {
  m_marks.clear();
  QFile file(MarksFile());
  // No marks file, as on a first pass, simply means that nothing is marked.
  if (!file.open(QIODevice::ReadOnly)) return;
  const QSet<QString> present(inboxNames.begin(), inboxNames.end());
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QString mark = QString::fromUtf8(line).trimmed();
    // A SHA-256 is 32 bytes, so its hex form has 64 characters; blank or cut-off lines fail this
    // test and are dropped.
    if (mark.section(u' ', 0, 0).size() == 64 && present.contains(mark.section(u' ', 1))) m_marks.insert(mark);
  }
}

void TEdiProcessor::SaveMarks() {
  QStringList lines(m_marks.begin(), m_marks.end());
  // A QSet has no defined order; sorting gives the same file for the same marks.
  lines.sort();
  QByteArray data;
  for (const QString& line : lines) data += line.toUtf8() + '\n';
  AtomicFile::write(MarksFile(), data);
}

// ---------------------------------------------------------------------------------
// The reader

TEdiReader::TEdiReader(std::shared_ptr<IEdiProcessorFactory> factory) : m_factory(std::move(factory)) {}

TEdiReader::~TEdiReader() {
  try {
    // An exception leaving a destructor would end the program, so a failing cleanup is only
    // logged. The reader shares ownership of the factory, which therefore still exists here.
    if (m_factory) m_factory->ClearHandlers();
  } catch (const std::exception& error) {
    CodeSite().LogError(QString::fromLocal8Bit(error.what()));
  }
}

// Takes its values from the interchange header that Read stored, so it is meaningful only for
// records made while that file is being handled.
void TEdiReader::StampRecord(IDpdDataObject& record, int32_t segment) {
  record.SetSegment(segment);
  record.SetFileNameOnly(m_fileName);
  record.SetInterchangeID(m_interchangeNumber);
  record.SetTransmissionTime(m_interchangeDate);
}

void TEdiReader::Read(const QString& path, const QString& fileName, const std::shared_ptr<IDpdReportBuilder>& builder) {
  // Comes before the parser opens the file, so that an error from parsing falls into a report
  // already started.
  builder->StartProcessing(path);
  m_fileName = fileName;
  TEdifactParser parser(path);
  parser.SetSegmentIndex(0);
  // The header must be the very first segment, as date, number and type are all taken from it
  // before any message is handled.
  if (parser.GetValue(0, 0).compare(u"UNB", Qt::CaseInsensitive) != 0)
    throw EEdiProcessorError(QStringLiteral("UNB segment not found at start of file"));
  m_interchangeDate = TEdiUtils::UnbDateTime(parser.GetValue(4, 0), parser.GetValue(4, 1));
  m_interchangeNumber = TEdiUtils::InterchangeNumber(parser);
  m_interchangeType = parser.GetValue(7, 0);
  builder->InterchangeInfo(m_interchangeNumber, m_interchangeType, m_interchangeDate);

  while (parser.FindSegment(QStringLiteral("UNH"))) {
    const int segment = parser.SegmentIndex();
    // In EDIFACT the second element of UNH is the message identifier, and its first component is
    // the message type.
    const QString type = parser.GetValue(2, 0);
    CodeSite().LogText(Format(u"Found %s message at segment %d", {type, segment}));
    // A type without a registered handler gives null, and the message is passed over without an
    // error.
    if (const std::shared_ptr<IEdiMessageHandler> handler = m_factory->CreateHandler(type, builder))
      handler->Handle(parser, *this);
    // A handler that stayed on its UNH, or went back before it, continues after it.
    if (parser.SegmentIndex() <= segment) {
      // Guarantees progress. With the UNH at segment 5, a handler that leaves the parser at 5 or
      // earlier is moved on to 6, while one that stopped at 12 lets the search continue from
      // there. If the UNH was the last segment, there is nothing left to search.
      if (segment + 1 >= parser.SegmentCount()) break;
      parser.SetSegmentIndex(segment + 1);
    }
  }
  // Not reached when the header or a handler raises; ProcessResponse then adds the error and saves
  // the report as it stands.
  builder->FinishProcessing();
}

// ---------------------------------------------------------------------------------
// The factory

TEdiProcessorFactory::TEdiProcessorFactory() = default;

TEdiProcessorFactory::~TEdiProcessorFactory() {
  try {
    ClearHandlers();
  } catch (const std::exception& error) {
    CodeSite().LogError(QString::fromLocal8Bit(error.what()));
  }
}

void TEdiProcessorFactory::RegisterHandler(const QString& messageType, const TEdiHandlerClass& handlerClass) {
  TEntry entry{messageType.trimmed().toUpper(), handlerClass};
  // Until the first lookup, entries are just appended and CreateHandler sorts them once. After
  // that the list must stay sorted, because the lookup is a binary search.
  if (!m_sorted) {
    m_handlers.push_back(std::move(entry));
    return;
  }
  // upper_bound places the new entry behind those of the same type, and the lookup takes the first
  // match, so the earliest registration wins. The stable sort in CreateHandler keeps the same rule
  // for entries registered before it.
  const auto at = std::upper_bound(m_handlers.begin(), m_handlers.end(), entry, [](const TEntry& a, const TEntry& b) {
    return a.Type.compare(b.Type, Qt::CaseInsensitive) < 0;
  });
  m_handlers.insert(at, std::move(entry));
}

std::shared_ptr<IEdiReader> TEdiProcessorFactory::CreateReader() {
  return std::make_shared<TEdiReader>(shared_from_this());
}

std::shared_ptr<IEdiMessageHandler> TEdiProcessorFactory::CreateHandler(
    const QString& messageType, const std::shared_ptr<IDpdReportBuilder>& builder) {
  const auto less = [](const TEntry& a, const TEntry& b) { return a.Type.compare(b.Type, Qt::CaseInsensitive) < 0; };
  if (!m_sorted) {
    std::stable_sort(m_handlers.begin(), m_handlers.end(), less);
    m_sorted = true;
  }
  // Normalised in the same way as in RegisterHandler, so " abc " finds a handler registered as
  // "ABC".
  const TEntry key{messageType.trimmed().toUpper(), {}};
  const auto at = std::lower_bound(m_handlers.begin(), m_handlers.end(), key, less);
  if (at == m_handlers.end() || at->Type.compare(key.Type, Qt::CaseInsensitive) != 0) return nullptr;
  std::shared_ptr<IEdiMessageHandler> handler = at->Class.Create ? at->Class.Create(builder) : nullptr;
  // A registered type that yields no handler is an error, unlike an unknown type, which returns
  // null.
  if (!handler) throw EEdiProcessorError(Format(u"%s does not support IEdiMessageHandler", {at->Class.ClassName}));
  return handler;
}

std::shared_ptr<IDpdReportBuilder> TEdiProcessorFactory::CreateReportBuilder(std::shared_ptr<ISimpleFeedbackLog> sink) {
  return std::make_shared<THTMLDpdReportBuilder>(std::move(sink));
}

bool TEdiProcessorFactory::IsEdiTestMode() {
  TRegistry registry;
  registry.SetRootKey(HKEY_CURRENT_USER);
  if (!registry.OpenKeyReadOnly(QStringLiteral("\\Software\\Arvale\\Debugging"))) return false;
  const RegDataType type = registry.GetDataType(QStringLiteral("EdiTestMode"));
  // The type is checked before the value is read: a switch stored as text, even "1", counts as
  // off.
  if (type != RegDataType::Integer && type != RegDataType::Boolean) return false;
  return registry.ReadInteger(QStringLiteral("EdiTestMode"), 0) != 0;
}

TEdiTransport TEdiProcessorFactory::ConfiguredTransport() {
  return TEdiHelper::GetOrCreateEdiPreferences()->GetEdiTransport();
}

std::shared_ptr<IEdiTransport> TEdiProcessorFactory::CreateTransport(const TLogCallback& log) {
  // Read even in test mode, where the preference still decides which files the test transport
  // takes.
  const TEdiTransport configured = ConfiguredTransport();
  const auto make = [&log](TEdiTransportKind kind, const char* className, const QString& mask) {
    // An empty maker means that this program has no transport of that kind, and the run is refused
    // with a message naming it.
    const TEdiTransportMaker maker = EdiTransportMaker(kind);
    if (!maker)
      throw EArvaleError(Format(u"%s is not available in this version of Arvale.", {QString::fromLatin1(className)}));
    return maker(log, mask);
  };
  // Tested before the switch, so test mode replaces whichever transport is configured, including
  // one that would otherwise be refused.
  if (IsEdiTestMode())
    return make(TEdiTransportKind::Test, "TEdiTestTransport",
                configured == TEdiTransport::etEDental ? QStringLiteral("*.json") : QStringLiteral("*.snd"));
  switch (configured) {
    case TEdiTransport::etGlobalCrossing:
      throw EArvaleError(QStringLiteral("Global Crossing no longer supported."));
    case TEdiTransport::etN3:
      return make(TEdiTransportKind::Email, "TEdiEmailTransport", QString());
    case TEdiTransport::etEDental:
      return make(TEdiTransportKind::EDental, "TeDentalEdiTransport", QString());
  }
  // Reached only when the stored preference matches none of the cases above.
  throw EArvaleError(Format(u"Unknown EDI transport type %d", {int(configured)}));
}

std::shared_ptr<IEdiSentFileProcessor> TEdiProcessorFactory::CreateSentFileProcessor() {
  // Follows the preference and ignores test mode. This fits the test transport's masks: "*.json"
  // files get their serial from the name, "*.snd" files from the UNB segment.
  if (ConfiguredTransport() == TEdiTransport::etEDental)
    return std::make_shared<TeDentalSentFileProcessor>();
  return std::make_shared<TEdifactSentFileProcessor>();
}

// Runs when a reader is released and again when the factory is destroyed, so a ClassCleanup must
// tolerate being called repeatedly, also with nothing left to clear.
void TEdiProcessorFactory::ClearHandlers() {
  for (const TEntry& entry : m_handlers)
    if (entry.Class.ClassCleanup) entry.Class.ClassCleanup();
}

void RegisterEdiProcessorFactory() {
  try {
    // Called only to see whether it raises, which is the sign that no factory is set; one that is
    // already set stays in place.
    EdiProcessorFactory();
  } catch (const EEdiProcessorError&) {
    SetEdiProcessorFactory(std::make_shared<TEdiProcessorFactory>());
  }
}

// ---------------------------------------------------------------------------------
// Sent files

void TSentFileProcessor::FileSent(const QString& path) {
  CodeSite().LogText(Format(u"Updating transmission record for file %s", {path}));
  // The serial and the server are both obtained before the loop, so a file without a usable serial
  // raises before any record has changed.
  const int32_t serial = SerialOfFile(path);
  const std::shared_ptr<ITarvisServer> data = practiceServer();
  for (const std::shared_ptr<IEdiTransmission>& transmission : TDpdUtils::TransmissionsBySerial(serial)) {
    // A record made here for a serial nothing stored carries is sent too.
    if (transmission->GetStatus() == TTransmissionStatus::tsPrepared || transmission->GetID() == 0)
      transmission->SetStatus(TTransmissionStatus::tsSent);
    // One reading of the clock serves both the transmission and its courses, so their times agree.
    // The time is set even on a transmission whose status is left alone because it had already
    // moved past prepared.
    const TDateTime sentTime = Now();
    transmission->SetTransmissionTime(sentTime);
    data->SaveDirect(transmission, true);
    // Comes after the save, because a record made here has ID 0 until it is stored and the courses
    // are looked up by that ID.
    UpdateCourses(transmission->GetID(), sentTime);
  }
}

int32_t TEdifactSentFileProcessor::SerialOfFile(const QString& path) { return TEdiUtils::InterchangeNumber(path); }

void TEdifactSentFileProcessor::UpdateCourses(int32_t transmissionID, TDateTime sentTime) {
  CodeSite().LogText(Format(u"Updating courses sent in transmission with ID %d", {transmissionID}));
  TDpdUtils::MarkCoursesSent(transmissionID, sentTime);
}

int32_t TeDentalSentFileProcessor::SerialOfFile(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  qsizetype at = 0;
  while (at < name.size() && !(name[at] >= u'0' && name[at] <= u'9')) ++at;
  qint64 number = 0;
  bool valid = at < name.size();
  // Stops at the first character that is not an ASCII digit, so only the first run counts:
  // "a12-7.json" gives 12.
  for (; valid && at < name.size() && name[at] >= u'0' && name[at] <= u'9'; ++at) {
    number = number * 10 + (name[at].unicode() - u'0');
    // Checked after every digit, so the 64-bit number cannot overflow however long the run is: it
    // is at most 2147483647 before the next multiplication by ten. 2147483647 is accepted,
    // 2147483648 is refused.
    if (number > std::numeric_limits<int32_t>::max()) valid = false;
  }
  if (!valid) throw EArvaleError(Format(u"%s is not a valid eDental claim file name", {path}));
  return int32_t(number);
}
