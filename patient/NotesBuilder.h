#pragma once
// The HTML page of a patient's clinical notes, one line per note, made over a string
// list: AddNote for each note in the order the page shows them, then Finish.

#include "platform/SysUtils.h"

#include <QString>
#include <QStringList>

class INotesBuilder {
public:
  virtual ~INotesBuilder() = default;
  virtual void AddNote(const QString& staffName, const QString& noteText, TDateTime dateTime) = 0;
  virtual void Finish() = 0;
};

class THTMLNotesBuilder : public INotesBuilder {
public:
  // The lines are filled in place; what they held stays before the notes.
  explicit THTMLNotesBuilder(QStringList& lines) : m_lines(lines) {}

  // One line: the note's time ("dd-mmm-yyyy hh:nn am/pm"), the staff name and the
  // note text, the name and text HTML-escaped (a line break of the text becomes
  // "<br>", which keeps it a line break inside the page's preformatted block).
  void AddNote(const QString& staffName, const QString& noteText, TDateTime dateTime) override;
  // "<html>" first and "</html>" last.
  void Finish() override;

private:
  QStringList& m_lines;
};
