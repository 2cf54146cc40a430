#pragma once
// The base of every window that follows changes of the practice's shared data. While
// such a window exists it is listed in the notification registry
// (model/decl/NotificationRegistry.h), through which the mediator tells it what
// changed.

#include "model/decl/NotificationRegistry.h"

#include <QDialog>

class TNotificationForm : public QDialog, public INotificationTarget {
  Q_OBJECT
public:
  explicit TNotificationForm(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~TNotificationForm() override;

  // Called by the mediator on the main thread after it has stored or replaced one of
  // its shared objects; kind is one of the ck... change kinds.
  void Notify(uint8_t kind) override = 0;
};
