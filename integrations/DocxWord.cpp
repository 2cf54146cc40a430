/*
 * Plays the part of Word behind the Word automation interfaces, working on document packages
 * instead of a running Word. Register installs the two hooks through which callers find or create
 * the application object. A caller then adds a document from a template, sets bookmark texts, adds
 * tables and types into their cells; bookmark texts change the document at once, while tables are
 * kept aside. SetVisible(true) puts the tables in place, writes the documents to the folder and
 * opens them, so the filling must be done before it.
 */
#include "integrations/DocxWord.h"

#include "integrations/WordDocx.h"
#include "platform/SysUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <map>
#include <vector>

namespace {

// Holds the folder given to Register; empty means that DocumentsFolder falls back to the system's
// documents folder.
QString& documentsFolder() {
  static QString folder;
  return folder;
}

// The list starts with one empty paragraph because TypeText appends to the last one, and because a
// table cell in the file format must hold at least one paragraph.
struct TCell {
  QStringList paragraphs{QString()};  // the runs typed so far, by paragraph
  bool right = false;
};

// A table being filled, written into the document when the document is shown.
struct TTable : Word::ITable, std::enable_shared_from_this<TTable> {
  // A plain pointer, since the document owns its tables through shared pointers and one back would
  // keep both alive for good. The table must not be used once its document is gone.
  class TDocxWordDocument* document = nullptr;
  QString bookmark;
  int rows = 0, columns = 0;
  std::vector<double> widths;  // points
  std::vector<TCell> cells;
  void SetColumnWidth(int column, double points) override;
  void SelectCell(int row, int column) override;
  // Builds the table's XML from the cells as they are now; p is the namespace prefix that the
  // document uses. The cells already hold finished runs, so they go in unescaped.
  QString Xml(const QString& p) const {
    QString xml = Format(u"<%s:tbl><%s:tblPr><%s:tblW %s:w=\"0\" %s:type=\"auto\"/><%s:tblBorders>", {p, p, p, p, p, p});
    for (const char16_t* side : {u"top", u"left", u"bottom", u"right", u"insideH", u"insideV"})
      xml += Format(u"<%s:%s %s:val=\"single\" %s:sz=\"4\" %s:space=\"0\" %s:color=\"auto\"/>",
                    {p, QString::fromUtf16(side), p, p, p, p});
    xml += Format(u"</%s:tblBorders></%s:tblPr><%s:tblGrid>", {p, p, p});
    // Widths are kept in points and written in twentieths of a point: 117 points become 2340.
    for (double width : widths) xml += Format(u"<%s:gridCol %s:w=\"%d\"/>", {p, p, static_cast<int>(width * 20)});
    xml += Format(u"</%s:tblGrid>", {p});
    for (int row = 0; row < rows; ++row) {
      xml += Format(u"<%s:tr>", {p});
      for (int column = 0; column < columns; ++column) {
        const TCell& cell = cells[static_cast<size_t>(row * columns + column)];
        xml += Format(u"<%s:tc><%s:tcPr><%s:tcW %s:w=\"%d\" %s:type=\"dxa\"/></%s:tcPr><%s:p>",
                      {p, p, p, p, static_cast<int>(widths[static_cast<size_t>(column)] * 20), p, p, p});
        // The cell's opening text has already begun the first paragraph, so just the later ones
        // close the one before and begin another. The alignment is repeated for each of them, and
        // must come ahead of the runs inside a paragraph.
        for (qsizetype i = 0; i < cell.paragraphs.size(); ++i) {
          if (i > 0) xml += Format(u"</%s:p><%s:p>", {p, p});
          if (cell.right) xml += Format(u"<%s:pPr><%s:jc %s:val=\"right\"/></%s:pPr>", {p, p, p, p});
          xml += cell.paragraphs[i];
        }
        xml += Format(u"</%s:p></%s:tc>", {p, p});
      }
      xml += Format(u"</%s:tr>", {p});
    }
    return xml + Format(u"</%s:tbl>", {p});
  }
};

class TDocxWordApp;

// Keeps no text of its own: reading and setting go through to the document, so a second reader of
// the bookmark sees the change.
struct TDocxRange : Word::IRange {
  class TDocxWordDocument* document;
  QString bookmark;
  QString Text() override;
  void SetText(const QString& text) override;
};

struct TDocxBookmark : Word::IBookmark {
  QString name;
  std::shared_ptr<TDocxRange> range;
  QString Name() override { return name; }
  std::shared_ptr<Word::IRange> Range() override { return range; }
};

class TDocxWordDocument : public Word::IDocument {
public:
  // The names are read once, so the count and the indexes stay the same for the life of the
  // object, whatever is later done to the bookmarks.
  TDocxWordDocument(TDocxDocument document, QString name) : m_document(std::move(document)), m_name(std::move(name)) {
    m_names = m_document.Bookmarks();
  }
  QString Name() override { return m_name; }
  QString FullName() override { return m_shownPath.isEmpty() ? m_name : m_shownPath; }
  int BookmarkCount() override { return static_cast<int>(m_names.size()); }
  // Indexes start at 1, as in Word. The object is made on first request and kept by name, so
  // asking again gives the same one.
  std::shared_ptr<Word::IBookmark> Bookmark(int index) override {
    if (index < 1 || index > m_names.size()) throw EComError(QStringLiteral("The requested member of the collection does not exist."));
    const QString& name = m_names[index - 1];
    auto& bookmark = m_bookmarks[name];
    if (!bookmark) {
      bookmark = std::make_shared<TDocxBookmark>();
      bookmark->name = name;
      bookmark->range = std::make_shared<TDocxRange>();
      bookmark->range->document = this;
      bookmark->range->bookmark = name;
    }
    return bookmark;
  }
  // No event sink is kept, so callers get no events from this document; 0 is not a connection to
  // be ended.
  uint32_t Advise(const QString&, Word::IEventSink*) override { return 0; }
  void Unadvise(uint32_t) override {}
  // The range must be one this code made, as the cast is unchecked. The table is just noted with
  // its bookmark; the document is untouched until Show.
  std::shared_ptr<Word::ITable> AddTable(const std::shared_ptr<Word::IRange>& range, int rows, int columns) override {
    auto table = std::make_shared<TTable>();
    table->document = this;
    table->bookmark = std::static_pointer_cast<TDocxRange>(range)->bookmark;
    table->rows = rows;
    table->columns = columns;
    // Shares 468 points evenly until SetColumnWidth changes them: four columns get 117 each.
    table->widths.assign(static_cast<size_t>(columns), 468.0 / columns);
    table->cells.resize(static_cast<size_t>(rows * columns));
    m_tables.push_back(table);
    return table;
  }

  TDocxDocument& Document() { return m_document; }
  // Writes the document (its tables in place) into the folder and opens it, once.
  void Show(const QString& folder) {
    // The path marks the document as shown, so a second SetVisible(true) neither writes nor opens
    // it again. Cells typed after the first showing do not reach the file.
    if (!m_shownPath.isEmpty()) return;
    for (const auto& table : m_tables) m_document.InsertTableAtBookmark(table->bookmark, table->Xml(m_document.WordPrefix()));
    m_tables.clear();
    m_shownPath = m_document.Show(folder);
  }

  // The selection: a cell of a table, the insertion point's properties; or, with no
  // table, the bookmark it was sent to.
  std::shared_ptr<TTable> table;
  // Index into the table's cells, counted row by row from 0; it has a meaning only while table is
  // set.
  int cell = 0;
  bool bold = false;
  QString selectionBookmark;

private:
  TDocxDocument m_document;
  QString m_name;
  QStringList m_names;
  std::map<QString, std::shared_ptr<TDocxBookmark>> m_bookmarks;
  std::vector<std::shared_ptr<TTable>> m_tables;
  QString m_shownPath;
};

QString TDocxRange::Text() { return document->Document().BookmarkText(bookmark); }
void TDocxRange::SetText(const QString& text) { document->Document().SetBookmarkText(bookmark, text); }

// Columns count from 1 here and from 0 in widths.
void TTable::SetColumnWidth(int column, double points) {
  if (column < 1 || column > columns) throw EComError(QStringLiteral("The requested member of the collection does not exist."));
  widths[static_cast<size_t>(column - 1)] = points;
}

void TTable::SelectCell(int row, int column) {
  if (row < 1 || row > rows || column < 1 || column > columns)
    throw EComError(QStringLiteral("The requested member of the collection does not exist."));
  // The selection belongs to the table's own document and does not make that document the active
  // one. In a table of four columns, row 2 and column 3 give cell 1 * 4 + 2 = 6. Bold is switched
  // off, so it must be set after the cell is selected.
  document->table = shared_from_this();
  document->cell = (row - 1) * columns + (column - 1);
  document->bold = false;
}

// Owns the documents it has added, until it is itself released. The last one added is the active
// one, and the typing and selection methods work on that.
class TDocxWordApp : public Word::IApplication {
public:
  // Hiding just sets the flag. A document added while the application is already visible is not
  // shown by that; it needs another SetVisible(true).
  void SetVisible(bool visible) override {
    m_visible = visible;
    if (!visible) return;
    for (const auto& document : m_documents) document->Show(DocxWord::DocumentsFolder());
  }
  void SetScreenUpdating(bool on) override { m_screenUpdating = on; }
  int DocumentCount() override { return static_cast<int>(m_documents.size()); }
  std::shared_ptr<Word::IDocument> Document(int index) override {
    if (index < 1 || index > DocumentCount()) throw EComError(QStringLiteral("The requested member of the collection does not exist."));
    return m_documents[static_cast<size_t>(index - 1)];
  }
  std::shared_ptr<Word::IDocument> AddDocument(const QString& templatePath, bool) override {
    TDocxDocument document = TDocxDocument::FromTemplate(templatePath);
    // The first name whose file is not in the documents folder.
    QDir folder(DocxWord::DocumentsFolder());
    QString name;
    // Both the folder and the open documents are searched, because an open document has no file
    // until it is shown. With Document1.docx in the folder and Document2 open, the new one is
    // Document3.
    for (int number = 1;; ++number) {
      name = Format(u"Document%d", {number});
      bool taken = QFileInfo::exists(folder.filePath(name + ".docx")) || QFileInfo::exists(folder.filePath(name + ".docm"));
      for (const auto& open : m_documents) taken = taken || open->Name() == name;
      if (!taken) break;
    }
    auto made = std::make_shared<TDocxWordDocument>(std::move(document), name);
    m_documents.push_back(made);
    m_active = made;
    return made;
  }
  std::shared_ptr<Word::IDocument> ActiveDocument() override {
    if (!m_active) throw EComError(QStringLiteral("This command is not available because no document is open."));
    return m_active;
  }
  // Appends to the selected cell, so repeated calls add runs one after another. "A", CR, "B" typed
  // into an empty cell gives two paragraphs, and a CR at the end leaves an empty last one.
  void TypeText(const QString& text) override {
    TDocxWordDocument& document = active();
    if (!document.table) throw EComError(QStringLiteral("The document stand-in types only into table cells."));
    TCell& cell = document.table->cells[static_cast<size_t>(document.cell)];
    const QString p = document.Document().WordPrefix();
    // Bold is fixed into the run as it is typed; switching it later affects later text alone.
    QString runProperties = document.bold ? Format(u"<%s:rPr><%s:b/></%s:rPr>", {p, p, p}) : QString();
    // CR starts a paragraph in the cell; the rest as a bookmark's text takes it.
    QString lines = text;
    // Pairs are folded first, so that a CR LF counts as one paragraph break and leaves no LF at
    // the start of the next piece.
    lines.replace(QLatin1String("\r\n"), QLatin1String("\r"));
    const QStringList pieces = lines.split(u'\r');
    for (qsizetype i = 0; i < pieces.size(); ++i) {
      if (i > 0) cell.paragraphs << QString();
      cell.paragraphs.last() += TDocxDocument::RunXml(pieces[i], runProperties, p);
    }
  }
  // Steps through the cells row by row and answers how many steps were made. It stops at the last
  // cell and adds no row. In a table of two rows and three columns, 2 steps from cell 2 reach cell
  // 4 (row 2, column 2), while 5 steps stop at cell 5 and answer 3.
  int MoveRight(int unit, int count, int extend) override {
    if (unit != Word::UnitCell || extend != 0) throw EComError(Format(u"The document stand-in cannot move by unit %d", {unit}));
    TDocxWordDocument& document = active();
    if (!document.table) return 0;
    int moved = 0;
    while (moved < count && document.cell + 1 < static_cast<int>(document.table->cells.size())) {
      ++document.cell;
      ++moved;
      document.bold = false;
    }
    return moved;
  }
  void GoTo(int what, const QString& name) override {
    if (what != Word::GoToBookmark) throw EComError(Format(u"The document stand-in cannot go to kind %d", {what}));
    TDocxWordDocument& document = active();
    document.Document().BookmarkText(name);  // raises for an unknown bookmark
    // Reached after the name has proved good, so a failed GoTo leaves the selection as it was.
    // With the table released, TypeText raises until a cell is selected again.
    document.table.reset();
    document.selectionBookmark = name;
  }
  // Sets the whole cell, not one paragraph, and any value but right takes the right alignment off.
  // Without a selected cell it does nothing.
  void SetParagraphAlignment(int alignment) override {
    TDocxWordDocument& document = active();
    if (document.table) document.table->cells[static_cast<size_t>(document.cell)].right = alignment == Word::AlignParagraphRight;
  }
  void SetBold(bool bold) override { active().bold = bold; }
  uint32_t Advise(const QString&, Word::IEventSink*) override { return 0; }
  void Unadvise(uint32_t) override {}

  // The selection is reported empty while a table cell is selected, even if a bookmark was visited
  // before.
  DocxWord::TShownState State() const {
    DocxWord::TShownState state;
    state.visible = m_visible;
    state.screenUpdating = m_screenUpdating;
    if (m_active && !m_active->table) state.selection = m_active->selectionBookmark;
    return state;
  }

private:
  TDocxWordDocument& active() {
    if (!m_active) throw EComError(QStringLiteral("This command is not available because no document is open."));
    return *m_active;
  }
  std::vector<std::shared_ptr<TDocxWordDocument>> m_documents;
  std::shared_ptr<TDocxWordDocument> m_active;
  bool m_screenUpdating = true;
  bool m_visible = false;
};

// A weak reference, so the callers alone keep the application alive; once they let go, it no
// longer counts as running.
std::weak_ptr<TDocxWordApp>& living() {
  static std::weak_ptr<TDocxWordApp> app;
  return app;
}

}  // namespace

namespace DocxWord {

QString DocumentsFolder() {
  if (!documentsFolder().isEmpty()) return documentsFolder();
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

// Raises for an application object of another kind instead of answering an empty state.
TShownState StateOf(Word::IApplication& app) {
  auto* standIn = dynamic_cast<TDocxWordApp*>(&app);
  if (!standIn) throw EComError(QStringLiteral("The application is not the document stand-in"));
  return standIn->State();
}

void Register(const QString& folder) {
  documentsFolder() = folder;
  // Finds the application made last, if someone still holds it; otherwise it raises the error that
  // tells a caller none is running.
  Word::SetGetActiveObject([](const QString&) -> std::shared_ptr<Word::IApplication> {
    if (auto app = living().lock()) return app;
    throw Word::EOleError(QStringLiteral("Operation unavailable"), Word::MkEUnavailable);
  });
  // Any class ID but Word's is answered as not installed. A second creation takes the place of the
  // first as the one found running, though the first lives on with its holders.
  Word::SetCreateComObject([](const QString& classId) -> std::shared_ptr<Word::IApplication> {
    if (classId != QString::fromUtf16(Word::ApplicationClassID)) throw EComError(Word::NotInstalledMessage());
    auto app = std::make_shared<TDocxWordApp>();
    living() = app;
    return app;
  });
}

}  // namespace DocxWord
