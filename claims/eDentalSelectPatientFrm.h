#pragma once
// "Select Patient": the candidates a CHI search found, one row each in the answer's
// order (each row keeps its candidate's index). OK takes the selected row; "Search
// again in the national database" closes with OK and its flag set.

#include "model/decl/TarvisIntf.h"

#include <QDialog>

class QPushButton;
class QTreeWidget;

class TeDentalSelectPatientForm : public QDialog {
  Q_OBJECT
public:
  static const QString Caption;  // "Select Patient"

  explicit TeDentalSelectPatientForm(QWidget* owner = nullptr);

  // A row for the candidate at index: forename, surname, date of birth "dd MMM yyyy",
  // "Male" or "Female", postcode.
  void AddPatient(const TFoundPatient& patient, int index);
  // The selected row's candidate index; -1 when no row is selected.
  int SelectedIndex() const;
  // "Search again in the national database" closed the window.
  bool SecondarySearch() const { return m_secondarySearch; }

  QTreeWidget* PatientList() const { return m_list; }
  QPushButton* OKButton() const { return m_okButton; }
  QPushButton* CancelButton() const { return m_cancelButton; }
  QPushButton* SearchAgainButton() const { return m_searchAgainButton; }

private:
  void updateOK();

  QTreeWidget* m_list;
  QPushButton* m_okButton;
  QPushButton* m_cancelButton;
  QPushButton* m_searchAgainButton;
  bool m_secondarySearch = false;
};
