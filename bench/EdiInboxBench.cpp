// An Inbox backlog of 200 response files (a control message each, about 30 segments)
// passed over by the EDI processor: each file read message by message through the
// registered handler, its report written, its processed mark stored and the file
// moved into Received. Beside the same files read by the EDIFACT reader, their report
// written and the file moved, without the processor, in the same run. Both sides are
// checked first (every file read, every report written, the Inbox empty). Plain
// timer, median and p99 of the runs (files per second in the note); prints a table and
// appends its row to --csv FILE.
//   bench_edi_inbox [--size NAME] [--runs N] [--csv FILE]

#include "bench/BenchSupport.h"
#include "bench/store/BenchSystem.h"
#include "claims/EdiHTMLReportBuilder.h"
#include "claims/EdiProcessor.h"
#include "claims/EdifactParser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>

namespace {

constexpr int kFiles = 200;

std::atomic<long> segmentsRead{0};

// Reads every segment of its message, as a handler does.
class ReadingHandler : public TEdiMessageHandler {
public:
  using TEdiMessageHandler::TEdiMessageHandler;
  void Handle(IEdifactParser& parser, IEdiReader&) override { ReadMessage(parser); }
  static void ReadMessage(IEdifactParser& parser) {
    for (int s = parser.SegmentIndex(); s < parser.SegmentCount(); ++s) {
      parser.SetSegmentIndex(s);
      (void)parser.GetValue(1, 0);
      ++segmentsRead;
      if (parser.GetValue(0, 0) == QLatin1String("UNT")) break;
    }
  }
};

QByteArray Response(int number) {
  QByteArray out = "UNB+UNOA:1+A0DPD+12345+260115:0930+" + QByteArray::number(number) + "++CONTRL'UNH+1+CONTRL:0:1:NH'";
  for (int i = 0; i < 26; ++i) out += "UCI+" + QByteArray::number(i) + "+A0DPD+12345+" + QByteArray::number(1000 + i) + "+1'";
  out += "UNT+28+1'UNZ+1+" + QByteArray::number(number) + "'";
  return out;
}

bool Fill(const QString& inbox) {
  for (int i = 0; i < kFiles; ++i) {
    QFile file(inbox + QStringLiteral("R%1.RCV").arg(i, 4, 10, QLatin1Char('0')));
    if (!file.open(QIODevice::WriteOnly) || file.write(Response(i + 1)) <= 0) return false;
  }
  return true;
}

// The reference: read, report, move, no processor.
void Plain(const QString& inbox, const QString& received, const QString& reports) {
  for (const QString& name : QDir(inbox).entryList(QDir::Files, QDir::Name)) {
    THTMLDpdReportBuilder builder(nullptr);
    builder.StartProcessing(inbox + name);
    {
      TEdifactParser parser(inbox + name);
      while (parser.FindSegment(QStringLiteral("UNH"))) {
        const int at = parser.SegmentIndex();
        ReadingHandler::ReadMessage(parser);
        if (parser.SegmentIndex() <= at) {
          if (at + 1 >= parser.SegmentCount()) break;
          parser.SetSegmentIndex(at + 1);
        }
      }
    }
    builder.FinishProcessing();
    builder.SaveToFile(reports + QFileInfo(name).completeBaseName() + QStringLiteral(".htm"));
    QFile::rename(inbox + name, received + name);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const TRowRunArgs args = ParseRowRunArgs(app.arguments(), 2, 7);
  const int kRuns = args.runs;
  auto factory = std::make_shared<TEdiProcessorFactory>();
  SetEdiProcessorFactory(factory);
  factory->RegisterHandler(QStringLiteral("CONTRL"), EdiHandlerClass<ReadingHandler>(QStringLiteral("TReadingHandler")));

  std::printf("An Inbox of %d response files; median of %d runs\n\n", kFiles, kRuns);
  QTemporaryDir folder;
  int run = 0;
  std::shared_ptr<TEdiProcessor> processor;
  QString plainRoot;
  const auto freshTree = [&] {
    processor = TEdiProcessor::Create(folder.filePath(QStringLiteral("run%1").arg(++run)));
    if (!Fill(processor->Inbox())) std::abort();
    segmentsRead = 0;
  };
  const auto freshPlain = [&] {
    plainRoot = folder.filePath(QStringLiteral("plain%1/").arg(++run));
    for (const char* sub : {"Inbox", "Received", "Reports"}) QDir().mkpath(plainRoot + QLatin1String(sub));
    if (!Fill(plainRoot + QStringLiteral("Inbox/"))) std::abort();
    segmentsRead = 0;
  };

  // Checks.
  freshTree();
  processor->ProcessInbox({});
  const long processorSegments = segmentsRead;
  const bool processorOk = QDir(processor->Inbox()).isEmpty() &&
                           QDir(processor->Received()).entryList(QDir::Files).size() == kFiles &&
                           QDir(processor->Reports()).entryList(QDir::Files).size() == kFiles;
  freshPlain();
  Plain(plainRoot + "Inbox/", plainRoot + "Received/", plainRoot + "Reports/");
  const bool plainOk = QDir(plainRoot + "Inbox").isEmpty() &&
                       QDir(plainRoot + "Reports").entryList(QDir::Files).size() == kFiles;
  if (!processorOk || !plainOk || processorSegments != segmentsRead || processorSegments != kFiles * 28L) {
    std::fprintf(stderr, "check failed: processor %d, plain %d, segments %ld and %ld (%ld expected)\n", processorOk,
                 plainOk, processorSegments, segmentsRead.load(), kFiles * 28L);
    return 1;
  }

  const auto ours = bench::SampleMs(kRuns, freshTree, [&] { processor->ProcessInbox({}); });
  const auto reference = bench::SampleMs(kRuns, freshPlain, [&] {
    Plain(plainRoot + "Inbox/", plainRoot + "Received/", plainRoot + "Reports/");
  });
  std::ofstream csv = AppendBenchCsv(args.csv, MachineFacts(folder.path(), QStringLiteral(ARVALE_SOURCE_DIR)));
  PrintTableHeader(58, "reference");
  const double ms = bench::Percentile(ours, 0.5), refMs = bench::Percentile(reference, 0.5);
  PrintTableRow(58,
                ComparedTableRow("edi_inbox_200", "EDI Inbox: 200 response files processed", ours, reference, true,
                                 "reference: the files read, reported and moved alone; " +
                                     Figure(kFiles * 1000.0 / ms) + " files/s beside " +
                                     Figure(kFiles * 1000.0 / refMs)),
                csv, args.size);
  SetEdiProcessorFactory(nullptr);
  return 0;
}
