#pragma once
// The shared data module: what many windows draw from, made once at start-up with
// the application as owner. For now it holds the shared image list; the pictures
// the main window's appointment boxes use are 3 (medical alert), 4 (money owed) and
// 13 (reminder sent).

#include <QList>
#include <QObject>
#include <QPixmap>

class TTarvisModule : public QObject {
  Q_OBJECT
public:
  static constexpr int MedicalAlertImage = 3;
  static constexpr int MoneyOwedImage = 4;
  static constexpr int ReminderSentImage = 13;
  static constexpr int ImageSize = 16;

  explicit TTarvisModule(QObject* owner);
  ~TTarvisModule() override;

  // The shared images (16 by 16); drawn once for the process, so that they are there
  // also before a module is made (tests, printing).
  static const QList<QPixmap>& Images();
};

// The module made at start-up, or null.
TTarvisModule* TarvisModule();
