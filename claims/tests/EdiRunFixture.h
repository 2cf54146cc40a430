/*
 * Runs the EDI processor against a real data file while the parts around it are fakes. SetUp opens
 * the file, installs a factory whose handlers write into one process-wide record, and registers
 * transport makers that all build the same scripted transport. A test puts claim files in the
 * Outbox or responses in the Inbox, fills in the script, runs, then compares the folders, the
 * noted calls and the stored objects. The script has to be complete before a run makes its
 * transport, because the transport takes a copy. TearDown takes back the process-wide
 * registrations before the server goes.
 */
#pragma once
// What the EDI run's tests share: a real data file in a temporary folder with the
// EDI preferences, transmissions and courses a run updates; the process-wide factory
// with a scripted fake transport and recording message handlers; EDIFACT files.

#include "claims/EdiHTMLReportBuilder.h"
#include "claims/EdiProcessor.h"
#include "claims/EdifactParser.h"
#include "dataserver/TarvisServer.h"
#include "model/Courses.h"
#include "model/DentalPatient.h"
#include "model/Treatments.h"
#include "model/claims/EdiHelper.h"
#include "model/claims/EdiTransmission.h"
#include "platform/Exceptions.h"
#include "platform/Synchronize.h"
#include "platform/testsupport/TestSupport.h"
#include "store/DataServer.h"
#include "dataserver/testsupport/PracticeDataFile.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace edirun {

// Writes bytes to a file, making its folder.
inline void writeFile(const QString& path, const QByteArray& bytes) {
  // Opening a QFile for writing makes no missing folders, so the parent has to exist first.
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  // A failed ASSERT leaves only this function: the failure is recorded, but the caller goes on
  // without the file.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
}

// A claim interchange of the serial number, as the practice writes them.
inline QByteArray claimFile(int serial) {
  // The one argument fills both places, zero-padded to six digits, so the header and the trailer
  // carry the same reference: 42 gives 000042 in UNB and in UNZ.
  return QStringLiteral("UNB+UNOA:1+12345+A0DPD::+240305:1200+%1++GP17++++1'UNZ+0+%1'")
      .arg(serial, 6, 10, QLatin1Char('0'))
      .toLatin1();
}

// A response interchange with one UNH per message type.
inline QByteArray responseFile(int number, const QString& application, const QStringList& messageTypes) {
  // For number 5 and one BRDCST message the text holds UNH+1+BRDCST, closes it with UNT+3+1 (three
  // segments: UNH, BGM, UNT) and ends in UNZ+1+5.
  QString text = QStringLiteral("UNB+UNOA:1+A0DPD+12345+240309:1015+%1++%2'").arg(number).arg(application);
  int reference = 1;
  for (const QString& type : messageTypes)
    text += QStringLiteral("UNH+%1+%2:0:1:NH'BGM+X'UNT+3+%1'").arg(reference++).arg(type);
  // The trailer repeats the header's number and counts the messages, so the interchange stays
  // consistent for any list, an empty one included.
  text += QStringLiteral("UNZ+%1+%2'").arg(messageTypes.size()).arg(number);
  return text.toLatin1();
}

// What the handlers saw, and how often each clean-up ran.
struct HandlerRecord {
  // Guards the two lists. Handle reads failType without taking it, so that has to be set before
  // messages are handled.
  QMutex lock;
  QStringList handled;  // "<file> <type> <segment>"
  QStringList cleanups;
  // A message of this type raises this error.
  QString failType;
};

inline HandlerRecord& handlerRecord() {
  // A static inside an inline function is one object for the whole process, so entries outlive a
  // test and SetUp has to clear them.
  static HandlerRecord record;
  return record;
}

class RecordingHandler : public TEdiMessageHandler {
public:
  RecordingHandler(std::shared_ptr<IDpdReportBuilder> builder, QString type)
      : TEdiMessageHandler(std::move(builder)), m_type(std::move(type)) {}
  // Notes the segment index before moving on to UNT, so the record shows where the parser stood
  // when the message was handed over.
  void Handle(IEdifactParser& parser, IEdiReader& reader) override {
    HandlerRecord& record = handlerRecord();
    // Raised before anything is recorded, so a failed message leaves no entry in handled.
    if (m_type == record.failType) throw EArvaleError(QStringLiteral("Bad message ") + m_type);
    {
      // The inner block frees the lock before the report builder is called, so no foreign code
      // runs while it is held.
      QMutexLocker locker(&record.lock);
      record.handled << QStringLiteral("%1 %2 %3").arg(reader.FileName(), m_type).arg(parser.SegmentIndex());
    }
    Builder().Log(QStringLiteral("Handled ") + m_type, 0);
    parser.FindSegment(QStringLiteral("UNT"));  // leaves the parser inside its message
  }

private:
  QString m_type;
};

// The handler's class name, its maker and its clean-up, e.g. TRecordingBRDCST. Both lambdas hold
// their own copy of the type, so they stay valid after this call returns.
inline TEdiHandlerClass recordingHandler(const QString& type) {
  return {QStringLiteral("TRecording") + type,
          [type](const std::shared_ptr<IDpdReportBuilder>& builder) {
            return std::make_shared<RecordingHandler>(builder, type);
          },
          [type] {
            QMutexLocker locker(&handlerRecord().lock);
            handlerRecord().cleanups << type;
          }};
}

// A transport that does what its script says and notes every call with its thread.
struct TransportScript {
  bool connects = true;
  // The call that raises ("Connect", "SendFiles", "ReceiveFiles", "Disconnect"), and
  // for SendFiles after how many files were reported.
  QString raiseIn;
  // With 1 and two files in the folder, the first is reported and the error comes before the
  // second; with 0 it comes before any file.
  int raiseAfterFiles = 0;
  // Connect waits until this is set (when given), so that a test sees a run lasting.
  std::shared_ptr<std::atomic<bool>> gate;
  // Called before each file is reported sent and after its report returned.
  std::function<void(const QString& name)> beforeReport, afterReport;
  // Files ReceiveFiles puts into the folder: name and content.
  QList<std::pair<QString, QByteArray>> responses;
};

// Shared by the fixture and each transport it makes, so the calls can still be read after a
// transport is gone.
struct TransportLog {
  QMutex lock;
  QStringList calls;
  QString mask;
  std::thread::id connectThread;
  void note(const QString& call) {
    QMutexLocker locker(&lock);
    calls << call;
  }
  // Returns a copy made under the lock, so a test can compare it while a run is still adding
  // calls.
  QStringList all() {
    QMutexLocker locker(&lock);
    return calls;
  }
};

// Each call is noted before it can raise, so a failing step still appears in the log.
class ScriptedTransport : public TLogger, public IEdiTransport {
public:
  ScriptedTransport(TLogCallback log, TransportScript script, std::shared_ptr<TransportLog> calls)
      : TLogger(std::move(log)), m_script(std::move(script)), m_calls(std::move(calls)) {}
  bool Connect() override {
    m_calls->note(QStringLiteral("Connect"));
    // The time limit keeps a gate that is never opened from hanging the run: after two minutes
    // Connect carries on as if it were open.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (m_script.gate && !*m_script.gate && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    raiseIf(QStringLiteral("Connect"));
    return m_script.connects;
  }
  void Disconnect() override {
    m_calls->note(QStringLiteral("Disconnect"));
    raiseIf(QStringLiteral("Disconnect"));
  }
  void SendFiles(const QString& folder, const TFileSentEvent& onFileSent) override {
    m_calls->note(QStringLiteral("SendFiles"));
    // The names are read once, sorted, before the first report; a file moved away by its report
    // therefore does not upset the loop.
    QStringList names = QDir(folder).entryList({QStringLiteral("*.snd")}, QDir::Files, QDir::Name);
    int sent = 0;
    for (const QString& name : names) {
      // Only leaves the loop; the error itself is raised below, after the files already reported.
      if (m_script.raiseIn == QLatin1String("SendFiles") && sent == m_script.raiseAfterFiles) break;
      Log(QStringLiteral("Sending file ") + name);
      m_calls->note(QStringLiteral("sent ") + name);
      if (m_script.beforeReport) m_script.beforeReport(name);
      // The folder has to end in a slash, since the name is simply appended to it.
      onFileSent(folder + name);
      if (m_script.afterReport) m_script.afterReport(name);
      ++sent;
    }
    raiseIf(QStringLiteral("SendFiles"));
  }
  void ReceiveFiles(const QString& folder, const QString& mask) override {
    m_calls->note(QStringLiteral("ReceiveFiles ") + mask);
    // The files are written before a scripted error is raised, so a failed receive can still leave
    // responses behind.
    for (const auto& [name, bytes] : m_script.responses) writeFile(folder + name, bytes);
    raiseIf(QStringLiteral("ReceiveFiles"));
  }
  bool IsAsync() override { return false; }

private:
  // An empty raiseIn matches no call name, so by default nothing raises.
  void raiseIf(const QString& call) {
    if (m_script.raiseIn == call) throw EArvaleError(call + QStringLiteral(" failed"));
  }
  TransportScript m_script;
  std::shared_ptr<TransportLog> m_calls;
};

class EdiRunTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    server = open();
    factory = std::make_shared<TEdiProcessorFactory>();
    SetEdiProcessorFactory(factory);
    for (const char* type : {"BRDCST", "CONTRL", "SCHEDL"})
      factory->RegisterHandler(QString::fromLatin1(type), recordingHandler(QString::fromLatin1(type)));
    {
      // The record still holds what an earlier test in this process left; a leftover failType
      // would make this test's handlers raise.
      QMutexLocker locker(&handlerRecord().lock);
      handlerRecord().handled.clear();
      handlerRecord().cleanups.clear();
      handlerRecord().failType.clear();
    }
    calls = std::make_shared<TransportLog>();
    for (TEdiTransportKind kind : {TEdiTransportKind::Test, TEdiTransportKind::Email, TEdiTransportKind::EDental}) {
      // The script is read when the run asks for its transport, not here, so a test can still
      // change it after SetUp.
      RegisterEdiTransport(kind, [this, kind](const TLogCallback& log, const QString& mask) {
        calls->mask = mask;
        calls->note(QStringLiteral("made %1").arg(int(kind)));
        return std::make_shared<ScriptedTransport>(log, script, calls);
      });
    }
    setTransport(TEdiTransport::etN3);
    root = path("EDI") + u'/';
  }
  // The registered makers capture this fixture, so they are replaced by empty ones before it is
  // destroyed.
  void TearDown() override {
    for (TEdiTransportKind kind : {TEdiTransportKind::Test, TEdiTransportKind::Email, TEdiTransportKind::EDental})
      RegisterEdiTransport(kind, {});
    SetEdiProcessorFactory(nullptr);
    factory.reset();
    TCountersHelper::ReleaseObserver();
    server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }
  static std::shared_ptr<TTarvisLocalServer> open() {
    return testsupport::OpenPracticeDataFile();
  }
  // The old server is let go before the file is opened again, so later reads come from what was
  // saved. Container IDs stay usable; objects have to be fetched anew.
  void reopen() {
    TCountersHelper::ReleaseObserver();
    server.reset();
    server = open();
  }
  // Writes to the data file through server, so it needs an open one.
  void setTransport(TEdiTransport transport) {
    auto preferences = TEdiHelper::GetOrCreateEdiPreferences();
    preferences->SetEdiTransport(transport);
    server->SaveDirect(preferences, true);
  }
  int32_t storeTransmission(int32_t serial) {
    auto transmission = std::make_shared<TEdiTransmission>();
    transmission->SetSerialNo(serial);
    transmission->SetStatus(TTransmissionStatus::tsPrepared);
    server->Save(transmission, false);
    return transmission->GetID();
  }
  // A container of a new patient with one completed course waiting in the outbox on
  // the transmission.
  int32_t storeCourse(int32_t transmissionID, int32_t ediRef = 0, TEdiStatus status = esWaitingInOutbox) {
    // Patient and courses point at each other by ID. The patient is saved first to have an ID for
    // the courses, then a second time once the courses have theirs.
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
    patient->SetSurname(QStringLiteral("Baird"));
    server->Save(patient, false);
    auto courses = std::make_shared<TCourses>();
    courses->SetPatientID(patient->GetID());
    const std::shared_ptr<ITreatmentCourse> course = courses->AddCourse();
    course->SetDate(EncodeDate(2024, 3, 5));
    course->SetEdiTransmissionID(transmissionID);
    // An ediRef of 0 leaves the course without a reference.
    if (ediRef) course->SetEDIRef(ediRef);
    // Completed treatment of 100.00, 20.00 of it the patient's.
    const std::shared_ptr<TTreatment> item = course->NewTreatment();
    item->BeginUpdate();
    item->SetFeeType(TTreatment::NhsFeeType);
    item->SetDate(EncodeDate(2024, 3, 5));
    item->SetStatus(TTreatmentStatus{TTreatmentState::tsFreeText, TTreatmentState::tsComplete});
    item->SetText(QStringLiteral("Scale and polish"));
    item->SetFee(100);
    item->SetPatientFee(20);
    item->EndUpdate();
    course->SetCompletionDate(EncodeDate(2024, 3, 5));
    course->SetEdiStatus(status);
    server->Save(courses, false);
    patient->SetCoursesID(courses->GetID());
    server->Save(patient, false);
    // The container's ID, which courseOf takes, not the patient's.
    return courses->GetID();
  }
  std::shared_ptr<ITreatmentCourse> courseOf(int32_t containerID) {
    return std::dynamic_pointer_cast<ICourses>(server->Get(containerID))->GetCourse(0);
  }
  // The same serial as lower and upper bound picks just that number. Several transmissions can
  // come back, so duplicates show up, and none gives an empty list.
  std::vector<std::shared_ptr<IEdiTransmission>> transmissionsWithSerial(int32_t serial) {
    std::vector<std::shared_ptr<IEdiTransmission>> found;
    const auto rows = server->QueryRawKeyData(QStringLiteral("EdiTransmissionBySerialNo"), {serial}, {serial}, -1, 0);
    for (int32_t row = 0; row < rows->GetCount(); ++row) {
      rows->SetPosition(row);
      found.push_back(std::dynamic_pointer_cast<IEdiTransmission>(server->Get(rows->GetObjectID())));
    }
    return found;
  }
  // Hidden files are listed too, so a leftover temporary file would make a comparison fail. A
  // missing folder gives an empty list.
  static QStringList files(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
  }
  // Runs the processor and serves the main thread until OnFinished ran.
  void runAndWait(const std::shared_ptr<TEdiProcessor>& processor, int flags) {
    // The callback refers to this local variable, which is sound because the function does not
    // return until the callback has set it.
    std::atomic<bool> finished{false};
    processor->SetOnFinished([this, &finished](IEdiProcessor&) {
      // Stored before finished is set, so it is already valid when the wait ends.
      finishedOnMainThread = IsMainThread();
      finished = true;
    });
    processor->Run(flags);
    WaitServingCalls([&finished] { return finished.load(); });
  }

  std::shared_ptr<TTarvisLocalServer> server;
  std::shared_ptr<TEdiProcessorFactory> factory;
  std::shared_ptr<TransportLog> calls;
  TransportScript script;
  // The EDI folder with a closing slash; tests append names such as Outbox/ to it directly.
  QString root;
  bool finishedOnMainThread = false;
};

}  // namespace edirun
