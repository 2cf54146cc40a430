#pragma once
// The objects of Word's automation model that the program calls, and nothing more:
// the application, its documents, a document's bookmarks and their ranges, the
// selection, and the connection of event sinks by interface ID. An object answers the
// same instance at every call, so that wrappers compare identity with ==. Word is
// reached through Word::GetActiveObject and Word::CreateComObject by class ID; both can
// be replaced (tests, and the document stand-in of WordDocx).

#include "platform/JsonInterop.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace Word {

inline constexpr char16_t ApplicationClassID[] = u"{000209FF-0000-0000-C000-000000000046}";
inline constexpr char16_t ApplicationIID[] = u"{00020970-0000-0000-C000-000000000046}";
inline constexpr char16_t ApplicationEventsIID[] = u"{000209F7-0000-0000-C000-000000000046}";
inline constexpr char16_t DocumentEventsIID[] = u"{000209F6-0000-0000-C000-000000000046}";
// The running-object table has no such object.
inline constexpr uint32_t MkEUnavailable = 0x800401E3;
// Selection.GoTo's kind for a bookmark; MoveRight's unit of a table cell.
inline constexpr int GoToBookmark = -1;
inline constexpr int UnitCell = 12;
// Dispatch IDs of the events: application Quit and DocumentChange, document Close.
inline constexpr int DispQuit = 2;
inline constexpr int DispDocumentChange = 3;
inline constexpr int DispClose = 6;

// An automation call that failed with an HRESULT.
class EOleError : public EComError {
public:
  EOleError(const QString& message, uint32_t code) : EComError(message), m_code(code) {}
  const char* className() const override { return "EOleSysError"; }
  uint32_t Code() const { return m_code; }

private:
  uint32_t m_code;
};

// Receives the events of the interfaces it is connected to.
class IEventSink {
public:
  virtual ~IEventSink() = default;
  virtual void Invoke(int dispatchId) = 0;
};

class IRange {
public:
  virtual ~IRange() = default;
  virtual QString Text() = 0;
  virtual void SetText(const QString& text) = 0;
};

class IBookmark {
public:
  virtual ~IBookmark() = default;
  virtual QString Name() = 0;
  virtual std::shared_ptr<IRange> Range() = 0;
};

// A table added to a document: its columns' widths and its cells.
class ITable {
public:
  virtual ~ITable() = default;
  // Columns(column).Width, in points; column from 1.
  virtual void SetColumnWidth(int column, double points) = 0;
  // Cell(row, column).Select: the selection at the cell's end; from 1.
  virtual void SelectCell(int row, int column) = 0;
};

class IDocument {
public:
  virtual ~IDocument() = default;
  virtual QString Name() = 0;
  virtual QString FullName() = 0;
  virtual int BookmarkCount() = 0;
  // Bookmarks.Item, index from 1; raises when Word refuses it.
  virtual std::shared_ptr<IBookmark> Bookmark(int index) = 0;
  // Connects a sink to the document's events (DocumentEventsIID); answers its cookie.
  virtual uint32_t Advise(const QString& iid, IEventSink* sink) = 0;
  virtual void Unadvise(uint32_t cookie) = 0;
  // Tables.Add at a range.
  virtual std::shared_ptr<ITable> AddTable(const std::shared_ptr<IRange>& range, int rows, int columns) = 0;
};

// Selection.ParagraphFormat.Alignment of a right-aligned paragraph.
inline constexpr int AlignParagraphRight = 2;

class IApplication {
public:
  virtual ~IApplication() = default;
  virtual void SetVisible(bool visible) = 0;
  virtual void SetScreenUpdating(bool on) = 0;
  virtual int DocumentCount() = 0;
  // Documents.Item, index from 1.
  virtual std::shared_ptr<IDocument> Document(int index) = 0;
  // Documents.Add (Template, NewTemplate).
  virtual std::shared_ptr<IDocument> AddDocument(const QString& templatePath, bool newTemplate) = 0;
  virtual std::shared_ptr<IDocument> ActiveDocument() = 0;
  // The selection.
  virtual void TypeText(const QString& text) = 0;
  virtual int MoveRight(int unit, int count, int extend) = 0;
  virtual void GoTo(int what, const QString& name) = 0;
  virtual void SetParagraphAlignment(int alignment) = 0;
  virtual void SetBold(bool bold) = 0;
  // Connects a sink to the application's events (ApplicationEventsIID).
  virtual uint32_t Advise(const QString& iid, IEventSink* sink) = 0;
  virtual void Unadvise(uint32_t cookie) = 0;
};

// The running object of a class, or EOleError (MkEUnavailable when none runs).
using TGetActiveObject = std::function<std::shared_ptr<IApplication>(const QString& classId)>;
// A new object of a class, or EComError.
using TCreateComObject = std::function<std::shared_ptr<IApplication>(const QString& classId)>;

std::shared_ptr<IApplication> GetActiveObject(const QString& classId);
std::shared_ptr<IApplication> CreateComObject(const QString& classId);
// Replace the two (an empty function restores what is registered by default: no
// running object, and "Word is not installed" for creation).
void SetGetActiveObject(TGetActiveObject getActive);
void SetCreateComObject(TCreateComObject create);

// The message of the class-creation error of an unregistered class.
QString NotInstalledMessage();

}  // namespace Word
