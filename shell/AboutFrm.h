#pragma once
// The About box: the program's icon, its name and version, and OK.

#include <QDialog>

class QLabel;

class TAboutForm : public QDialog {
  Q_OBJECT
public:
  // The version line shows the given program version.
  explicit TAboutForm(const QString& version, QWidget* owner = nullptr);

  QLabel* ProductName() const { return m_productName; }
  QLabel* VersionLabel() const { return m_version; }

protected:
  void showEvent(QShowEvent* event) override;

private:
  QLabel* m_productName = nullptr;
  QLabel* m_version = nullptr;
};
