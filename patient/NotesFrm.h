#pragma once
// The "Notes" page of the dental patient window: the patient's clinical notes,
// newest first, as an HTML page; "&Add..." writes a new one through the note dialog,
// "&Print..." prints the page on the printer the print dialog chooses, "&Save..."
// keeps it as an HTML file. The notes are saved with the patient by the window's OK.

#include "patient/DentalTabReg.h"

#include <QStringList>

#include <functional>

class QDialog;
class QPushButton;
class QTextBrowser;

class TNotesForm : public TDentalPatientTabForm {
  Q_OBJECT
public:
  static const QString Caption;  // "Notes"

  TNotesForm(QWidget* owner, QWidget* parentControl);

  // The page's HTML lines, as built (empty without notes).
  const QStringList& Lines() const { return m_lines; }
  QTextBrowser* HTMLViewer() const { return m_viewer; }
  QPushButton* AddButton() const { return m_addButton; }
  QPushButton* PrintButton() const { return m_printButton; }
  QPushButton* SaveButton() const { return m_saveButton; }

  // Runs the note dialog modally (QDialog::exec unless a test sets another).
  std::function<int(QDialog& dialog)> RunDialog;

  // A new note (the notes made and linked when the patient has none) through the
  // note dialog: OK shows it; Cancel deletes it again.
  void AddButtonClick();
  // The print dialog; confirmed: every page on the chosen printer.
  void PrintButtonClick();
  // Without lines nothing; else "Save To" and the lines written to the chosen file.
  void SaveButtonClick();

protected:
  void PatientChanged() override;
public:
  // The patient's notes: the page built afresh.
  void StoredObjectChanged(int32_t id) override;
protected:
  // Rebuilds the page from the bundle's notes.
  virtual void Refresh();

private:
  // The staff name a note is headed with.
  static QString StaffName(int32_t staffID);
  // The page as the viewer and the printer take it.
  QString ViewerHtml() const;

  QStringList m_lines;
  QTextBrowser* m_viewer;
  QPushButton* m_addButton;
  QPushButton* m_printButton;
  QPushButton* m_saveButton;
};

// Registers the page into the tabs under its caption.
void RegisterNotesTab(IPatientTabs& tabs);
