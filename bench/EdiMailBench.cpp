// The month's claims by e-mail on loopback, through the program's N3 e-mail transport
// against real servers (the e-mail transport tests' SMTP server, which asks for
// STARTTLS, and dovecot's IMAP server over TLS, each with a certificate made for the
// run), beside the curl program talking to the same servers in the same run (its own
// time of the transfers, their time_total, without the program's start):
//  - send: one GP17 EDIFACT interchange of the size's courses ready to claim (built by
//    the program's GP17 builder), sent as the transport sends it (one message, the
//    file attached); curl sends the very message the transport sent.
//  - fetch: the month's responses (an acknowledgement, the rejections and a payment
//    schedule of one item a course, each a message with the file attached) fetched
//    into the inbox, each message marked deleted and expunged; curl fetches the same
//    messages whole over one connection. The messages are put back, untimed, before
//    each sample.
// Before timing, both sides' results must be the same: each stored message's
// attachment is the interchange, each fetched file the response it came from, each
// message curl fetched the message put in (the rows' check; a difference fails the
// run). Plain timer; prints milliseconds (median and 99th percentile) beside curl's and
// appends the rows to the one CSV.
//
//   bench_edi_mail [--size NAME] [--csv FILE] [--samples N]
//
// Sizes: smoke (20 courses, one sample), small (500) and large (5,000), 9 samples.

#include "bench/BenchSupport.h"
#include "bench/store/BenchSystem.h"
#include "claims/EdiEmailTransport.h"
#include "claims/EdiEmailer.h"
#include "claims/EdiErrorLogger.h"
#include "claims/GP17EdiBuilder.h"
#include "claims/testsupport/MailPeers.h"
#include "model/CoursePricing.h"
#include "model/DentalPatient.h"
#include "model/TreatmentCourse.h"
#include "platform/Registry.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

const QString User = QStringLiteral("edi"), Password = QStringLiteral("secret");
const QString Sender = QStringLiteral("practice@nhs.test"), Recipient = QStringLiteral("edi@division.test");

QByteArray readFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
  return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
    throw std::runtime_error("cannot write " + path.toStdString());
}

// Runs the program to its end; its standard output comes back.
QByteArray runProgram(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    throw std::runtime_error(program.toStdString() + " failed: " + process.readAllStandardError().toStdString());
  return process.readAllStandardOutput();
}

// curl's own time of its transfers in milliseconds (the sum of their time_total: the
// program's start and end are not in it).
double runCurl(const QStringList& arguments) {
  double seconds = 0;
  const QByteArray out = runProgram(QStringLiteral("curl"), QStringList{"-w", "%{time_total}\n"} + arguments);
  for (const QByteArray& line : out.split('\n'))
    if (!line.trimmed().isEmpty()) seconds += line.trimmed().toDouble();
  return seconds * 1000;
}

void mailTool(const QStringList& arguments) {
  runProgram(mailpeers::Python, QStringList{QStringLiteral(ARVALE_SOURCE_DIR "/claims/tests/mail_tool.py")} + arguments);
}

// The interchange written to the file: `courses` completed NHS courses, each a patient of its own with a
// few items charted, as the GP17 builder writes it.
QByteArray buildInterchange(int courses, const QString& file) {
  auto logger = std::make_shared<TEdiErrorLogger>();
  TGP17EdiBuilder builder(logger, false, 1, QStringLiteral("123"));
  for (int i = 0; i < courses; ++i) {
    auto patient = std::make_shared<TDentalPatient>();
    patient->SetCode(1000 + i);
    patient->SetTitle(QStringLiteral("Mrs"));
    patient->SetForename(QStringLiteral("Siobhan"));
    patient->SetSurname(QStringLiteral("Patient") + QString(QChar(u'A' + i % 26)) + QString(QChar(u'A' + i / 26 % 26)));
    patient->SetSex(sexFemale);
    patient->SetChiNumber(QStringLiteral("0101901240"));
    patient->SetDOB(EncodeDate(1990, 1, 1));
    patient->SetAddress(QStringLiteral("12 Main Street\nFlat %1\nArvale").arg(i % 40 + 1));
    patient->SetPostcode(QStringLiteral("EH%1 %2AB").arg(1 + i % 17).arg(i % 10));
    auto course = std::make_shared<TTreatmentCourse>();
    course->SetID(10000 + i);
    course->SetEDIRef(20000 + i);
    course->SetDate(EncodeDate(2025, 12, 1 + i % 28));
    course->SetCompletionDate(EncodeDate(2026, 1, 1 + i % 14));
    auto pricing = std::make_shared<TCoursePricing>(384.0, 390.0);
    pricing->AddItem(QStringLiteral("0101"), 1, QStringLiteral("Exam"), 45.60, 36.48, 0, nullptr, true);
    course->SetCompletedPricing(pricing);
    course->ApplyCalculatedTotals(true, 0, 0, 0, 0);
    std::shared_ptr<IEdiPricing> edi;
    course->GetCompletedPricing()->GetEdiPricing(edi);
    for (const auto& [category, code, tooth] : {std::tuple{0, "0101", 11}, std::tuple{0, "0111", 21},
                                                 std::tuple{1, "1420", 36}}) {
      TEdiTreatmentItem& item = edi->GetCategory(category).Add();
      item.Code = QString::fromLatin1(code);
      item.Count = 1;
      item.AddTooth(tooth, {});
    }
    if (!builder.BuildCourse(patient, course, 12345, 678))
      throw std::runtime_error("course " + std::to_string(i) + " was not built: " +
                               logger->Lines().join(u'\n').toStdString());
  }
  if (builder.MessageCount() != courses) throw std::runtime_error("the interchange lacks courses");
  builder.SaveToFile(file);
  return readFile(file);
}

// A payment schedule of one item a course, in the shape the Division writes.
QByteArray schedule(int courses) {
  QByteArray text = "UNB+UNOA:1+A0DPD+12345+260201:0630+000501++SCHEDL'UNH+000001+SCHEDL:1:1:NH'";
  for (int i = 0; i < courses; ++i)
    text += "ISP+" + QByteArray::number(20000 + i) + "+4560+3648+912+++0101901240'";
  text += "UNT+" + QByteArray::number(courses + 2) + "+000001'UNZ+1+000501'";
  return text;
}

int run(const QString& size, const QString& csvFile, int samples) {
  const int courses = size == u"smoke" ? 20 : size == u"small" ? 500 : 5000;
  if (samples <= 0) samples = size == u"smoke" ? 1 : 9;
  QTemporaryDir dir;
  if (!dir.isValid()) throw std::runtime_error("no temporary folder");
  qputenv("ARVALE_SETTINGS", dir.filePath(QStringLiteral("settings")).toLocal8Bit());
  QDir(dir.path()).mkpath(QStringLiteral("settings"));
  for (const char* folder : {"outbox", "inbox", "responses", "curl"}) QDir(dir.path()).mkpath(QLatin1String(folder));
  const mailpeers::TCertificate certificate = mailpeers::MakeCertificate(dir.path(), QStringLiteral("server"));
  {
    TRegistry registry;
    registry.OpenKey(QStringLiteral("\\Software\\Arvale\\EDI"), true);
    registry.WriteString(QStringLiteral("CAFile"), certificate.cert);
  }
  mailpeers::TSmtpPeer smtp(dir.filePath(QStringLiteral("smtp")), certificate);
  mailpeers::TImapPeer imap(dir.filePath(QStringLiteral("imap")), certificate, User, Password);
  if (smtp.Port() == 0 || imap.Port() == 0) throw std::runtime_error("the mail servers did not start");

  TN3Values n3;
  n3.EmailServer = QStringLiteral("127.0.0.1");
  n3.SmtpPort = smtp.Port();
  n3.ImapPort = imap.Port();
  n3.RecipientEmail = Recipient;
  n3.SenderEmail = Sender;
  n3.Username = User;
  n3.Password = Password;
  TEdiEmailTransport transport([n3] { return n3; }, [](const QString&) {});

  // The send: the interchange in the outbox, sent once by each side and checked.
  const QString outbox = dir.filePath(QStringLiteral("outbox"));
  const QByteArray interchange = buildInterchange(courses, outbox + QStringLiteral("/A0DPD001.snd"));
  int sent = 0;
  auto send = [&] { transport.SendFiles(outbox, [&](const QString&) { ++sent; }); };
  const QString smtpUrl = QStringLiteral("smtp://127.0.0.1:%1").arg(smtp.Port());
  QString message;  // the transport's message, which curl sends again
  auto curlSend = [&] {
    return runCurl({"-sS", "--ssl-reqd", "--cacert", certificate.cert, "-u", User + ':' + Password,
                                        "--mail-from", Sender, "--mail-rcpt", Recipient, "-T", message, smtpUrl});
  };
  const QString interchangeHex = QString::fromLatin1(interchange.toHex());
  auto storedAttachment = [&](const QString& file) {
    const QJsonArray attachments =
        mailpeers::RunScriptJson(QStringLiteral("mail_tool.py"), {QStringLiteral("parse"), file})
            .object()[QStringLiteral("attachments")].toArray();
    return attachments.size() == 1 ? attachments[0].toObject()[QStringLiteral("hex")].toString() : QString();
  };
  send();
  if (sent != 1 || smtp.Messages().size() != 1) throw std::runtime_error("the transport sent no message");
  message = smtp.Messages().constLast();
  curlSend();
  if (smtp.Messages().size() != 2) throw std::runtime_error("curl sent no message");
  const bool sendSame = storedAttachment(smtp.Messages()[0]) == interchangeHex &&
                        storedAttachment(smtp.Messages()[1]) == interchangeHex;
  if (!sendSame) throw std::runtime_error("the interchange stored differs from the one sent");

  // The fetch: the responses, each a message of its own.
  const QString responses = dir.filePath(QStringLiteral("responses"));
  QList<std::pair<QString, QByteArray>> files = {
      {QStringLiteral("A0DPD501.RCV"), readFile(QStringLiteral(ARVALE_SOURCE_DIR "/claims/tests/fixtures/dpd-contrl.RCV"))},
      {QStringLiteral("A0DPD502.RCV"), readFile(QStringLiteral(ARVALE_SOURCE_DIR "/claims/tests/fixtures/dpd-respce.RCV"))},
      {QStringLiteral("A0DPD503.RCV"), schedule(courses)}};
  QStringList messages;
  qint64 responseBytes = 0;
  for (const auto& [name, bytes] : files) {
    const QString data = responses + u'/' + name, eml = data + QStringLiteral(".eml");
    writeFile(data, bytes);
    responseBytes += bytes.size();
    const QJsonObject spec{{QStringLiteral("subject"), QStringLiteral("EDI response ") + name},
                           {QStringLiteral("attachments"),
                            QJsonArray{QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("file"), data}}}}};
    mailTool({QStringLiteral("build"), eml, QString::fromUtf8(QJsonDocument(spec).toJson(QJsonDocument::Compact))});
    messages.append(eml);
  }
  const QString inbox = dir.filePath(QStringLiteral("inbox")), fetched = dir.filePath(QStringLiteral("curl"));
  auto putBack = [&] {
    mailTool(QStringList{QStringLiteral("append"), QString::number(imap.Port()), certificate.cert, User, Password,
                         QStringLiteral("INBOX")} +
             messages);
    QDir(inbox).removeRecursively();
    QDir(fetched).removeRecursively();
    QDir().mkpath(inbox);
    QDir().mkpath(fetched);
  };
  auto receive = [&] { transport.ReceiveFiles(inbox, QStringLiteral("*.R*")); };
  auto curlFetch = [&] {
    QStringList arguments{"-sS", "--cacert", certificate.cert, "-u", User + ':' + Password};
    for (int i = 1; i <= messages.size(); ++i)
      arguments << QStringLiteral("imaps://127.0.0.1:%1/INBOX;MAILINDEX=%2").arg(imap.Port()).arg(i) << "-o"
                << fetched + QStringLiteral("/%1.eml").arg(i);
    return runCurl(arguments);
  };
  putBack();
  curlFetch();
  receive();
  bool fetchSame = QDir(inbox).entryList(QDir::Files).size() == files.size();
  for (int i = 0; i < files.size(); ++i) {
    fetchSame = fetchSame && readFile(inbox + u'/' + files[i].first) == files[i].second;
    fetchSame = fetchSame && readFile(fetched + QStringLiteral("/%1.eml").arg(i + 1)) == readFile(messages[i]);
  }
  if (!fetchSame) throw std::runtime_error("the responses fetched differ from those put in");

  std::vector<double> sending, curlSending, receiving, curlFetching;
  for (int i = 0; i < samples; ++i) {
    auto t = std::chrono::steady_clock::now();
    send();
    sending.push_back(bench::MsSince(t));
    curlSending.push_back(curlSend());
    putBack();
    curlFetching.push_back(curlFetch());
    t = std::chrono::steady_clock::now();
    receive();
    receiving.push_back(bench::MsSince(t));
    if (QDir(inbox).entryList(QDir::Files).size() != files.size())
      throw std::runtime_error("a sample fetched other responses");
  }

  std::printf("Claims by e-mail on loopback: %d courses (%.1f kB interchange), %lld responses (%.1f kB), ms\n", courses,
              double(interchange.size()) / 1024, static_cast<long long>(files.size()), double(responseBytes) / 1024);
  PrintTableHeader(52, "curl");
  std::ofstream csv = AppendBenchCsv(csvFile, MachineFacts(dir.path(), QStringLiteral(ARVALE_SOURCE_DIR)));
  const std::string kb = std::to_string(interchange.size() / 1024) + " kB";
  PrintTableRow(52,
                ComparedTableRow("edi_mail_send", "e-mail: the month's interchange sent by SMTP+STARTTLS", sending,
                                 curlSending, sendSame,
                                 std::to_string(courses) + " courses, " + kb +
                                     "; reference: curl sending the same message to the same server (its own time_total)"),
                csv, size);
  PrintTableRow(52,
                ComparedTableRow("edi_mail_fetch", "e-mail: the responses fetched by IMAP over TLS", receiving,
                                 curlFetching, fetchSame,
                                 std::to_string(files.size()) + " messages, " + std::to_string(responseBytes / 1024) +
                                     " kB, marked deleted and expunged; reference: curl fetching the same messages (its own time_total)"),
                csv, size);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QString size = QStringLiteral("small"), csvFile;
  int samples = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const QByteArray option(argv[i]), value(argv[i + 1]);
    if (option == "--samples") samples = value.toInt();
    else if (option == "--size") size = QString::fromLocal8Bit(value);
    else if (option == "--csv") csvFile = QString::fromLocal8Bit(value);
    else {
      std::fprintf(stderr, "usage: bench_edi_mail [--size NAME] [--csv FILE] [--samples N]\n");
      return 2;
    }
  }
  if (size != u"smoke" && size != u"small" && size != u"large") {
    std::fprintf(stderr, "bench_edi_mail: unknown size %s\n", qPrintable(size));
    return 2;
  }
  try {
    return run(size, csvFile, samples);
  } catch (const Exception& e) {
    std::fprintf(stderr, "bench_edi_mail: %s\n", e.message().toUtf8().constData());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_edi_mail: %s\n", e.what());
    return 1;
  }
}
