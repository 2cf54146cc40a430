#pragma once
// The document stand-in registered as Word (WordObjects.h): Word's operations that the
// program calls, done on real documents (TDocxDocument). Documents.Add reads the
// template; bookmarks and their ranges fill the main part; a table added at a range
// is filled through the selection (Cell.Select, bold, alignment, TypeText, MoveRight
// by cell) and written into the document in the bookmark's place; Visible true writes
// each document not yet shown into the documents folder and opens it. It sends no
// events. While one lives, GetActiveObject finds it.

#include "integrations/WordObjects.h"

#include <QString>

#include <memory>

class TDocxDocument;

namespace DocxWord {

// Registers the stand-in as Word's class, its documents written into documentsFolder
// (empty: the user's documents folder).
void Register(const QString& documentsFolder = QString());

// The documents folder in use.
QString DocumentsFolder();

// What a stand-in application shows the user: Word's Visible and ScreenUpdating, and
// the bookmark the active document's selection was last sent to (empty: none, or the
// selection is in a table since).
struct TShownState {
  bool visible = false;
  bool screenUpdating = true;
  QString selection;
};
// The state of app; EComError when app is not the stand-in.
TShownState StateOf(Word::IApplication& app);

}  // namespace DocxWord
