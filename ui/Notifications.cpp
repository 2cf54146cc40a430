/*
 * Registers a window when it is constructed and removes it when destroyed.
 */
#include "ui/Notifications.h"

TNotificationForm::TNotificationForm(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {
  NotificationRegistry::Add(this);
}

TNotificationForm::~TNotificationForm() { NotificationRegistry::Remove(this); }
