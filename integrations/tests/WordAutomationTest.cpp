// The wrappers of Word's application and documents kept in step with Word's events,
// and the template run over them, against a recording Word.

#include "integrations/WordAutomation.h"
#include "integrations/WordTemplates.h"
#include "integrations/tests/FakeWord.h"

#include <gtest/gtest.h>

namespace {

using fakeword::ScopedFakeWord;

// Drives TWordApp, its TWordDoc wrappers and TWordTemplate against a fake Word that logs calls and
// fires events on demand. Each test sets up a ScopedFakeWord, as running, not running or not
// installed, before the code that looks for Word. The wrapper tests change the fake's own
// documents, fire an event and compare what the wrappers then hold with what Word has left. The
// template tests run Execute and compare the whole log, so the order of calls matters as much as
// the calls.
QList<int> indexes(const TWordApp& app) {
  QList<int> out;
  for (int i = 0; i < app.DocumentCount(); ++i) out << app.DocumentAt(i)->Index();
  return out;
}

QStringList names(const TWordApp& app) {
  QStringList out;
  for (int i = 0; i < app.DocumentCount(); ++i) out << app.DocumentAt(i)->FullName();
  return out;
}

TEST(WordAutomation, AttachingWrapsTheOpenDocumentsFirst) {
  ScopedFakeWord word(ScopedFakeWord::Running);
  word.app->open("a.docx");
  word.app->open("b.docx");
  TWordApp app(true, true);
  EXPECT_TRUE(app.Attached());
  EXPECT_EQ(names(app), (QStringList{"/docs/a.docx", "/docs/b.docx"}));
  TWordDoc* made = TWordDoc::CreateFromTemplate(app, "/t/estimate.dotx");
  // Indexes count from 0, so after the two documents found on attaching the new one gets 2.
  EXPECT_EQ(made->Index(), 2);
  EXPECT_EQ(made->State(), TWordDoc::wsReady);
  EXPECT_EQ(indexes(app), (QList<int>{0, 1, 2}));
  EXPECT_TRUE(made->IsActive());
  EXPECT_EQ(app.ActiveDocument(), made);
}

TEST(WordAutomation, StartingWhenNotRunningDoesNotSynchronise) {
  ScopedFakeWord word(ScopedFakeWord::NotRunning);
  word.app->open("a.docx");  // Word's own, unseen when it was not running for us
  TWordApp app(true, false);
  EXPECT_FALSE(app.Attached());
  // The fake does hold a.docx, so 0 shows that the document list is not taken over when the
  // wrapper had to start Word itself.
  EXPECT_EQ(app.DocumentCount(), 0);
  EXPECT_TRUE(word.app->log.contains("started"));
}

TEST(WordAutomation, NotInstalled) {
  ScopedFakeWord word(ScopedFakeWord::NotInstalled);
  try {
    TWordApp app(true, true);
    // Reached only if the constructor returns; without it the test would pass when nothing is
    // thrown.
    ADD_FAILURE() << "no error";
  } catch (const EComError& error) {
    EXPECT_EQ(error.message(), "Word is not installed (class {000209FF-0000-0000-C000-000000000046} is not registered)");
  }
}

// Documents closed in Word are dropped at the next DocumentChange; the rest renumbered.
TEST(WordAutomation, ClosedDocumentsDroppedAndRenumbered) {
  struct Case {
    const char* what;
    QList<int> closed;  // positions in Word's list
    QStringList left;
  };
  const Case cases[] = {
      {"the first", {0}, {"/docs/b.docx", "/docs/c.docx", "/docs/d.docx"}},
      {"two adjacent", {1, 2}, {"/docs/a.docx", "/docs/d.docx"}},
      {"the last", {3}, {"/docs/a.docx", "/docs/b.docx", "/docs/c.docx"}},
      {"all", {0, 1, 2, 3}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedFakeWord word(ScopedFakeWord::Running);
    std::vector<std::shared_ptr<fakeword::FakeDocument>> open;
    for (const char* name : {"a.docx", "b.docx", "c.docx", "d.docx"}) open.push_back(word.app->open(name));
    TWordApp app(true, true);
    // The documents are looked up in the list saved before closing, so positions do not shift. For
    // {1, 2} this closes b and c; by position in the shrinking list the second would be d.
    for (int position : c.closed) word.app->close(open[static_cast<size_t>(position)]);
    word.app->fire(Word::DispDocumentChange);
    EXPECT_EQ(names(app), c.left);
    QList<int> expected;
    // Indexes must close up without gaps: with b and c gone, d goes from 3 to 1.
    for (int i = 0; i < c.left.size(); ++i) expected << i;
    EXPECT_EQ(indexes(app), expected);
  }
}

TEST(WordAutomation, QuitDropsEveryWrapperAndActiveWithoutDocumentsIsNone) {
  ScopedFakeWord word(ScopedFakeWord::Running);
  word.app->open("a.docx");
  word.app->open("b.docx");
  TWordApp app(true, true);
  // Emptied before the event, so a wrapper that asks Word again finds neither documents nor an
  // active one.
  word.app->documents.clear();
  word.app->active.reset();
  word.app->fire(Word::DispQuit);
  EXPECT_EQ(app.DocumentCount(), 0);
  // With nothing active the answer is null, and asking must not make a wrapper; the count is
  // checked again for that.
  EXPECT_EQ(app.ActiveDocument(), nullptr);
  EXPECT_EQ(app.DocumentCount(), 0);
}

TEST(WordAutomation, RefusedBookmarkNamesIndexAndDocument) {
  ScopedFakeWord word(ScopedFakeWord::NotRunning);
  word.app->templateBookmarks = {"One", "Two"};
  TWordApp app(true, true);
  TWordDoc* doc = TWordDoc::CreateFromTemplate(app, "/t/x.dotx");
  // The template has two bookmarks, so number 2 exists and it is the fake's refusal that must
  // become the message below.
  word.app->documents.back()->refuseIndex = 2;
  try {
    doc->GetBookmark(2);
    ADD_FAILURE() << "no error";
  } catch (const Exception& error) {
    EXPECT_EQ(error.message(), "Bookmark No 2 not found in document \"Document1\"");
  }
}

TEST(WordAutomation, DestructionLeavesDocumentsOpenAndTheSinkDisconnected) {
  ScopedFakeWord word(ScopedFakeWord::Running);
  word.app->open("a.docx");
  {
    // The inner block ends the wrapper while the fake lives on, so the checks after it see what
    // destruction left behind.
    TWordApp app(true, true);
    word.app->fire(Word::DispDocumentChange);  // follows the active document
    EXPECT_EQ(word.app->documents.front()->sinks.size(), 1u);
  }
  EXPECT_EQ(word.app->documents.size(), 1u);
  EXPECT_TRUE(word.app->sinks.empty());
  EXPECT_TRUE(word.app->documents.front()->sinks.empty());
  word.app->fire(Word::DispQuit);  // nobody listens: nothing happens
}

// --- the template run

struct TemplateRun {
  // Declared before the template so that it is made first and destroyed last; the template then
  // has the fake throughout its life.
  ScopedFakeWord word{ScopedFakeWord::NotRunning};
  TWordTemplate wordTemplate{"/t/estimate.dotx"};
};

TEST(WordTemplate, HandlersByNameWithoutCaseLeaveAsIsAndEmptyText) {
  TemplateRun run;
  // The walk follows this order. "Unused" has no handler and leaves no trace in the log.
  run.word.app->templateBookmarks = {"Comments", "patientname", "Treatment", "Unused", "Empty"};
  run.wordTemplate.AddBookmarkHandler("PatientName", [](IWordTemplate&, const QString&, bool&, QString& text, const auto&) { text = "Ann Smith"; });
  // Leaves both text and the leave flag alone, so the bookmark is still set, to empty text:
  // "SetText Empty=".
  run.wordTemplate.AddBookmarkHandler("EMPTY", [](IWordTemplate&, const QString&, bool&, QString&, const auto&) {});
  // With leave set, the run writes no text of its own; what the handler types is the only entry
  // for this bookmark.
  run.wordTemplate.AddBookmarkHandler("Treatment", [](IWordTemplate& t, const QString&, bool& leave, QString&, const auto&) {
    leave = true;
    t.GetApp()->TypeText("table");
  });
  // First in the walk, yet its GoTo is logged after the other bookmarks: the final bookmark is
  // only noted here and gone to at the end.
  run.wordTemplate.AddBookmarkHandler("Comments", [](IWordTemplate& t, const QString& name, bool& leave, QString&, const auto&) {
    leave = true;
    t.SetFinalBookmark(name);
  });
  run.wordTemplate.Execute();
  EXPECT_EQ(run.word.app->log, (QStringList{"started", "Add /t/estimate.dotx false", "ScreenUpdating false", "SetText patientname=Ann Smith",
                                            "TypeText table", "SetText Empty=", "GoTo -1 Comments", "ScreenUpdating true", "Visible true"}));
  EXPECT_EQ(run.wordTemplate.GetApp(), nullptr);
  EXPECT_EQ(run.wordTemplate.GetDoc(), nullptr);
  EXPECT_EQ(run.word.app->documents.size(), 1u);  // left open for the user
}

TEST(WordTemplate, FailuresEndTheWalkAndStillShowWord) {
  struct Case {
    const char* what;
    QString failOn;  // a Word call that fails
    bool handlerRaises;
    QString message;
    QStringList log;
  };
  // A failing call is logged before it fails, so it still appears. "Visible true" follows even
  // when "ScreenUpdating true" fails, and a handler's error wins over one from showing Word. If
  // the template cannot be opened there is no document to show, and the log ends at "Add".
  const Case cases[] = {
      {"a handler raising", "", true, "Cannot get a fee scale for date 01/03/2027",
       {"started", "Add /t/e.dotx false", "ScreenUpdating false", "SetText A=filled", "ScreenUpdating true", "Visible true"}},
      // Word is still shown: the user must find the document.
      {"showing fails while a handler's error is on its way", "ScreenUpdating true", true, "Cannot get a fee scale for date 01/03/2027",
       {"started", "Add /t/e.dotx false", "ScreenUpdating false", "SetText A=filled", "ScreenUpdating true", "Visible true"}},
      {"showing fails after a whole walk", "ScreenUpdating true", false, "Word failed: ScreenUpdating true",
       {"started", "Add /t/e.dotx false", "ScreenUpdating false", "SetText A=filled", "SetText B=b", "ScreenUpdating true",
        "Visible true"}},
      {"the template cannot be opened", "Add", false, "Word failed: Add /t/e.dotx false", {"started", "Add /t/e.dotx false"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedFakeWord word(ScopedFakeWord::NotRunning);
    word.app->templateBookmarks = {"A", "B", "C"};
    word.app->failOn = c.failOn;
    TWordTemplate wordTemplate("/t/e.dotx");
    wordTemplate.AddBookmarkHandler("A", [](IWordTemplate&, const QString&, bool&, QString& text, const auto&) { text = "filled"; });
    wordTemplate.AddBookmarkHandler("B", [&](IWordTemplate&, const QString&, bool&, QString& text, const auto&) {
      if (c.handlerRaises) throw Exception("Cannot get a fee scale for date 01/03/2027");
      text = "b";
    });
    try {
      wordTemplate.Execute();
      ADD_FAILURE() << "no error";
    } catch (const Exception& error) {
      EXPECT_EQ(error.message(), c.message);
    }
    EXPECT_EQ(word.app->log, c.log);
    // The application is let go after a failure just as after a full run.
    EXPECT_EQ(wordTemplate.GetApp(), nullptr);
  }
}

TEST(WordTemplate, WordNotInstalledMakesNothing) {
  ScopedFakeWord word(ScopedFakeWord::NotInstalled);
  TWordTemplate wordTemplate("/t/e.dotx");
  // Making the template did not touch Word; the error comes only from Execute, before anything is
  // started.
  EXPECT_THROW(wordTemplate.Execute(), EComError);
  EXPECT_TRUE(word.app->log.isEmpty());
}

}  // namespace
