#pragma once
// The shared data module: what many windows draw from, made once at start-up with
// the application as owner. It holds the shared image list of 24 pictures: the
// patient window's course bar uses 0 (a new course, and the current course), 1 (to
// complete a course, and every other course) and 2 (print); the main window's
// appointment boxes use 3 (medical alert), 4 (money owed) and 13 (reminder sent);
// the claim lists 5 (accepted), 19 (delivery failed), 20 (rejected, or an error),
// 21 (waiting for an answer), 22 (timed out or expired) and 23 (rejected, then
// corrected). The others are blank until a window needs them. Beside it the practice's logo.

#include <QList>
#include <QObject>
#include <QPixmap>

class TTarvisModule : public QObject {
  Q_OBJECT
public:
  static constexpr int CourseImage = 0;
  static constexpr int OtherCourseImage = 1;
  static constexpr int PrintImage = 2;
  static constexpr int MedicalAlertImage = 3;
  static constexpr int MoneyOwedImage = 4;
  static constexpr int AcceptedImage = 5;
  // The schedule lists: adjust a row, a ticked and an unticked row, export.
  static constexpr int AdjustImage = 9;
  static constexpr int TickedImage = 10;
  static constexpr int UntickedImage = 11;
  static constexpr int ExportImage = 12;
  static constexpr int ReminderSentImage = 13;
  static constexpr int DeliveryFailedImage = 19;
  static constexpr int ErrorImage = 20;
  static constexpr int WaitingImage = 21;
  static constexpr int ExpiredImage = 22;
  static constexpr int CorrectedImage = 23;
  static constexpr int ImageSize = 16;
  static constexpr int ImageCount = 24;
  static constexpr int LogoSize = 49;

  explicit TTarvisModule(QObject* owner);
  ~TTarvisModule() override;

  // The shared images (16 by 16); drawn once for the process, so that they are there
  // also before a module is made (tests, printing).
  static const QList<QPixmap>& Images();
  // The logo (49 by 49).
  static const QPixmap& LogoImage();
};

// The module made at start-up, or null.
TTarvisModule* TarvisModule();
