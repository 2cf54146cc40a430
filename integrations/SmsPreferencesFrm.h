#pragma once
// The "SMS Preferences" window: the sender name, the reminder's two texts and a live
// sample of the reminder they make. TSmsPreferencesEdit holds what it edits.

#include "integrations/SmsPreferencesEdit.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class TSmsPreferencesForm : public QDialog {
  Q_OBJECT
public:
  explicit TSmsPreferencesForm(QWidget* parent = nullptr);

  QLineEdit* SenderEdit() const { return m_senderEdit; }
  QLineEdit* PrefixEdit() const { return m_prefixEdit; }
  QLineEdit* SuffixEdit() const { return m_suffixEdit; }
  QLabel* SampleLabel() const { return m_sampleLabel; }
  QLabel* CountLabel() const { return m_countLabel; }
  QPushButton* OKButton() const { return m_okButton; }
  QPushButton* CancelButton() const { return m_cancelButton; }

  // OK: a blank sender focuses its edit and raises EArvaleError "Message Sender is
  // required." (the window stays open); else the settings are stored and it closes.
  void OKButtonClick();

protected:
  void showEvent(QShowEvent* event) override;

private:
  void ShowSample();

  TSmsPreferencesEdit m_edit;
  QLineEdit* m_senderEdit;
  QLineEdit* m_prefixEdit;
  QLineEdit* m_suffixEdit;
  QLabel* m_sampleLabel;
  QLabel* m_countLabel;
  QPushButton* m_okButton;
  QPushButton* m_cancelButton;
};
