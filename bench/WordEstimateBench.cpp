// A 40-item Word estimate through the document stand-in, from the committed test
// template to the written file (bookmarks filled, the table typed cell by cell, the
// package written whole), beside reading the same package and writing it unchanged.
// Each side's file is read back first (the estimate's document holds its 40 rows, the
// copy every part of the template). Plain timer, the median and p99 of the runs;
// prints a table and appends its row to --csv FILE.
//   bench_word_estimate [--size NAME] [--runs N] [--csv FILE]
#include "bench/BenchSupport.h"
#include "bench/store/BenchSystem.h"
#include "integrations/DocxPackage.h"
#include "integrations/DocxWord.h"
#include "integrations/WordObjects.h"
#include "platform/AtomicFile.h"
#include "platform/UserInteraction.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>


namespace {

const QString TemplateFile = QStringLiteral(ARVALE_SOURCE_DIR "/integrations/tests/fixtures/estimate-template.dotx");

class TOpensNothing : public IShellOpen {
public:
  bool Open(const QString&) override { return true; }
  bool HandlesScheme(const QString&) override { return false; }
};

// The estimate written into the folder.
void wordEstimate40Items() {
  {
    auto word = Word::CreateComObject(QString::fromUtf16(Word::ApplicationClassID));
    auto document = word->AddDocument(TemplateFile, false);
    word->SetScreenUpdating(false);
    for (int i = 1; i <= document->BookmarkCount(); ++i) {
      auto bookmark = document->Bookmark(i);
      const QString name = bookmark->Name();
      if (name == u"PatientName") bookmark->Range()->SetText(QStringLiteral("Mrs Ann Smith"));
      if (name == u"PrintDate") bookmark->Range()->SetText(QStringLiteral("Monday, March 1, 2027, at 9:05am "));
      if (name == u"PatientTotal") bookmark->Range()->SetText(QString::fromUtf8("\xC2\xA3" "512.40"));
      if (name != u"Treatment") continue;
      auto table = document->AddTable(bookmark->Range(), 41, 3);
      table->SetColumnWidth(1, 250);
      table->SetColumnWidth(2, 50);
      table->SetColumnWidth(3, 80);
      table->SelectCell(1, 1);
      for (const char* heading : {"Description", "Type", "Amount"}) {
        word->SetBold(true);
        word->TypeText(QString::fromUtf8(heading));
        word->MoveRight(Word::UnitCell, 1, 0);
      }
      for (int row = 0; row < 40; ++row) {
        if (row > 0) word->MoveRight(Word::UnitCell, 1, 0);
        word->TypeText(QStringLiteral("Amalgam filling, two surfaces"));
        word->MoveRight(Word::UnitCell, 1, 0);
        word->TypeText(QStringLiteral("NHS"));
        word->MoveRight(Word::UnitCell, 1, 0);
        word->SetParagraphAlignment(Word::AlignParagraphRight);
        word->TypeText(QStringLiteral("12.80"));
      }
    }
    word->GoTo(Word::GoToBookmark, QStringLiteral("Comments"));
    word->SetScreenUpdating(true);
    word->SetVisible(true);
  }
}

// The template read and written unchanged to the target.
void packageUnchanged(const QString& target) {
  QFile file(TemplateFile);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the estimate template");
  TDocxPackage package = TDocxPackage::Read(file.readAll(), TemplateFile);
  AtomicFile::write(target, package.Write());
}

// The only file of the folder, read back as a package.
TDocxPackage writtenPackage(const QString& folder) {
  const QStringList files = QDir(folder).entryList(QDir::Files);
  if (files.size() != 1) throw std::runtime_error("not one document written");
  return TDocxPackage::ReadFile(QDir(folder).filePath(files.first()));
}

void emptyFolder(const QString& folder) {
  for (const QString& file : QDir(folder).entryList(QDir::Files)) QFile::remove(QDir(folder).filePath(file));
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const TRowRunArgs args = ParseRowRunArgs(app.arguments(), 2, 51);
  QTemporaryDir folder, copies;
  DocxWord::Register(folder.path());
  auto previous = ShellOpen::set(std::make_shared<TOpensNothing>());
  int status = 0;
  try {
    // Checks: the estimate's document holds its 40 rows; the copy every part.
    wordEstimate40Items();
    const TDocxPackage estimate = writtenPackage(folder.path());
    qsizetype rows = 0;  // in whichever part is the main document
    for (const TDocxPart& part : estimate.Parts()) rows += part.data.count("Amalgam filling, two surfaces");
    const QString target = QDir(copies.path()).filePath(QStringLiteral("Document1.docx"));
    packageUnchanged(target);
    const TDocxPackage copy = writtenPackage(copies.path());
    const bool checked = rows == 40 &&
                         copy.Parts().size() == TDocxPackage::ReadFile(TemplateFile).Parts().size();
    if (!checked)
      std::fprintf(stderr, "bench_word_estimate: %lld rows in the estimate's document (40 expected), %zu parts copied\n",
                   static_cast<long long>(rows),
                   copy.Parts().size());
    emptyFolder(folder.path());
    emptyFolder(copies.path());
    const auto ours = bench::SampleMs(args.runs, [&] { emptyFolder(folder.path()); }, wordEstimate40Items);
    const auto reference =
        bench::SampleMs(args.runs, [&] { emptyFolder(copies.path()); }, [&] { packageUnchanged(target); });
    std::ofstream csv = AppendBenchCsv(args.csv, MachineFacts(folder.path(), QStringLiteral(ARVALE_SOURCE_DIR)));
    std::printf("The Word estimate; median and p99 of %d runs (ms)\n\n", args.runs);
    PrintTableHeader(58, "reference");
    const TTableRow row = ComparedTableRow("word_estimate_40", "Word estimate: 40 items through the stand-in, written",
                                           ours, reference, checked,
                                           "reference: the template read and written unchanged");
    PrintTableRow(58, row, csv, args.size);
    status = row.check == "ok" ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_word_estimate: %s\n", e.what());
    status = 1;
  }
  ShellOpen::set(previous);
  Word::SetGetActiveObject(nullptr);
  Word::SetCreateComObject(nullptr);
  return status;
}
