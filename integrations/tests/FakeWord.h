/*
 * Stands in for Word behind the Word:: interfaces, so automation code can run with no Word
 * present. ScopedFakeWord puts one FakeWordApp behind the two hooks that find or start Word. Calls
 * then reach that application and the documents, ranges and tables made from it, and those that
 * act leave a line in its log, in call order. The objects share that log through raw pointers, so
 * none may be used after the application is gone. A test drives the other side by opening and
 * closing documents, naming a call to fail and firing events.
 */
#pragma once
// A recording Word for the automation tests: documents open or closed on command,
// running or not, a failing call on command, events delivered when the test says.

#include "integrations/WordObjects.h"

#include <QStringList>

#include <map>
#include <memory>
#include <vector>

namespace fakeword {

struct FakeWordApp;

struct FakeRange : Word::IRange {
  QString text;
  QStringList* log = nullptr;
  QString name;
  QString Text() override { return text; }
  void SetText(const QString& value) override {
    text = value;
    if (log) *log << "SetText " + name + "=" + value;
  }
};

struct FakeBookmark : Word::IBookmark {
  QString name;
  std::shared_ptr<FakeRange> range = std::make_shared<FakeRange>();
  QString Name() override { return name; }
  std::shared_ptr<Word::IRange> Range() override { return range; }
};

struct FakeTable : Word::ITable {
  QStringList* log = nullptr;
  void SetColumnWidth(int column, double points) override { *log << QStringLiteral("Width %1 %2").arg(column).arg(points); }
  void SelectCell(int row, int column) override { *log << QStringLiteral("SelectCell %1 %2").arg(row).arg(column); }
};

struct FakeDocument : Word::IDocument {
  QStringList* log = nullptr;
  // The range must be a FakeRange, because its name is read through an unchecked cast.
  std::shared_ptr<Word::ITable> AddTable(const std::shared_ptr<Word::IRange>& range, int rows, int columns) override {
    auto table = std::make_shared<FakeTable>();
    table->log = log;
    *log << QStringLiteral("AddTable %1 %2 %3").arg(std::static_pointer_cast<FakeRange>(range)->name).arg(rows).arg(columns);
    return table;
  }
  QString name, fullName;
  std::vector<std::shared_ptr<FakeBookmark>> bookmarks;
  // At 0 this refuses nothing extra, since Bookmark already rejects indexes below 1. A refused
  // bookmark still counts in BookmarkCount, so a loop over the count meets the error midway.
  int refuseIndex = 0;  // Bookmarks.Item refuses this index
  // Sinks are held as raw pointers under their cookies and are not owned, so a sink must be
  // unadvised before it is destroyed.
  std::map<uint32_t, Word::IEventSink*> sinks;
  uint32_t nextCookie = 1;
  QString Name() override { return name; }
  QString FullName() override { return fullName; }
  int BookmarkCount() override { return static_cast<int>(bookmarks.size()); }
  std::shared_ptr<Word::IBookmark> Bookmark(int index) override {
    if (index == refuseIndex || index < 1 || index > BookmarkCount()) throw EComError("The requested member of the collection does not exist");
    return bookmarks[static_cast<size_t>(index - 1)];
  }
  uint32_t Advise(const QString&, Word::IEventSink* sink) override {
    sinks[nextCookie] = sink;
    return nextCookie++;
  }
  void Unadvise(uint32_t cookie) override { sinks.erase(cookie); }
};

struct FakeWordApp : Word::IApplication {
  std::vector<std::shared_ptr<FakeDocument>> documents;
  std::shared_ptr<FakeDocument> active;
  QStringList log;
  std::map<uint32_t, Word::IEventSink*> sinks;
  uint32_t nextCookie = 100;
  // Matched as a prefix: "GoTo" fails every GoTo, while "Bold true" leaves "Bold false" working.
  QString failOn;  // a call named here raises
  std::vector<QString> templateBookmarks;

  // Logs before it throws, so a failed call is still on record. The isEmpty test is needed because
  // every string starts with the empty one.
  void check(const QString& call) {
    log << call;
    if (call.startsWith(failOn) && !failOn.isEmpty()) throw EComError("Word failed: " + call);
  }
  void SetVisible(bool visible) override { check(visible ? "Visible true" : "Visible false"); }
  void SetScreenUpdating(bool on) override { check(on ? "ScreenUpdating true" : "ScreenUpdating false"); }
  int DocumentCount() override { return static_cast<int>(documents.size()); }
  // Indexes count from 1 as in Word; one out of range raises std::out_of_range from at(), not
  // EComError.
  std::shared_ptr<Word::IDocument> Document(int index) override { return documents.at(static_cast<size_t>(index - 1)); }
  std::shared_ptr<Word::IDocument> AddDocument(const QString& path, bool newTemplate) override {
    check(QStringLiteral("Add %1 %2").arg(path, newTemplate ? "true" : "false"));
    auto document = std::make_shared<FakeDocument>();
    // The number is taken before the document is added, so with none open the first is Document1.
    document->name = QStringLiteral("Document%1").arg(documents.size() + 1);
    document->fullName = document->name;
    document->log = &log;
    // Each document gets its own bookmarks from the names set at this moment; later changes to
    // templateBookmarks don't reach it.
    for (const QString& name : templateBookmarks) {
      auto bookmark = std::make_shared<FakeBookmark>();
      bookmark->name = name;
      bookmark->range->name = name;
      bookmark->range->log = &log;
      document->bookmarks.push_back(bookmark);
    }
    documents.push_back(document);
    active = document;
    return document;
  }
  std::shared_ptr<Word::IDocument> ActiveDocument() override {
    if (documents.empty()) throw EComError("This command is not available because no document is open.");
    return active;
  }
  void TypeText(const QString& text) override { check("TypeText " + text); }
  int MoveRight(int unit, int count, int extend) override {
    check(QStringLiteral("MoveRight %1 %2 %3").arg(unit).arg(count).arg(extend));
    return count;
  }
  void GoTo(int what, const QString& name) override { check(QStringLiteral("GoTo %1 %2").arg(what).arg(name)); }
  void SetParagraphAlignment(int alignment) override { check(QStringLiteral("Alignment %1").arg(alignment)); }
  void SetBold(bool bold) override { check(bold ? "Bold true" : "Bold false"); }
  uint32_t Advise(const QString&, Word::IEventSink* sink) override {
    sinks[nextCookie] = sink;
    return nextCookie++;
  }
  void Unadvise(uint32_t cookie) override { sinks.erase(cookie); }

  // Acts as the user opening a file: nothing is logged and failOn has no say.
  std::shared_ptr<FakeDocument> open(const QString& name) {
    auto document = std::make_shared<FakeDocument>();
    document->name = name;
    document->fullName = "/docs/" + name;
    document->log = &log;
    documents.push_back(document);
    active = document;
    return document;
  }
  void close(const std::shared_ptr<FakeDocument>& document) {
    std::erase(documents, document);
    // Closing the active document activates the last one left: with a, b and c open and c active,
    // closing c activates b, while closing a leaves c active.
    if (active == document) active = documents.empty() ? nullptr : documents.back();
  }
  // Delivers an application event to every connected sink (a copy: a sink may go).
  void fire(int dispatchId) {
    // A sink may unadvise itself or another during Invoke. Walking the copy keeps the loop valid,
    // and the lookup in the live map skips sinks already removed.
    auto current = sinks;
    for (auto& [cookie, sink] : current)
      if (sinks.count(cookie)) sink->Invoke(dispatchId);
  }
};

// Registers the fake as Word: running (GetActiveObject answers it) or not (it is
// started by CreateComObject), or not installed at all.
class ScopedFakeWord {
public:
  enum Mode { Running, NotRunning, NotInstalled };
  explicit ScopedFakeWord(Mode mode) : app(std::make_shared<FakeWordApp>()) {
    auto word = app;
    // NotRunning and NotInstalled fail alike here; only the creating hook below tells them apart.
    Word::SetGetActiveObject([mode, word](const QString&) -> std::shared_ptr<Word::IApplication> {
      if (mode == Running) return word;
      throw Word::EOleError("Operation unavailable", Word::MkEUnavailable);
    });
    Word::SetCreateComObject([mode, word](const QString&) -> std::shared_ptr<Word::IApplication> {
      if (mode == NotInstalled) throw EComError(Word::NotInstalledMessage());
      word->log << "started";
      return word;
    });
  }
  // Clears both hooks whoever set them, so two of these must not overlap.
  ~ScopedFakeWord() {
    Word::SetGetActiveObject(nullptr);
    Word::SetCreateComObject(nullptr);
  }
  std::shared_ptr<FakeWordApp> app;
};

}  // namespace fakeword
