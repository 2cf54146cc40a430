#pragma once
// The common frame of the small settings dialogs: a page control with one page, and
// the OK and Cancel buttons below it. OK starts disabled and closes nothing by
// itself: a descendant enables it and closes the dialog when its settings are
// accepted. Cancel, Escape and the close box all close it with the Cancel result.

#include <QDialog>

class QPushButton;
class QTabWidget;
class QWidget;

class TBasePrefsForm : public QDialog {
  Q_OBJECT
public:
  // The design client size.
  static constexpr int DesignWidth = 372;
  static constexpr int DesignHeight = 264;

  explicit TBasePrefsForm(QWidget* parent = nullptr);

  QTabWidget* PageControl1() const { return m_pageControl; }
  // The one page; descendants fill it and give the tab their own caption.
  QWidget* TabSheet1() const { return m_tabSheet; }
  QPushButton* OKButton() const { return m_okButton; }
  QPushButton* CancelButton() const { return m_cancelButton; }

protected:
  // Keeps the page control anchored to all sides and the buttons to the bottom right.
  void resizeEvent(QResizeEvent* event) override;

private:
  void PlaceControls();

  QTabWidget* m_pageControl;
  QWidget* m_tabSheet;
  QPushButton* m_okButton;
  QPushButton* m_cancelButton;
};
