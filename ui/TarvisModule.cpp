#include "ui/TarvisModule.h"

#include <QPainter>
#include <QPainterPath>

namespace {

TTarvisModule* g_module = nullptr;

QPixmap blank() {
  QPixmap pixmap(TTarvisModule::ImageSize, TTarvisModule::ImageSize);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

// A red cross on white: the patient has a medical alert.
QPixmap medicalAlert() {
  QPixmap pixmap = blank();
  QPainter p(&pixmap);
  p.setPen(QColor(128, 0, 0));
  p.setBrush(Qt::white);
  p.drawRect(0, 1, 11, 11);
  p.fillRect(4, 3, 4, 8, Qt::red);
  p.fillRect(2, 5, 8, 4, Qt::red);
  return pixmap;
}

// A pound sign on yellow: the patient owes money. Narrow: the next picture or text
// starts 7 pixels on.
QPixmap moneyOwed() {
  QPixmap pixmap = blank();
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 215, 0));
  p.drawEllipse(QRectF(0, 2, 7, 10));
  QPen pen(QColor(0, 96, 0));
  pen.setWidthF(1.2);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  QPainterPath path;
  path.moveTo(5, 4);
  path.cubicTo(3, 2.5, 2, 4, 2.5, 6);
  path.lineTo(2.5, 10);
  path.moveTo(1, 10);
  path.lineTo(6, 10);
  path.moveTo(1, 7);
  path.lineTo(4.5, 7);
  p.drawPath(path);
  return pixmap;
}

// An envelope: reminders were sent for the appointment.
QPixmap reminderSent() {
  QPixmap pixmap = blank();
  QPainter p(&pixmap);
  p.setPen(QColor(0, 0, 128));
  p.setBrush(Qt::white);
  p.drawRect(0, 3, 10, 7);
  p.drawLine(0, 3, 5, 7);
  p.drawLine(5, 7, 10, 3);
  return pixmap;
}

}  // namespace

TTarvisModule::TTarvisModule(QObject* owner) : QObject(owner) {
  setObjectName(QStringLiteral("TarvisModule"));
  g_module = this;
}

TTarvisModule::~TTarvisModule() {
  if (g_module == this) g_module = nullptr;
}

const QList<QPixmap>& TTarvisModule::Images() {
  static const QList<QPixmap> images = [] {
    QList<QPixmap> list;
    for (int i = 0; i <= ReminderSentImage; ++i) list << blank();
    list[MedicalAlertImage] = medicalAlert();
    list[MoneyOwedImage] = moneyOwed();
    list[ReminderSentImage] = reminderSent();
    return list;
  }();
  return images;
}

TTarvisModule* TarvisModule() { return g_module; }
