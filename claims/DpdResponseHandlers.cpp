/*
 * Stores what the Division's answers change: bulletins, response codes, transmission results,
 * rejected claims and paid items. Each Handle runs walkMessage, which puts the parser on one
 * segment at a time and passes on its tag, so the helpers read their elements from the parser's
 * current segment. Errors in broadcast and control messages leave Handle, while response and
 * schedule messages catch them per segment or item and write them to the report. The code table
 * used to word rejections is shared by the response handlers until ClassCleanup drops it; the
 * broadcast handler works on a table pointer of its own.
 */
#include "claims/DpdResponseHandlers.h"

#include "claims/DpdUtils.h"
#include "claims/EdiHTMLReportBuilder.h"
#include "claims/EdifactParser.h"
#include "model/DentalPatient.h"
#include "model/claims/DpdResponse.h"
#include "model/claims/EdiTransmission.h"
#include "model/decl/CoursesIntf.h"
#include "model/decl/DentalIntf.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "store/DataServer.h"
#include "store/KeyTexts.h"

#include <QFileInfo>

namespace {

// Report levels.
constexpr int LevelError = -2;
// ReconcileScheduleItem in DpdUtils.cpp logs to the same reports with the bare numbers 16, -1 and
// 1, so a change to these values has to be made there too.
constexpr int LevelWarning = -1;
constexpr int LevelInfo = 1;
constexpr int LevelDebug = 16;

// Raises instead of answering null, so callers can dereference the result without a test of their
// own.
std::shared_ptr<IDataServer> server() {
  std::shared_ptr<IDataServer> server = DataServer();
  if (!server) throw EArvaleError(QStringLiteral("No data server is connected"));
  return server;
}

std::shared_ptr<ITarvisServer> practiceServer() {
  std::shared_ptr<ITarvisServer> server = TarvisServer();
  if (!server) throw EArvaleError(QStringLiteral("No data server is connected"));
  return server;
}

// Visits the segments after the message's UNH up to its UNT, or up to the file's last
// segment when the UNT is missing: visit(upper-case tag, segment index) for each but
// the UNT. The parser is left on the UNT or the last segment; answers its index.
template <class Visit>
int walkMessage(IEdifactParser& parser, Visit visit) {
  // The index is raised before each read, so the starting segment is not visited but the last one
  // is: with 10 segments and the parser on 3, the walk covers 4 to 9 unless a UNT ends it earlier.
  const int last = parser.SegmentCount() - 1;
  int index = parser.SegmentIndex();
  while (index < last) {
    ++index;
    // The walk goes by its own index and sets the parser each time, so a visitor that moves the
    // parser does not change which segment comes next.
    parser.SetSegmentIndex(index);
    const QString tag = parser.GetValue(0, 0).toUpper();
    if (tag == u"UNT") break;
    visit(tag, index);
  }
  return index;
}

// Component 0 of an element of the current segment as the class library's StrToInt
// reads it: a missing, empty or non-numeric value, or one beyond 32 bits, raises
// EConvertError "'%s' is not a valid integer value".
int32_t integerAt(IEdifactParser& parser, int element) {
  return keytexts::TextToInteger(parser.GetValue(element, 0));
}

// What an exception that cost one segment or item writes into the report.
void reportError(IDpdReportBuilder& builder, const IEdiReader& reader, const Exception& error) {
  builder.Log(Format(u"%s: %s (%s)", {reader.FileName(), error.message(), QString::fromLatin1(error.className())}),
              LevelError);
}

// The code's text with each <1> to <4> replaced by components 1 to 4 of its element,
// in one pass: a value that itself holds a placeholder stays as it is.
QString fillPlaceholders(const QString& text, const QString (&values)[4]) {
  // With the text "Tooth <1>, code <2>" and the values "14" and "<1>", the result is "Tooth 14,
  // code <1>", because only the text is scanned and not what was put in. Anything else in angle
  // brackets, such as "<5>" or "<12>", is copied as it stands.
  QString filled;
  filled.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'<' && i + 2 < text.size() && text[i + 2] == u'>' && text[i + 1] >= u'1' && text[i + 1] <= u'4') {
      filled += values[text[i + 1].unicode() - u'1'];
      // Together with the loop's own step this passes over all three characters of the
      // placeholder.
      i += 2;
    } else {
      filled += text[i];
    }
  }
  return filled;
}

// The one response-code table of a pass over the Inbox (see ClassCleanup).
std::shared_ptr<IDpdRMUTable>& cachedResponseTable() {
  // Handed out by reference, so that responseTable can fill the pointer and ClassCleanup can empty
  // it.
  static std::shared_ptr<IDpdRMUTable> table;
  return table;
}

IDpdRMUTable& responseTable() {
  std::shared_ptr<IDpdRMUTable>& table = cachedResponseTable();
  if (!table) {
    const std::shared_ptr<IDataObject> stored = server()->Load(TDpdRMUTable::FixedID);
    // The cached pointer is still null here, so after this error the next code looked up tries the
    // load again.
    if (!stored) throw EArvaleError(QStringLiteral("Cannot find response message table"));
    table = AsDpdRMUTable(stored);
  }
  return *table;
}

}  // namespace

// ---------------------------------------------------------------------------------

void TDpdBroadcastHandler::Handle(IEdifactParser& parser, IEdiReader& reader) {
  Builder().Log(Format(u"Handling BRDCST message at segment %d", {parser.SegmentIndex()}), LevelInfo);
  const int stopped = walkMessage(parser, [&](const QString& tag, int segment) {
    if (tag == u"BUL")
      HandleBulletin(parser, reader, segment);
    else if (tag == u"RMU")
      HandleCode(parser, segment);
  });
  Builder().Log(Format(u"Finished BRDCST message at segment %d", {stopped}), LevelInfo);
  // Saved once for all RMU segments, and not at all when the message had none. An error during the
  // walk skips this save, so the codes set so far are not stored by it, whereas each bulletin was
  // already saved on its own.
  if (m_table) server()->Save(m_table, true);
}

void TDpdBroadcastHandler::HandleBulletin(IEdifactParser& parser, IEdiReader& reader, int segment) {
  Builder().Log(Format(u"Handling Bulletin (BUL) at segment %d", {segment}), LevelInfo);
  const std::shared_ptr<IDataServer> data = server();
  const int32_t interchange = reader.InterchangeNumber();
  // Lower and upper key are the same, so this finds the bulletin stored earlier for this
  // interchange and segment. Reading the same file again thus rewrites that bulletin instead of
  // adding a second one.
  const std::shared_ptr<IRawKeyData> rows = data->QueryRawKeyData(
      QStringLiteral("DpdByInterchangeIDSegment"), {interchange, segment}, {interchange, segment}, -1, 0);
  std::shared_ptr<IDpdBulletin> bulletin;
  if (rows->GetCount() > 0) {
    rows->SetPosition(0);
    const int32_t id = rows->GetObjectID();
    bulletin = std::dynamic_pointer_cast<IDpdBulletin>(data->Get(id));
    if (!bulletin) throw EArvaleError(Format(u"Object %d is not a DPD bulletin", {id}));
    // The lines are appended below, so without this a bulletin read twice would hold its text
    // twice.
    bulletin->GetLines().Clear();
  } else {
    bulletin = std::make_shared<TDpdBulletin>();
  }
  reader.StampRecord(*bulletin, segment);
  TStrings& lines = bulletin->GetLines();
  // Element 0 is the tag, so the text starts at 1. The loop ends on ElementMissing and not on an
  // empty value, which is added as a blank line.
  for (int element = 1;; ++element) {
    const QString line = parser.GetValue(element, 0);
    if (parser.ElementMissing()) break;
    lines.Add(line.trimmed());
  }
  data->Save(bulletin, true);
}

void TDpdBroadcastHandler::HandleCode(IEdifactParser& parser, int segment) {
  if (!m_table) {
    const std::shared_ptr<IDataObject> stored = server()->Load(TDpdRMUTable::FixedID);
    // Codes are set into the stored table when there is one; a new, empty table is started only
    // when nothing is stored under the ID.
    m_table = stored ? AsDpdRMUTable(stored) : std::make_shared<TDpdRMUTable>();
  }
  const QString code = parser.GetValue(1, 0).trimmed().toUpper();
  TStringList lines;
  QString text;
  for (int element = 2;; ++element) {
    const QString line = parser.GetValue(element, 0);
    if (parser.ElementMissing()) break;
    // Kept untrimmed, unlike a bulletin's lines: ResponseText joins them with nothing in between,
    // so a space at the end of a line may be all that separates two words.
    lines.Add(line);
    text += line;
  }
  m_table->SetCode(code, lines);
  Builder().Log(Format(u"Handling RMU at segment %d: code %s = %s", {segment, code, text}), LevelDebug);
}

// ---------------------------------------------------------------------------------

void TDpdControlHandler::Handle(IEdifactParser& parser, IEdiReader& /*reader*/) {
  Builder().Log(Format(u"Handling CONTRL message at segment %d", {parser.SegmentIndex()}), LevelInfo);
  walkMessage(parser, [&](const QString& tag, int /*segment*/) {
    if (tag == u"UCI") HandleResult(parser);
  });
}

void TDpdControlHandler::HandleResult(IEdifactParser& parser) {
  // Only the exact text "1" means acceptance; any other value is handled as a rejection of the
  // whole transmission.
  const bool accepted = parser.GetValue(4, 0) == u"1";
  // Read before anything is changed, so a serial number that is not a number raises with no record
  // touched.
  const int32_t serial = integerAt(parser, 3);
  Builder().Log(Format(u"All courses sent in transmission %d were %s by the DPD",
                       {serial, accepted ? QStringLiteral("accepted") : QStringLiteral("REJECTED")}),
                accepted ? LevelDebug : LevelError);
  const std::shared_ptr<ITarvisServer> data = practiceServer();
  // There is at least one pass: for a serial number nobody carries, TransmissionsBySerial makes up
  // a record, which the save below stores with its result.
  for (const std::shared_ptr<IEdiTransmission>& transmission : TDpdUtils::TransmissionsBySerial(serial)) {
    transmission->SetDpdResult(accepted);
    data->SaveDirect(transmission, true);
    TDpdUtils::ApplyControlResult(transmission->GetID(), accepted);
  }
}

// ---------------------------------------------------------------------------------

void TDpdResponseHandler::Handle(IEdifactParser& parser, IEdiReader& reader) {
  Builder().Log(Format(u"Handling RESPCE message at segment %d", {parser.SegmentIndex()}), LevelInfo);
  walkMessage(parser, [&](const QString& tag, int /*segment*/) {
    if (tag != u"RSP") return;
    try {
      HandleRejection(parser);
    } catch (const Exception& error) {
      reportError(Builder(), reader, error);
    }
  });
}

// The next call of responseTable loads the table again.
void TDpdResponseHandler::ClassCleanup() { cachedResponseTable().reset(); }

void TDpdResponseHandler::HandleRejection(IEdifactParser& parser) {
  std::shared_ptr<ICourses> container;
  std::shared_ptr<ITreatmentCourse> course;
  // The course is found and the whole text built before the error text or status is set, so an
  // unknown reference or an absent code table raises with both unchanged.
  TDpdUtils::LoadCourseByEdiRef(integerAt(parser, 2), container, course);
  const QString text = ResponseText(parser);

  // A missing patient does not stop the rejection: this name and the code -1 only fill the report
  // line.
  QString name = QStringLiteral("<can't find patient>");
  int32_t code = -1;
  if (const auto patient = std::dynamic_pointer_cast<IDentalPatient>(server()->Load(container->GetPatientID()))) {
    name = patient->GetFullName();
    code = patient->GetCode();
  }
  Builder().Log(Format(u"Course %d (%s) for patient %s (%d) rejected by DPD: %s",
                       {course->GetID(), FormatDateTime(u"dd-mmm-yyy", course->GetDate()), name, code, text}),
                LevelWarning);

  const QString current = course->GetEdiErrorString();
  if (!text.isEmpty() && text != current) {
    QString error = current;
    // Earlier errors are kept and the new one goes on a line of its own, led by today's date and
    // the file's name up to its last dot, so "in.box.edi" gives "in.box".
    if (!error.isEmpty()) error += QStringLiteral("\r\n");
    error += Format(u"%s (%s): %s", {FormatDateTime(u"dd-mmm-yy", Date()),
                                     QFileInfo(Builder().FileName()).completeBaseName(), text});
    course->SetEdiErrorString(error);
  }
  // A course already complete keeps that status, though the rejection's text is still added and
  // saved.
  if (course->GetEdiStatus() != esComplete) course->SetEdiStatus(esRejectedByBoard);
  server()->Save(container, true);
}

QString TDpdResponseHandler::ResponseText(IEdifactParser& parser) {
  QString text;
  // Element 2 is the claim reference read by HandleRejection; from 3 on, each element is one
  // reason, with the code in component 0 and its values in components 1 to 4.
  for (int element = 3;; ++element) {
    const QString code = parser.GetValue(element, 0);
    if (parser.ElementMissing()) break;
    QString values[4];
    for (int component = 1; component <= 4; ++component) values[component - 1] = parser.GetValue(element, component);
    const TStrings& lines = responseTable().Find(code);
    QString line;
    for (int i = 0; i < lines.Count(); ++i) line += lines.Get(i);
    line = fillPlaceholders(line, values);
    // Reasons after the first go on lines of their own. With no reason at all the text stays
    // empty, and HandleRejection then changes the status but not the error string.
    text = element == 3 ? line : Format(u"%s\r\n%s", {text, line});
  }
  return text;
}

// ---------------------------------------------------------------------------------

void TDpdScheduleHandler::Handle(IEdifactParser& parser, IEdiReader& reader) {
  Builder().Log(Format(u"Handling SCHEDL message at segment %d", {parser.SegmentIndex()}), LevelInfo);
  TScheduleDetail detail;
  // The items are only collected here; none is reconciled before the walk has ended. One that
  // cannot be read is reported and left out, and the walk goes on.
  walkMessage(parser, [&](const QString& tag, int /*segment*/) {
    if (tag != u"ISP") return;
    try {
      const int32_t reference = integerAt(parser, 1);
      const int64_t amount = integerAt(parser, 2);
      const int64_t patient = integerAt(parser, 3);
      const int64_t remission = integerAt(parser, 4);
      const QString chiNumber = parser.GetValue(7, 0);
      // Amounts come in hundredths of a pound, and the patient's figure includes the remission. An
      // amount of 25000, patient 8000 and remission 1500 give a remission of 15.00, a patient
      // charge of 65.00 and an amount of 250.00. The 64-bit variables keep the subtraction of two
      // 32-bit values from overflowing.
      detail.AddItem(reference, chiNumber, double(remission) / 100, double(patient - remission) / 100,
                     double(amount) / 100);
    } catch (const Exception& error) {
      reportError(Builder(), reader, error);
    }
  });
  // A course reconciled before is only reported, so a schedule read again is safe.
  for (int i = 0; i < detail.ItemCount(); ++i) {
    try {
      // Each item saves its own changes, so one that fails does not undo those reconciled before
      // it.
      TDpdUtils::ReconcileScheduleItem(detail.GetItem(i), Builder());
    } catch (const Exception& error) {
      reportError(Builder(), reader, error);
    }
  }
}

// ---------------------------------------------------------------------------------

void RegisterDpdHandlers() {
  const std::shared_ptr<IEdiProcessorFactory> factory = EdiProcessorFactory();
  factory->RegisterHandler(QStringLiteral("BRDCST"), EdiHandlerClass<TDpdBroadcastHandler>(QStringLiteral("TDpdBroadcastHandler")));
  factory->RegisterHandler(QStringLiteral("CONTRL"), EdiHandlerClass<TDpdControlHandler>(QStringLiteral("TDpdControlHandler")));
  factory->RegisterHandler(QStringLiteral("RESPCE"), EdiHandlerClass<TDpdResponseHandler>(QStringLiteral("TDpdResponseHandler")));
  factory->RegisterHandler(QStringLiteral("SCHEDL"), EdiHandlerClass<TDpdScheduleHandler>(QStringLiteral("TDpdScheduleHandler")));
}
