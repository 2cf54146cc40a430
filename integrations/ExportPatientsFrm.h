#pragma once
// The patient list export window (Reports > "&Patient list..."): the practice's
// dentists to tick, and OK, which asks for a file and writes the ticked dentists'
// patients into it as CSV (integrations/PatientListExport.h does the work).

#include "integrations/PatientListExport.h"
#include "ui/BasePrefsFrm.h"

#include <functional>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

class TExportPatientsForm : public TBasePrefsForm {
  Q_OBJECT
public:
  explicit TExportPatientsForm(QWidget* parent = nullptr);

  // The save dialog (ChooseSaveFile of ui/SharedWidgetRoutines.h); tests answer it.
  using TChooseSaveFile = std::function<bool(QWidget* parent, QString& fileName, const QString& filter,
                                             const QString& defaultExt, const QString& title, bool overwritePrompt)>;
  TChooseSaveFile ChooseSaveFile;

  TPatientListExport& ListExport() { return m_export; }

  QLabel* DentistLabel() const { return m_dentistLabel; }
  // One checkable row per dentist, carrying its staff ID (Qt::UserRole).
  QListWidget* DentistList() const { return m_dentistList; }
  QPushButton* AllButton() const { return m_allButton; }
  QPushButton* NoneButton() const { return m_noneButton; }

  // OK: the save dialog, then the export; the window closes with OK once the file is
  // written and stays open when the dialog is cancelled or the export fails (the
  // error goes to the application's exception handler).
  void OKButtonClick();

private:
  void ItemChanged(QListWidgetItem* item);
  // The list's ticks from the export's, and OK from whether any is ticked.
  void ShowTicks();

  TPatientListExport m_export;
  QLabel* m_dentistLabel;
  QListWidget* m_dentistList;
  QPushButton* m_allButton;
  QPushButton* m_noneButton;
  bool m_showingTicks = false;
};
