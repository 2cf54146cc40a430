/*
 * Composes four text interchanges that answer a generated practice's claims. Each block of
 * WriteClaimRunFiles opens an Interchange, adds segments from the generator's result and passes
 * the finished bytes to a shared lambda, which writes the file and notes its name. The blocks
 * share one running interchange number. A claim's Rejected flag sends it either to the rejections
 * or to the payment schedule, so no claim is answered in both.
 */
#include "tools/genpractice/ClaimRunFiles.h"

#include "platform/AtomicFile.h"

#include <QDir>

#include <stdexcept>

const TResponseCode ClaimRunResponseCodes[3] = {
    {"G01", "Patient not registered with the dentist"},
    {"G02", "Claim for <1> items exceeds the limit"},
    {"G03", "Duplicate claim"},
};

namespace {

template <typename... Args>
QByteArray bytes(const char* format, Args... args) {
  return QString::asprintf(format, args...).toLatin1();
}

// The interchange syntax of the answers: no service string advice, "'" ends a
// segment, "+" and ":" separate, "?" releases the character after it.
QByteArray released(const QByteArray& text) {
  QByteArray out;
  for (const char c : text) {
    if (c == '\'' || c == '+' || c == ':' || c == '?') out += '?';
    out += c;
  }
  return out;
}

class Interchange {
public:
  // Opens the interchange and its single message. The fraction of the date gives the time: 12
  // January 2026 plus 0.25 is written as 260112:0600.
  Interchange(int32_t number, const char* type, TDateTime sent) : m_number(number), m_type(type) {
    int year, month, day, hour, minute, second, ms;
    DecodeDate(sent, year, month, day);
    DecodeTime(sent, hour, minute, second, ms);
    m_text = QByteArray("UNB+UNOA:1+A0DPD+12345+") + bytes("%02d%02d%02d:%02d%02d", year % 100, month, day, hour, minute) +
             bytes("+%06d++", number) + type + "'";
    m_text += bytes("UNH+%06d+", 1) + type + ":1:1:NH'";
  }
  // A segment of elements, each a list of components (released here).
  void segment(const char* tag, const std::vector<std::vector<QByteArray>>& elements) {
    m_text += tag;
    for (const auto& element : elements) {
      // The separator is written even for an empty element, so the elements after it keep their
      // positions.
      m_text += '+';
      for (size_t c = 0; c < element.size(); ++c) {
        if (c > 0) m_text += ':';
        m_text += released(element[c]);
      }
    }
    m_text += '\'';
    ++m_segments;
  }
  // Closes the message and the interchange, so it comes after the last segment. The count in UNT
  // includes UNH and UNT themselves, hence the 2: the broadcast's four segments give UNT+6.
  QByteArray finish() {
    return m_text + bytes("UNT+%d+%06d'UNZ+1+%06d'", m_segments + 2, 1, m_number);
  }

private:
  int32_t m_number;
  const char* m_type;
  QByteArray m_text;
  int m_segments = 0;
};

QByteArray number(int64_t value) { return QByteArray::number(qlonglong(value)); }

}  // namespace

QString ClaimRunFolder(const QString& baseFolder) { return QDir(baseFolder).filePath(QStringLiteral("Claims")); }

QStringList WriteClaimRunFiles(const QString& folder, const TPracticeGeneratorResult& result) {
  if (!QDir().mkpath(folder)) throw std::runtime_error("cannot make " + folder.toStdString());
  const TDateTime today = result.Today;
  // Incremented before use, so the files carry 900001 to 900004.
  int32_t interchange = 900000;
  QStringList names;
  const auto write = [&](const QString& name, const QByteArray& bytes) {
    AtomicFile::write(QDir(folder).filePath(name), bytes);
    names << name;
  };

  // The broadcast: a bulletin and the texts of the codes the rejections name.
  {
    Interchange file(++interchange, "BRDCST", today - 3 + 0.25);
    file.segment("BUL", {{"Claims for the month close on the 25th"}, {""}, {"Fees: see the new scale"}});
    for (const TResponseCode& code : ClaimRunResponseCodes) file.segment("RMU", {{code.code}, {code.text}});
    write(QStringLiteral("dpd-brdcst.RCV"), file.finish());
  }
  // The acknowledgements: every waiting transmission accepted.
  {
    Interchange file(++interchange, "CONTRL", today - 2 + 0.25);
    int n = 0;
    for (const int32_t serial : result.SentSerials)
      file.segment("UCI", {{bytes("%06d", ++n)}, {"A0DPD"}, {number(serial)}, {"1"}});
    write(QStringLiteral("dpd-contrl.RCV"), file.finish());
  }
  // The rejections.
  {
    // 0.3 of a day is 07:12, which puts the rejections after the acknowledgements sent at 06:00
    // that day.
    Interchange file(++interchange, "RESPCE", today - 2 + 0.3);
    int n = 0;
    for (const TSentClaim& claim : result.SentClaims) {
      if (!claim.Rejected) continue;
      // The code follows from the EDI reference, with no random draw. Reference 61 gives 61 % 3 =
      // 1, which is G02, and the number sent with it is 1 + 61 % 9 = 8.
      const TResponseCode& code = ClaimRunResponseCodes[size_t(claim.EdiRef) % std::size(ClaimRunResponseCodes)];
      file.segment("RSP", {{number(++n)}, {number(claim.EdiRef)}, {code.code, number(1 + claim.EdiRef % 9)}});
    }
    write(QStringLiteral("dpd-respce.RCV"), file.finish());
  }
  // The payment schedule: every claim not rejected paid as claimed.
  {
    Interchange file(++interchange, "SCHEDL", today - 1 + 0.25);
    for (const TSentClaim& claim : result.SentClaims) {
      if (claim.Rejected) continue;
      file.segment("ISP", {{number(claim.EdiRef)}, {number(claim.FeePence)}, {number(claim.ChargePence)}, {"0"}, {""},
                           {""}, {claim.ChiNumber.toLatin1()}});
    }
    write(QStringLiteral("dpd-schedl.RCV"), file.finish());
  }
  return names;
}
