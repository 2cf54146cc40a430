// A 40-item Word estimate through the document stand-in, from the committed test
// template to the written file (bookmarks filled, the table typed cell by cell, the
// package written whole), beside reading the same package and writing it unchanged.
#include "integrations/DocxPackage.h"
#include "integrations/DocxWord.h"
#include "integrations/WordObjects.h"
#include "platform/AtomicFile.h"
#include "platform/UserInteraction.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

const QString TemplateFile = QStringLiteral(ARVALE_SOURCE_DIR "/integrations/tests/fixtures/estimate-template.dotx");

class TOpensNothing : public IShellOpen {
public:
  bool Open(const QString&) override { return true; }
  bool HandlesScheme(const QString&) override { return false; }
};

void BM_WordEstimate40Items(benchmark::State& state) {
  QTemporaryDir folder;
  DocxWord::Register(folder.path());
  auto previous = ShellOpen::set(std::make_shared<TOpensNothing>());
  for (auto _ : state) {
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
    state.PauseTiming();
    for (const QString& file : QDir(folder.path()).entryList(QDir::Files)) QFile::remove(QDir(folder.path()).filePath(file));
    state.ResumeTiming();
  }
  ShellOpen::set(previous);
  Word::SetGetActiveObject(nullptr);
  Word::SetCreateComObject(nullptr);
}
BENCHMARK(BM_WordEstimate40Items)->Unit(benchmark::kMillisecond);

void BM_PackageUnchanged_Reference(benchmark::State& state) {
  QTemporaryDir folder;
  const QString target = QDir(folder.path()).filePath(QStringLiteral("Document1.docx"));
  for (auto _ : state) {
    QFile file(TemplateFile);
    file.open(QIODevice::ReadOnly);
    TDocxPackage package = TDocxPackage::Read(file.readAll(), TemplateFile);
    AtomicFile::write(target, package.Write());
    state.PauseTiming();
    QFile::remove(target);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PackageUnchanged_Reference)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
