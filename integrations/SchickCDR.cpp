/*
 * Hands a patient to the x-ray program by building a fixed-width record and poking it over a DDE
 * conversation. The constructor looks up the program's path once; NewExam and ReadExam then both
 * go through Exchange, differing only in the item they name. Each call opens its own conversation
 * and closes it again, so only the path and the waits last between calls.
 */
#include "integrations/SchickCDR.h"

#include "platform/CSIntf.h"
#include "platform/DdeConversation.h"
#include "platform/Registry.h"
#include "platform/TextLog.h"
#include "platform/Windows1252.h"

namespace {

const QString Service = QStringLiteral("SchickCDR");
const QString Topic = QStringLiteral("Xrays");
const QString AppPathsKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\");

// The text in the field at `at`: one byte per character (a pair of surrogates is one
// character), cut to the field's length.
void PutText(QByteArray& record, int at, int length, const QString& text) {
  // `written` counts bytes put in the field and `i` counts UTF-16 units read; they drift apart
  // when a surrogate pair uses two units for one byte.
  int written = 0;
  for (qsizetype i = 0; i < text.size() && written < length; ++i, ++written) {
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      record[at + written] = Windows1252::Substitute;
      ++i;
      continue;
    }
    const int byte = Windows1252::fromUnicode(c.unicode());
    record[at + written] = byte < 0 ? Windows1252::Substitute : static_cast<char>(byte);
  }
}

QString TwoDigits(int value) { return QString::number(value).rightJustified(2, u'0'); }

}  // namespace

namespace SchickRecord {

// The blanks go in first and the fields are laid over them, so PutText needs no padding of its
// own. Bytes 106 to 240 lie behind the last field and stay blank.
QByteArray Build(const QString& surname, const QString& forename, int32_t patientNumber, TDateTime date) {
  QByteArray record(Size, ' ');
  record[NulAt] = '\0';
  PutText(record, SurnameAt, SurnameLength, surname);
  PutText(record, ForenameAt, ForenameLength, forename);
  PutText(record, NumberAt, NumberLength, QString::number(patientNumber));
  if (date != 0) {
    int year = 0, month = 0, day = 0;
    DecodeDate(date, year, month, day);
    // 7 March 2024 gives "030724". Adding 100 before the second remainder keeps the year within 0
    // to 99 even if it is negative, so the text fits its six bytes.
    PutText(record, DateAt, DateLength, TwoDigits(month) + TwoDigits(day) + TwoDigits(((year % 100) + 100) % 100));
  }
  return record;
}

}  // namespace SchickRecord

TSchickCDR::TSchickCDR()
    : m_startWaitMs(TDdeClientConv::DefaultStartWaitMs), m_replyWaitMs(TDdeClientConv::DefaultReplyWaitMs) {
  CodeSite().LogFormat(QStringLiteral("%s instance created"), QStringLiteral("TSchickCDR"));
  TRegistry registry(KEY_READ);
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  // The || stops at the first key that opens, and the value is read from that one. If neither
  // opens, the path stays empty.
  if (registry.OpenKeyReadOnly(AppPathsKey + QStringLiteral("NCDR.EXE")) ||
      registry.OpenKeyReadOnly(AppPathsKey + QStringLiteral("CDR.EXE")))
    m_serviceApplication = registry.ReadString(QString());
}

// Takes effect at the next exam call, because Exchange passes the waits to each new conversation.
void TSchickCDR::SetWaits(int startWaitMs, int replyWaitMs) {
  m_startWaitMs = startWaitMs;
  m_replyWaitMs = replyWaitMs;
}

void TSchickCDR::NewExam(const QString& forename, const QString& surname, TDateTime date, int32_t patientNumber) {
  Exchange(QStringLiteral("NewExam"), forename, surname, date, patientNumber);
}

void TSchickCDR::ReadExam(const QString& forename, const QString& surname, TDateTime date, int32_t patientNumber) {
  Exchange(QStringLiteral("ReadExam"), forename, surname, date, patientNumber);
}

void TSchickCDR::Exchange(const QString& item, const QString& forename, const QString& surname, TDateTime date,
                          int32_t patientNumber) {
  try {
    const QByteArray record = SchickRecord::Build(surname, forename, patientNumber, date);
    TDdeClientConv conversation;  // closed and freed on every path
    // The path, link and waits must be in place before OpenLink, which may have to start the
    // program and wait for it.
    conversation.SetServiceApplication(m_serviceApplication);
    conversation.SetLink(Service, Topic);
    conversation.SetStartWaitMs(m_startWaitMs);
    conversation.SetReplyWaitMs(m_replyWaitMs);
    CodeSite().LogText(Format(u"Attempting to invoke CDR link (app=\"%s\", service=\"%s\", topic=\"%s\")",
                              {m_serviceApplication, Service, Topic}));
    if (!conversation.OpenLink())
      throw ESchickError(Format(u"Unable to invoke CDR link (app=\"%s\", service=\"%s\", topic=\"%s\")",
                                {m_serviceApplication, Service, Topic}));
    CodeSite().LogText(Format(u"Link opened OK - poking data (%d bytes)", {int(record.size())}));
    if (!conversation.PokeData(item, record))
      throw ESchickError(Format(u"Unable to poke data to CDR link (app=\"%s\", service=\"%s\", topic=\"%s\")",
                                {m_serviceApplication, Service, Topic}));
    CodeSite().LogText(QStringLiteral("Data poked OK - closing link"));
    // Closed explicitly, so that the next log line is written after the close; on an error the
    // destructor does it, before the handler below runs.
    conversation.CloseLink();
    CodeSite().LogText(QStringLiteral("Link closed"));
  } catch (const std::exception& e) {
    CodeSite().LogError(Format(u"Error (%s) invoking CDR link: %s", {ExceptionClassName(e), ExceptionMessage(e)}));
    // A bare throw passes on the original exception; throwing `e` would cut it down to
    // std::exception.
    throw;
  }
}
