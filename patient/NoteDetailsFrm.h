#pragma once
// "Treatment Note": the dialog of one clinical note: the staff member who writes it
// and its text. OK stamps the note with the moment it was pressed.

#include "model/NotesUnit.h"

#include <QDialog>

#include <memory>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

class TNoteDetailsForm : public QDialog {
  Q_OBJECT
public:
  // Lists the visible dentists, hygienists and other staff, in that order.
  explicit TNoteDetailsForm(QWidget* parent = nullptr);

  const std::shared_ptr<INote>& Note() const { return m_note; }
  // A note other than the one held is shown: its time as the page's caption, its
  // staff member chosen (none when not listed), its text. Null lets go of the note
  // and shows empty fields. OK is enabled while a note is held.
  void SetNote(const std::shared_ptr<INote>& note);

  // Nothing without a note. No staff member chosen: "Please make a staff selection",
  // the focus on the list, the dialog left open. Else the note gets the time now, the
  // chosen member's ID and the text, its lines joined by CR LF, and the dialog ends
  // with OK.
  void OKButtonClick();

  QListWidget* StaffList() const { return m_staffList; }
  QPlainTextEdit* NoteMemo() const { return m_noteMemo; }
  QTabWidget* Pages() const { return m_pages; }
  QPushButton* OKButton() const { return m_okButton; }
  QPushButton* CancelButton() const { return m_cancelButton; }

private:
  void LoadNote();

  std::shared_ptr<INote> m_note;
  QTabWidget* m_pages;
  QListWidget* m_staffList;
  QPlainTextEdit* m_noteMemo;
  QPushButton* m_okButton;
  QPushButton* m_cancelButton;
};
