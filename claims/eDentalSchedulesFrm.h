#pragma once
// The "Schedules" window: the eDental payment-schedule records, newest request first,
// a new schedule asked for, and the report of a received one opened. While it is
// shown it is the schedules window the schedule handler writes its status line to,
// and an observer of the data server keeps its rows current.

#include "model/claims/ScheduleInfo.h"
#include "store/DataServer.h"
#include "ui/TarvisModule.h"

#include <QDialog>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class IeDentalServices;
class QAction;
class QPushButton;
class QStatusBar;
class QTreeWidget;

// What the window shows, without the widget.
class TeDentalSchedules {
public:
  // The row image: none, or the shared image list's index.
  static constexpr int NoImage = -1;
  static constexpr int ErrorImage = TTarvisModule::ErrorImage;
  static constexpr int WaitingImage = TTarvisModule::WaitingImage;
  static constexpr int ExpiredImage = TTarvisModule::ExpiredImage;
  enum TColumn { scMonth, scRequested, scItems, scInformation, scColumnCount };

  // The four texts of a record's row, in column order.
  static QStringList RowTexts(const IScheduleInfo& record);
  // The row image of a record (now: the clock).
  static int RowImage(const IScheduleInfo& record);

  // Reads the stored requests from the practice data server, latest request first.
  void Fill(IDataServer& server);
  int RowCount() const { return int(m_rows.size()); }
  const std::shared_ptr<IScheduleInfo>& Record(int row) const { return m_rows.at(size_t(row)); }
  // Asks the eDental services for a schedule; the stored request becomes the first
  // row. Answers the status text. A failing request adds no row.
  QString RequestSchedule(IeDentalServices& services);
  // A saved object: when it is a schedule record a row shows, that row takes it and
  // its index is answered; else -1 (a record no row shows is not added).
  int ObjectSaved(const std::shared_ptr<IDataObject>& object);
  // Whether the row's schedule has a report to open.
  bool CanOpen(int row) const;
  // Opens the row's report through the desktop.
  void Open(int row) const;

private:
  std::vector<std::shared_ptr<IScheduleInfo>> m_rows;
};

class TeDentalSchedulesForm : public QDialog {
  Q_OBJECT
public:
  explicit TeDentalSchedulesForm(QWidget* owner = nullptr);
  ~TeDentalSchedulesForm() override;

  // Puts the text into the status bar.
  void ShowStatus(const QString& text);
  // "Request Schedule" and "Open Selected Schedule...".
  void RequestScheduleClick();
  void OpenScheduleClick();
  // A saved object reaches the window (the observer, or the mediator's hand-on of the
  // network data server's notifications).
  void ObjectSaved(const std::shared_ptr<IDataObject>& object);
  // The network data server's notification of a changed object (the client program,
  // whose data server calls no observers): a record a row shows is read again.
  void ObjectChanged(int32_t id, uint8_t kind);

  const TeDentalSchedules& Schedules() const { return m_schedules; }
  QTreeWidget* List() const { return m_list; }
  QAction* OpenAction() const { return m_openAction; }
  QPushButton* RequestButton() const { return m_requestButton; }
  QStatusBar* StatusBar() const { return m_statusBar; }

protected:
  void showEvent(QShowEvent* event) override;
  // Enter in the list opens the selected schedule and does not also close the window
  // through its default button.
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void ShowRow(int row);
  void UpdateActions();

  TeDentalSchedules m_schedules;
  QTreeWidget* m_list;
  QAction* m_openAction;
  QPushButton* m_requestButton;
  QStatusBar* m_statusBar;
  std::shared_ptr<IServerObserver> m_observer;
  std::shared_ptr<IDataServer> m_server;
  // The object-changed hand-on this window replaced while it exists (client program).
  bool m_followsNotifications = false;
  TObjectChangedEvent m_previousHook;
};
