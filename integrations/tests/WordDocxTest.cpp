// The document stand-in for Word: a template read, its bookmarks filled as Word would
// fill them, the document read back by python-docx; templates it must refuse.

#include "integrations/DocxPackage.h"
#include "integrations/DocxWord.h"
#include "integrations/tests/DocxReadBack.h"
#include "integrations/WordDocx.h"
#include "platform/JsonInterop.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Fills the bookmarks of one fixture template through TDocxDocument and checks the outcome in the
// main part's XML, in the written file read back, and part by part against the template's package.
// Templates to be refused are mostly the same fixture with one thing changed in memory, so that
// each refusal has a single cause. The last test works through Word's interfaces instead, with
// DocxWord registered as the application. Tests that show a document first put a ScopedShellOpen
// in place, which records the files that would be opened.
QString templatePath() { return testsupport::fixturePath(QStringLiteral("integrations"), QStringLiteral("estimate-template.dotx")); }

// EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value. An
// unopened file gives an empty array and a failed test.
QByteArray readAll(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

using docxreadback::readBack;
using docxreadback::rootStartTag;

// Shortens failure output to the body. If the tag is absent, indexOf gives -1 and mid returns the
// whole text.
QString bodyOf(const QString& xml) { return xml.mid(xml.indexOf(QLatin1String("<w:body>"))); }

// A template package changed by edit, written back.
QByteArray changedTemplate(const std::function<void(TDocxPackage&)>& edit) {
  // Read afresh on each call, so one case's edit cannot reach another.
  TDocxPackage package = TDocxPackage::Read(readAll(templatePath()), QStringLiteral("estimate-template.dotx"));
  edit(package);
  return package.Write();
}

// Returns a changed copy; the package stays as it was until the caller passes the result to
// Replace. The part must exist. The check on from keeps an edit from silently doing nothing if the
// fixture changes, which would leave a valid template where a broken one is wanted.
QByteArray replacedIn(const TDocxPackage& package, const QString& part, const QByteArray& from, const QByteArray& to) {
  QByteArray data = package.Find(part)->data;
  EXPECT_TRUE(data.contains(from)) << part.toStdString() << " lacks " << from.toStdString();
  return data.replace(from, to);
}

// Adds nothing of its own; path() and home() come from TempFolders.
class WordDocxTest : public testsupport::TempFolders {};

TEST_F(WordDocxTest, BookmarksInNameOrderWithoutHiddenOnes) {
  TDocxDocument document = TDocxDocument::FromTemplate(templatePath());
  // Name order, not document order: in the file "PatientName" comes first and "Comments" near the
  // end. "PatientTotal" occurs twice there but is listed once, and the hidden "_GoBack" is left
  // out.
  EXPECT_EQ(document.Bookmarks(), (QStringList{"Comments", "PatientName", "PatientTotal", "PrintDate", "Treatment", "Unused"}));
  // Not the customary word/document.xml, so the main part has to be found through the package's
  // relationships.
  EXPECT_EQ(document.MainPart(), QStringLiteral("word/estimate.xml"));
  // Names are matched without case, and the text of the bookmark's two runs is joined.
  EXPECT_EQ(document.BookmarkText(QStringLiteral("patientname")), QStringLiteral("Patient Name"));
}

// Each case fills one bookmark and checks the runs of the main part around it.
TEST_F(WordDocxTest, FillingOneBookmark) {
  struct Case {
    const char* bookmark;
    QString text;
    QString expectedText;   // BookmarkText afterwards
    const char* expectedXml;  // a piece of the main part afterwards
  };
  // The pound sign is split from the digit after it because a hex escape takes in every hex digit
  // that follows: "\xA35" would be read as one character. In the CR case the bookmark's end moves
  // into the new paragraph, so the bookmark spans both and reads back with the CR.
  const Case cases[] = {
      // Two bold runs become one bold run; the bookmark stays around it.
      {"PatientName", "Mrs Ann Smith", "Mrs Ann Smith",
       R"(<w:bookmarkStart w:id="1" w:name="PatientName"/><w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">Mrs Ann Smith</w:t></w:r><w:bookmarkEnd w:id="1"/>)"},
      // A collapsed bookmark takes the properties of the run before it; blanks kept.
      {"PrintDate", "Monday, March 1, 2027, at 9:05am ", "Monday, March 1, 2027, at 9:05am ",
       R"(<w:bookmarkStart w:id="2" w:name="PrintDate"/><w:r><w:rPr><w:i/></w:rPr><w:t xml:space="preserve">Monday, March 1, 2027, at 9:05am </w:t></w:r><w:bookmarkEnd w:id="2"/>)"},
      // Markup characters escaped, the pound sign as it is, control characters dropped.
      {"Unused", QString::fromUtf8("A & B <c> \xC2\xA3" "5\x01\x1F"), QString::fromUtf8("A & B <c> \xC2\xA3" "5"),
       "<w:t xml:space=\"preserve\">A &amp; B &lt;c&gt; \xC2\xA3" "5</w:t>"},
      // LF a line break, tab a tab.
      {"Unused", "one\ntwo\tthree", "one\ntwo\tthree",
       R"(<w:t xml:space="preserve">one</w:t><w:br/><w:t xml:space="preserve">two</w:t><w:tab/><w:t xml:space="preserve">three</w:t>)"},
      // CR starts a paragraph with the same paragraph properties.
      {"Comments", "first\rsecond", "first\rsecond",
       R"(<w:t xml:space="preserve">first</w:t></w:r></w:p><w:p><w:r><w:rPr/><w:t xml:space="preserve">second</w:t></w:r><w:bookmarkEnd w:id="5"/>)"},
      // Empty text empties the bookmark.
      {"Treatment", "", "", R"(<w:bookmarkStart w:id="4" w:name="Treatment"/><w:bookmarkEnd w:id="4"/>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bookmark);
    // A fresh document for each case, since "Unused" is filled more than once.
    TDocxDocument document = TDocxDocument::FromTemplate(templatePath());
    document.SetBookmarkText(QString::fromUtf8(c.bookmark), c.text);
    EXPECT_EQ(document.BookmarkText(QString::fromUtf8(c.bookmark)), c.expectedText);
    EXPECT_TRUE(document.MainXml().contains(QString::fromUtf8(c.expectedXml))) << bodyOf(document.MainXml()).toStdString();
    // Filling keeps the bookmark itself, even when the text is empty, so all six are still there.
    EXPECT_EQ(document.Bookmarks().size(), 6);
  }
}

TEST_F(WordDocxTest, TextBoxBookmarkFilledInBothCopies) {
  TDocxDocument document = TDocxDocument::FromTemplate(templatePath());
  document.SetBookmarkText(QStringLiteral("PatientTotal"), QString::fromUtf8("\xC2\xA3" "123.40"));
  // The text box's content stands twice in the main part, each copy with its own "PatientTotal".
  // Filling only one would leave the old total in the other.
  EXPECT_EQ(document.MainXml().count(QString::fromUtf8("<w:t xml:space=\"preserve\">\xC2\xA3" "123.40</w:t>")), 2);
  EXPECT_FALSE(document.MainXml().contains(QLatin1String("[total]")));
}

TEST_F(WordDocxTest, SpanOverParagraphsJoinedKeepingInnerBookmarks) {
  // "Treatment" reaches from its paragraph into the one of "Comments".
  QByteArray bytes = changedTemplate([](TDocxPackage& package) {
    // Takes the end of bookmark 4 out of its own paragraph; the next line puts it behind the end
    // of bookmark 5, so that 4 encloses 5.
    QByteArray xml = replacedIn(package, "word/estimate.xml", R"(<w:bookmarkEnd w:id="4"/>)", "");
    xml.replace(R"(<w:bookmarkEnd w:id="5"/>)", R"(<w:bookmarkEnd w:id="5"/><w:bookmarkEnd w:id="4"/>)");
    package.Replace("word/estimate.xml", xml);
  });
  TDocxDocument document = TDocxDocument::FromTemplateBytes(bytes, QStringLiteral("span.dotx"));
  // The paragraph boundary inside a bookmark reads as a CR.
  EXPECT_EQ(document.BookmarkText(QStringLiteral("Treatment")), QStringLiteral("[table]\r[comments]"));
  document.SetBookmarkText(QStringLiteral("Treatment"), QStringLiteral("joined"));
  EXPECT_EQ(document.BookmarkText(QStringLiteral("Treatment")), QStringLiteral("joined"));
  // "Comments" lay inside the replaced span. Its text goes, but the bookmark must survive so that
  // it can still be found and filled.
  EXPECT_EQ(document.Bookmarks(), (QStringList{"Comments", "PatientName", "PatientTotal", "PrintDate", "Treatment", "Unused"}));
  EXPECT_FALSE(document.MainXml().contains(QLatin1String("[comments]")));
}

TEST_F(WordDocxTest, WrittenDocumentReadsBackAndKeepsWhatWasNotFilled) {
  // Taken before filling, to show later that the template file itself is not written to.
  const QByteArray templateBytes = readAll(templatePath());
  TDocxDocument document = TDocxDocument::FromTemplate(templatePath());
  document.SetBookmarkText(QStringLiteral("PatientName"), QStringLiteral("Mrs Ann Smith"));
  document.SetBookmarkText(QStringLiteral("PrintDate"), QStringLiteral("Monday, March 1, 2027, at 9:05am "));
  document.SetBookmarkText(QStringLiteral("PatientTotal"), QString::fromUtf8("\xC2\xA3" "12.50"));
  testsupport::ScopedShellOpen shell;
  const QString folder = path(QStringLiteral("Documents"));
  ASSERT_TRUE(QDir().mkpath(folder));
  // Show must not overwrite an existing file: with Document1.docx present, the next free number is
  // 2. The temporary QFile closes the file at the end of the statement.
  QFile(QDir(folder).filePath("Document1.docx")).open(QIODevice::WriteOnly);  // taken already
  const QString written = document.Show(folder);
  EXPECT_EQ(written, QDir(folder).filePath("Document2.docx"));
  EXPECT_EQ(shell->opened, QStringList{written});
  EXPECT_EQ(readAll(templatePath()), templateBytes);

  QJsonObject back = readBack(written);
  QJsonArray paragraphs = back["paragraphs"].toArray();
  // ASSERT, because elements 1 and 2 are read next.
  ASSERT_GE(paragraphs.size(), 3);
  // The label keeps its plain run, and the two bold runs of the placeholder have become one.
  EXPECT_EQ(paragraphs[1].toArray(),
            QJsonDocument::fromJson(R"([{"text":"Patient: ","bold":false,"italic":false},)"
                                    R"({"text":"Mrs Ann Smith","bold":true,"italic":false}])").array());
  EXPECT_EQ(paragraphs[2].toArray(),
            QJsonDocument::fromJson(R"([{"text":"Date: ","bold":false,"italic":true},)"
                                    R"({"text":"Monday, March 1, 2027, at 9:05am ","bold":false,"italic":true}])").array());
  EXPECT_EQ(back["textBoxes"].toArray(), QJsonDocument::fromJson(R"(["Total: £12.50","Total: £12.50"])").array());
  // Read back in document order with repeats, unlike Bookmarks(). The hidden "_GoBack" must be
  // kept in the file although it is not offered for filling.
  EXPECT_EQ(back["bookmarks"].toArray(),
            QJsonDocument::fromJson(R"(["PatientName","PrintDate","PatientTotal","PatientTotal","Treatment","Comments","Unused","_GoBack"])").array());
  // The date above ends in a blank, which XML readers may drop unless the text is marked to
  // preserve it.
  EXPECT_TRUE(back["blanksPreserved"].toBool());

  // Every other part byte for byte and in order; the main part's root start tag as
  // read; the main part's content type switched to a document's.
  TDocxPackage before = TDocxPackage::Read(templateBytes, "template");
  TDocxPackage after = TDocxPackage::Read(readAll(written), "document");
  // Must stop here on a mismatch, as the loop uses the same index for both packages.
  ASSERT_EQ(after.Parts().size(), before.Parts().size());
  for (size_t i = 0; i < before.Parts().size(); ++i) {
    const TDocxPart& was = before.Parts()[i];
    const TDocxPart& is = after.Parts()[i];
    EXPECT_EQ(is.name, was.name);
    // The body has changed by design, so only the root's start tag can be compared.
    if (was.name == "word/estimate.xml")
      EXPECT_EQ(rootStartTag(is.data), rootStartTag(was.data));
    else if (was.name == "[Content_Types].xml")
      EXPECT_EQ(is.data, QByteArray(was.data).replace("wordprocessingml.template.main+xml", "wordprocessingml.document.main+xml"));
    else
      EXPECT_EQ(is.data, was.data) << was.name.toStdString();
  }
}

// A user who has no documents folder yet: it is made, with the folders above it, and
// the filled document is written there and opened.
TEST_F(WordDocxTest, AMissingFolderIsMadeAndTheDocumentWrittenInto) {
  // One folder missing, then two levels missing. "Profile" is new in the second round, even though
  // the first has already made "Documents".
  for (const char* missing : {"Documents", "Profile/Documents"}) {
    SCOPED_TRACE(missing);
    testsupport::ScopedShellOpen shell;
    const QString folder = path(QString::fromLatin1(missing));
    ASSERT_FALSE(QFileInfo::exists(folder));
    TDocxDocument document = TDocxDocument::FromTemplate(templatePath());
    document.SetBookmarkText(QStringLiteral("PatientName"), QStringLiteral("Mrs Ann Smith"));
    const QString written = document.Show(folder);
    EXPECT_EQ(written, QDir(folder).filePath("Document1.docx"));
    EXPECT_EQ(shell->opened, QStringList{written});
    // The written .docx is itself accepted as a template, so its content type need not be a
    // template's. Reading it proves that the file is complete.
    EXPECT_EQ(TDocxDocument::FromTemplate(written).BookmarkText(QStringLiteral("PatientName")),
              QStringLiteral("Mrs Ann Smith"));
  }
}

TEST_F(WordDocxTest, UnwritableFolderNamedAndNothingLeft) {
  testsupport::ScopedShellOpen shell;
  // A file where the folder should be: no user can write into it.
  const QString folder = path(QStringLiteral("Documents"));
  {
    // In a block of its own so that the blocking file is closed before Show runs.
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  TDocxDocument document = TDocxDocument::FromTemplate(templatePath());
  try {
    document.Show(folder);
    ADD_FAILURE() << "no error";
  } catch (const EComError& error) {
    EXPECT_TRUE(error.message().contains(QDir::toNativeSeparators(folder))) << error.message().toStdString();
  }
  // Hidden files are listed too, so a temporary file left beside the blocker would show up.
  EXPECT_EQ(QDir(home()).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"Documents"});
  EXPECT_TRUE(shell->opened.isEmpty());
}

// Sets the CRC of the first entry, in its local header and in the central directory.
QByteArray withBadChecksum(QByteArray zip) {
  // The length 4 belongs to the signature, not to the search: both searches start at the beginning
  // and find the first local header and the first central entry.
  qsizetype local = zip.indexOf(QByteArray("PK\x03\x04", 4));
  qsizetype central = zip.indexOf(QByteArray("PK\x01\x02", 4));
  // In the zip format the CRC lies 14 bytes into a local header and 16 into a central entry. Both
  // get the same change, so they still agree with each other and only the data contradicts them.
  // XOR with a value other than 0 always alters the byte.
  for (qsizetype at : {local + 14, central + 16}) zip[at] = static_cast<char>(zip[at] ^ 0x5A);
  return zip;
}

QByteArray hugePart() {
  // Read under a name other than the one the test looks for, so an error raised while building the
  // package would not pass as the refusal.
  TDocxPackage package = TDocxPackage::Read(readAll(templatePath()), "template");
  package.Replace("word/settings.xml", QByteArray(TDocxPackage::MaxPartSize + 1, ' '));
  return package.Write();
}

TEST_F(WordDocxTest, TemplatesThatCannotBeFilledAreRefusedNamingTheFile) {
  struct Case {
    const char* what;
    // A function, so that a broken template is built only when its case runs.
    std::function<QByteArray()> bytes;
    const char* reason;
  };
  // The changes are kept narrow. The spreadsheet case alters only the declared content type while
  // the XML stays Word's, the strict case only the relationship's type, and the DOCTYPE case adds
  // a declaration that is well-formed XML, so it must be refused for being there at all.
  const Case cases[] = {
      {"not a zip", [] { return QByteArray("plain text, not a package"); }, "not a zip"},
      {"binary Word 97-2003 template", [] { return QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 and more", 17); }, "save it as a Word Template (.dotx)"},
      {"no officeDocument relationship",
       [] { return changedTemplate([](TDocxPackage& p) { p.Replace("_rels/.rels", replacedIn(p, "_rels/.rels", "relationships/officeDocument", "relationships/other")); }); },
       "no main document"},
      {"a spreadsheet",
       [] { return changedTemplate([](TDocxPackage& p) { p.Replace("[Content_Types].xml", replacedIn(p, "[Content_Types].xml", "wordprocessingml.template.main+xml", "spreadsheetml.sheet.main+xml")); }); },
       "not a Word document"},
      {"strict Open XML",
       [] { return changedTemplate([](TDocxPackage& p) { p.Replace("_rels/.rels", replacedIn(p, "_rels/.rels", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument", "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument")); }); },
       "Strict"},
      {"a part past the size cap", hugePart, "too large"},
      {"a bad checksum", [] { return withBadChecksum(readAll(templatePath())); }, "CRC"},
      {"malformed XML",
       [] { return changedTemplate([](TDocxPackage& p) { p.Replace("word/estimate.xml", replacedIn(p, "word/estimate.xml", "</w:body>", "</w:bdy>")); }); },
       "not well-formed"},
      {"a DOCTYPE",
       [] { return changedTemplate([](TDocxPackage& p) { p.Replace("word/estimate.xml", replacedIn(p, "word/estimate.xml", "standalone='yes'?>", "standalone='yes'?><!DOCTYPE w:document [<!ENTITY x \"y\">]>")); }); },
       "DOCTYPE"},
      {"a bookmark without end",
       [] { return changedTemplate([](TDocxPackage& p) { p.Replace("word/estimate.xml", replacedIn(p, "word/estimate.xml", R"(<w:bookmarkEnd w:id="6"/>)", "")); }); },
       "\"Unused\" has no end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString name = QStringLiteral("Chosen template.dotx");
    try {
      TDocxDocument::FromTemplateBytes(c.bytes(), name);
      ADD_FAILURE() << "accepted";
    } catch (const EComError& error) {
      // The user picks the template, so the message must say which file was refused as well as
      // why.
      EXPECT_TRUE(error.message().contains(name)) << error.message().toStdString();
      EXPECT_TRUE(error.message().contains(QString::fromUtf8(c.reason), Qt::CaseInsensitive)) << error.message().toStdString();
    }
  }
}

// The stand-in's selection: a table's cells in row order, one cell right at a time and
// none after the last; only the cell unit moves it; a bookmark it is sent to is where it
// waits; screen updating and Visible as last set.
TEST_F(WordDocxTest, StandInSelectionMovesByCellOnlyAndWaitsAtItsBookmark) {
  testsupport::ScopedShellOpen shell;
  const QString folder = path(QStringLiteral("Documents"));
  ASSERT_TRUE(QDir().mkpath(folder));
  DocxWord::Register(folder);
  struct Unregister {
    ~Unregister() {
      Word::SetGetActiveObject(nullptr);
      Word::SetCreateComObject(nullptr);
    }
  } unregister;
  const std::shared_ptr<Word::IApplication> word = Word::CreateComObject(QString::fromUtf16(Word::ApplicationClassID));
  const std::shared_ptr<Word::IDocument> document = word->AddDocument(templatePath(), false);
  EXPECT_EQ(DocxWord::StateOf(*word).selection, QString());
  // Bookmarks are numbered from 1 in name order: Comments, PatientName, PatientTotal, PrintDate,
  // Treatment. The table goes where the fifth one is.
  ASSERT_EQ(document->Bookmark(5)->Name(), QStringLiteral("Treatment"));
  const std::shared_ptr<Word::ITable> table = document->AddTable(document->Bookmark(5)->Range(), 2, 2);
  table->SelectCell(1, 1);

  struct Move {
    int unit, count, extend;
    int moved;           // -1: refused
    const char* typed;  // typed into the cell it reached
  };
  // From "a" in the first cell, three accepted moves reach the cells for "b & <b>", "c" and "d".
  // The refused moves in between must not shift the selection. The last move returns 0 and stays
  // put, so "e" joins "d".
  const Move moves[] = {
      {Word::UnitCell, 1, 0, 1, "b & <b>"},
      {1, 1, 0, -1, nullptr},               // a character
      {5, 1, 0, -1, nullptr},               // a line
      {Word::UnitCell, 1, 1, -1, nullptr},  // extending
      {Word::UnitCell, 1, 0, 1, "c\x01\x0B"},  // control characters dropped
      {Word::UnitCell, 1, 0, 1, "d"},
      {Word::UnitCell, 1, 0, 0, "e"},       // none after the last
  };
  word->TypeText(QStringLiteral("a"));
  for (const Move& move : moves) {
    SCOPED_TRACE(testing::Message() << move.unit << " " << move.count << " " << move.extend);
    try {
      // A row marked -1 must throw. If the move returns instead, its result is compared with -1
      // and the test fails here.
      EXPECT_EQ(word->MoveRight(move.unit, move.count, move.extend), move.moved);
      if (move.typed) word->TypeText(QString::fromUtf8(move.typed));
    } catch (const EComError& error) {
      EXPECT_EQ(move.moved, -1) << error.message().toStdString();
    }
  }
  // A selection inside a table cell is not at a bookmark, so no name is reported.
  EXPECT_EQ(DocxWord::StateOf(*word).selection, QString());

  word->SetScreenUpdating(false);
  word->GoTo(Word::GoToBookmark, QStringLiteral("Comments"));
  // Neither an unknown bookmark nor another kind of target may move the selection; the state read
  // next must still say "Comments".
  EXPECT_THROW(word->GoTo(Word::GoToBookmark, QStringLiteral("Nowhere")), EComError);
  EXPECT_THROW(word->GoTo(1, QStringLiteral("Comments")), EComError);
  DocxWord::TShownState state = DocxWord::StateOf(*word);
  EXPECT_EQ(state.selection, QStringLiteral("Comments"));
  EXPECT_FALSE(state.screenUpdating);
  EXPECT_FALSE(state.visible);
  // Filling and moving about open nothing; the file is handed over only once Visible is set.
  EXPECT_TRUE(shell->opened.isEmpty());
  word->SetScreenUpdating(true);
  word->SetVisible(true);
  state = DocxWord::StateOf(*word);
  EXPECT_TRUE(state.screenUpdating && state.visible);
  // ASSERT, because the path is taken from the front of this list below.
  ASSERT_EQ(shell->opened, QStringList{QDir(folder).filePath(QStringLiteral("Document1.docx"))});

  // The cells in row order, "e" typed into the last cell after the refused move.
  // Markup escaped: the text as read back.
  const QString body =
      bodyOf(QString::fromUtf8(TDocxPackage::ReadFile(shell->opened.front()).Find(QStringLiteral("word/estimate.xml"))->data));
  QStringList cells;
  // The shortest match keeps neighbouring cells apart; a greedy one would run from the first cell
  // to the last.
  static const QRegularExpression cell(QStringLiteral("<w:tc>.*?</w:tc>"));
  // The start of the pattern also fits tags such as <w:tc>, but the closing </w:t> must follow the
  // plain text directly, so only text elements match.
  static const QRegularExpression text(QStringLiteral("<w:t[^>]*>([^<]*)</w:t>"));
  for (auto match = cell.globalMatch(body); match.hasNext();) {
    QString typed;
    // A cell may hold several text elements, as when it was typed into twice, so they are joined:
    // "d" and "e" give "de".
    for (auto inner = text.globalMatch(match.next().captured()); inner.hasNext();) typed += inner.next().captured(1);
    cells << typed;
  }
  EXPECT_EQ(cells, (QStringList{"a", "b &amp; &lt;b&gt;", "c", "de"}));
}

}  // namespace
