/*
 * Runs one pass over a practice's Inbox in process and prints what became of each file as JSON.
 * RunEdiReceive checks its arguments, installs the clock, server, pricing engines, factory and
 * handlers, copies the given files in, and lets the processor work through the folder. TPassNotes
 * is the state shared meanwhile: the report builder opens and closes a file's note, and the data
 * server's change callback adds object ids to the note that is open. The notes become JSON after
 * the pass, while the server is still installed, because describing a changed object loads it
 * again. The global hooks are cleared on both the normal and the exception path.
 */
#include "tools/edi/EdiReceive.h"

#include "claims/DpdResponseHandlers.h"
#include "claims/EdiHTMLReportBuilder.h"
#include "claims/EdiProcessor.h"
#include "dataserver/TarvisServer.h"
#include "model/DotNetCalculatorUnit.h"
#include "model/NHSRules.h"
#include "model/PricingServices.h"
#include "model/claims/EdiTransmission.h"
#include "model/decl/CoursesIntf.h"
#include "model/decl/DentalIntf.h"
#include "model/decl/TreatmentCourseIntf.h"
#include "platform/Exceptions.h"
#include "platform/SharedRoutines.h"
#include "platform/TextLog.h"
#include "store/DataServer.h"
#include "store/TypInfo.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

namespace {

int usage() {
  std::fprintf(stderr, "usage: arvale-edi receive --base FOLDER [--at yyyy-mm-ddThh:nn] FILE...\n");
  return 2;
}

// What the pass did with one response file of the Inbox.
struct TFileNote {
  QString source;     // the file given, empty for one that lay in the Inbox already
  // The key of a note: begin() looks files up by it, and the processor's error lines are matched
  // to it after the pass.
  QString inboxName;
  QString messageType;
  QString report;
  // Filled in from the processor's log once the pass is over; while it is empty the file counts as
  // processed.
  QString error;
  QStringList errors;            // the report's error lines
  std::vector<int32_t> changed;  // stored objects, in the order first changed
};

struct TPassNotes {
  std::vector<TFileNote> files;
  int current = -1;  // the file being read, -1 between files

  // A given file already has its note from the copying step and is found here by name. A file that
  // lay in the Inbox before gets a new note, whose source stays empty.
  int begin(const QString& inboxName) {
    for (size_t i = 0; i < files.size(); ++i)
      if (files[i].inboxName == inboxName) return current = int(i);
    files.push_back({QString(), inboxName, QString(), QString(), QString(), {}, {}});
    return current = int(files.size()) - 1;
  }
  void changed(int32_t id) {
    // A save made between files belongs to no response file and is left out.
    if (current < 0) return;
    std::vector<int32_t>& ids = files[size_t(current)].changed;
    // Keeps one entry per object in first-changed order: saves of 5, 9 and 5 again leave 5, 9.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
};

// The report builder of the pass, noting which file it reports on, the interchange's
// type and where its page went.
class TNotingReportBuilder : public THTMLDpdReportBuilder {
public:
  TNotingReportBuilder(std::shared_ptr<ISimpleFeedbackLog> sink, std::shared_ptr<TPassNotes> notes)
      : THTMLDpdReportBuilder(std::move(sink)), m_notes(std::move(notes)) {}
  void StartProcessing(const QString& path) override {
    // The note is opened before the base class starts, so that lines logged and objects saved from
    // here on are booked to this file.
    m_file = m_notes->begin(QFileInfo(path).fileName());
    THTMLDpdReportBuilder::StartProcessing(path);
  }
  void Log(const QString& text, int level) override {
    THTMLDpdReportBuilder::Log(text, level);
    // Of the lines passed on to the base report, those whose list level is -2 are kept as the
    // file's errors.
    if (m_file >= 0 && ListLevel(level) == -2) m_notes->files[size_t(m_file)].errors << text;
  }
  void InterchangeInfo(int32_t number, const QString& type, TDateTime date) override {
    if (m_file >= 0) m_notes->files[size_t(m_file)].messageType = type;
    THTMLDpdReportBuilder::InterchangeInfo(number, type, date);
  }
  void SaveToFile(const QString& path) override {
    // The page is written first, so a path is noted only when the base call returned. Clearing
    // current then ends the booking of changes to this file.
    THTMLDpdReportBuilder::SaveToFile(path);
    if (m_file >= 0) m_notes->files[size_t(m_file)].report = QFileInfo(path).absoluteFilePath();
    m_notes->current = -1;
  }

private:
  std::shared_ptr<TPassNotes> m_notes;
  int m_file = -1;
};

class TReceiveFactory : public TEdiProcessorFactory {
public:
  explicit TReceiveFactory(std::shared_ptr<TPassNotes> notes) : m_notes(std::move(notes)) {}
  std::shared_ptr<IDpdReportBuilder> CreateReportBuilder(std::shared_ptr<ISimpleFeedbackLog> sink) override {
    return std::make_shared<TNotingReportBuilder>(std::move(sink), m_notes);
  }

private:
  // Handed to each builder made, so that all builders write into the same notes as the change
  // callback.
  std::shared_ptr<TPassNotes> m_notes;
};

template <class E>
QString enumName(E value) {
  return QString::fromLatin1(EnumInfoOf<E>().Name(int64_t(value)));
}

// The objects a file changed, as they are stored at the end of the pass.
void describeChanges(const TFileNote& note, QJsonObject& out) {
  // Needs the global data server, so it has to run before SetDataServer(nullptr). A changed
  // courses object is listed course by course, whichever of them changed: one holding three
  // courses gives three entries with the same coursesId.
  QJsonArray courses, transmissions, others;
  for (const int32_t id : note.changed) {
    const std::shared_ptr<IDataObject> object = DataServer()->Load(id);
    if (const auto container = std::dynamic_pointer_cast<ICourses>(object)) {
      for (int32_t i = 0; i < container->CourseCount(); ++i) {
        const auto course = container->GetCourse(i);
        courses.append(QJsonObject{{QStringLiteral("coursesId"), id},
                                   {QStringLiteral("courseId"), course->GetID()},
                                   {QStringLiteral("ediStatus"), enumName(course->GetEdiStatus())},
                                   {QStringLiteral("reconciled"), course->GetReconciled()}});
      }
    } else if (const auto transmission = std::dynamic_pointer_cast<IEdiTransmission>(object)) {
      transmissions.append(QJsonObject{{QStringLiteral("id"), id},
                                       {QStringLiteral("serial"), transmission->GetSerialNo()},
                                       {QStringLiteral("status"), enumName(transmission->GetStatus())}});
    } else {
      // An object that no longer loads is null here and is reported by its id with the class
      // "(deleted)".
      others.append(QJsonObject{{QStringLiteral("id"), id},
                                {QStringLiteral("class"), object ? object->GetClassName() : QStringLiteral("(deleted)")}});
    }
  }
  out[QStringLiteral("courses")] = courses;
  out[QStringLiteral("transmissions")] = transmissions;
  out[QStringLiteral("otherRecords")] = others;
}

}  // namespace

int RunEdiReceive(const QStringList& args) {
  QString base, at;
  QStringList given;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& arg = args[i];
    if (arg == u"--base" || arg == u"--at") {
      // An option in last place has no value to take. Otherwise the value is consumed with ++i,
      // and a repeated option replaces the earlier value.
      if (i + 1 >= args.size()) return usage();
      (arg == u"--base" ? base : at) = args[++i];
    } else if (arg.startsWith(u"--")) {
      return usage();
    } else {
      given << arg;
    }
  }
  if (base.isEmpty() || given.isEmpty()) return usage();
  if (!at.isEmpty()) {
    const QDateTime moment = QDateTime::fromString(at, QStringLiteral("yyyy-MM-ddTHH:mm"));
    if (!moment.isValid()) return usage();
    // The clock stands still at the given moment for the whole run; the value is captured by copy
    // because moment ends with this block.
    SetClock([when = QDateTimeToDateTime(moment)] { return when; });
  }
  // All names are checked before anything is copied, so one wrong name leaves the Inbox as it was.
  for (const QString& file : given) {
    if (!QFileInfo(file).isFile()) {
      std::fprintf(stderr, "arvale-edi: %s is not a file\n", qPrintable(file));
      return 2;
    }
  }
  base = QFileInfo(base).absoluteFilePath();
  // Set before the data file name and the Inbox are asked for below.
  qputenv("ARVALE_HOME", QFile::encodeName(base));
  if (!QFileInfo::exists(QDir(base).filePath(QStringLiteral("Server/Arvale.str")))) {
    std::fprintf(stderr, "arvale-edi: %s holds no practice (Server/Arvale.str)\n", qPrintable(base));
    return 2;
  }

  QJsonObject document;
  int status = 0;
  try {
    RegisterTarvisServerClasses();
    const auto server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
    // Payment schedules reconcile courses priced as the programs price them: both
    // engines installed as the programs install them (the calculator's pricing
    // services made, as the mediator makes its own, from the component registered in
    // the settings).
    InstallNhsRules();
    CalculatorObserver() = std::make_shared<TDotNetCalculator>(&CreatePricingServices);
    auto notes = std::make_shared<TPassNotes>();
    server->SetOnObjectChanged([notes](IDataServer*, int32_t id, uint8_t) { notes->changed(id); });
    const auto factory = std::make_shared<TReceiveFactory>(notes);
    SetEdiProcessorFactory(factory);
    RegisterDpdHandlers();

    // Into the program's Inbox, each under a name no file there has.
    const std::shared_ptr<TEdiProcessor> processor = TEdiProcessor::Create(QString());
    for (const QString& file : given) {
      const UniqueName target = UniqueFileName(processor->Inbox(), QFileInfo(file).fileName());
      if (!QFile::copy(file, target.path))
        throw EArvaleError(Format(u"Unable to copy %s to %s", {file, target.path}));
      // Recorded under the name the copy received, which may differ from the source's own name;
      // begin() relies on finding it.
      notes->files.push_back({QFileInfo(file).absoluteFilePath(), target.name, QString(), QString(), QString(), {}, {}});
    }
    QStringList errors;
    processor->SetOnLog([&errors](IEdiProcessor&, const QString& text) {
      // The prefix is 11 characters long, so mid(11) leaves the text that follows it.
      if (text.startsWith(QStringLiteral("*** ERROR! "))) errors << text.mid(11);
    });
    // An exception out of the pass is put beside the files instead of ending the run: the notes
    // gathered so far are still printed, and the exit code is 1.
    try {
      processor->ProcessInbox({});
    } catch (const Exception& e) {
      document[QStringLiteral("error")] = e.message();
      status = 1;
    }

    QJsonArray files;
    for (TFileNote& note : notes->files) {
      // For the Inbox name a.rsp the line "a.rsp: bad date" gives the error "bad date"; the 2
      // skips the colon and the space. With several such lines the last one stands.
      for (const QString& error : std::as_const(errors))
        if (error.startsWith(note.inboxName + QStringLiteral(": "))) note.error = error.mid(note.inboxName.size() + 2);
      QJsonObject entry{{QStringLiteral("file"), note.source.isEmpty() ? QJsonValue() : QJsonValue(note.source)},
                        {QStringLiteral("inboxName"), note.inboxName},
                        {QStringLiteral("messageType"), note.messageType},
                        {QStringLiteral("report"), note.report},
                        {QStringLiteral("processed"), note.error.isEmpty()}};
      if (!note.error.isEmpty()) entry[QStringLiteral("error")] = note.error;
      entry[QStringLiteral("errors")] = QJsonArray::fromStringList(note.errors);
      describeChanges(note, entry);
      files.append(entry);
    }
    document[QStringLiteral("files")] = files;
    // The hooks are global and would otherwise outlive this call, still holding the notes and the
    // engines.
    SetEdiProcessorFactory(nullptr);
    server->SetOnObjectChanged({});
    NhsRulesObserver().reset();
    CalculatorObserver().reset();
    SetDataServer(nullptr);
  } catch (const std::exception& e) {
    // The same clearing for a run that broke off. It returns before the printing below, so no
    // document is written then.
    SetEdiProcessorFactory(nullptr);
    NhsRulesObserver().reset();
    CalculatorObserver().reset();
    SetDataServer(nullptr);
    std::fprintf(stderr, "arvale-edi: %s (%s)\n", qPrintable(ExceptionMessage(e)), qPrintable(ExceptionClassName(e)));
    return 2;
  }
  std::printf("%s", QJsonDocument(document).toJson(QJsonDocument::Indented).constData());
  std::fflush(stdout);
  return status;
}
