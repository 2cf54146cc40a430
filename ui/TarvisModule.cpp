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

// A ruled sheet of notes, the course images' ground.
void drawSheet(QPainter& p) {
  p.setPen(QColor(64, 64, 64));
  p.setBrush(Qt::white);
  p.drawRect(1, 0, 10, 13);
  p.setPen(QColor(160, 160, 160));
  for (int y = 3; y <= 9; y += 3) p.drawLine(3, y, 9, y);
}

// A sheet of notes with a blue plus: a new course; the current course.
QPixmap course() {
  QPixmap pixmap = blank();
  QPainter p(&pixmap);
  drawSheet(p);
  p.fillRect(10, 6, 6, 2, QColor(0, 0, 192));
  p.fillRect(12, 4, 2, 6, QColor(0, 0, 192));
  return pixmap;
}

// The same sheet with a green tick: complete a course; every other course.
QPixmap otherCourse() {
  QPixmap pixmap = blank();
  QPainter p(&pixmap);
  drawSheet(p);
  QPen pen(QColor(0, 128, 0));
  pen.setWidth(2);
  p.setPen(pen);
  p.drawLine(7, 11, 10, 14);
  p.drawLine(10, 14, 15, 6);
  return pixmap;
}

// A printer.
QPixmap print() {
  QPixmap pixmap = blank();
  QPainter p(&pixmap);
  p.setPen(QColor(64, 64, 64));
  p.setBrush(Qt::white);
  p.drawRect(4, 1, 8, 5);
  p.setBrush(QColor(192, 192, 192));
  p.drawRect(1, 6, 14, 6);
  p.setBrush(Qt::white);
  p.drawRect(4, 10, 8, 5);
  p.fillRect(12, 8, 2, 1, QColor(0, 160, 0));
  return pixmap;
}

// A tick box, ticked or empty: a row of the schedule lists.
QPixmap tickBox(bool ticked) {
  QPixmap pixmap = blank();
  QPainter p(&pixmap);
  p.setPen(QColor(64, 64, 64));
  p.setBrush(Qt::white);
  p.drawRect(1, 1, 12, 12);
  if (ticked) {
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(0, 128, 0));
    pen.setWidthF(2);
    p.setPen(pen);
    p.drawPolyline(QPolygonF({QPointF(3.5, 7), QPointF(6, 10), QPointF(11, 3.5)}));
  }
  return pixmap;
}

// A pencil over a pound line: adjust the selected row.
QPixmap adjust() {
  QPixmap pixmap = blank();
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0, 0, 128), 1));
  p.drawLine(1, 14, 14, 14);
  QPen pencil(QColor(200, 120, 0));
  pencil.setWidthF(3);
  p.setPen(pencil);
  p.drawLine(QPointF(4, 11), QPointF(12, 3));
  p.setPen(QPen(Qt::black, 1));
  p.drawLine(QPointF(2, 13), QPointF(4, 11));
  return pixmap;
}

// A sheet with a green grid: export to a spreadsheet.
QPixmap exportSheet() {
  QPixmap pixmap = blank();
  QPainter p(&pixmap);
  p.setPen(QColor(0, 100, 0));
  p.setBrush(Qt::white);
  p.drawRect(1, 1, 13, 13);
  for (int y = 5; y < 14; y += 4) p.drawLine(1, y, 14, y);
  p.drawLine(6, 1, 6, 14);
  p.fillRect(2, 2, 12, 3, QColor(0, 140, 0));
  return pixmap;
}

// A white tick on a green disc: a claim accepted for payment.
QPixmap accepted() {
  QPixmap pixmap = blank();
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(0, 100, 0));
  p.setBrush(QColor(40, 160, 40));
  p.drawEllipse(QRectF(1, 1, 14, 14));
  p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPolyline(QPolygonF({QPointF(4.5, 8), QPointF(7, 10.5), QPointF(11.5, 5)}));
  return pixmap;
}

// An envelope with a red cross over it: a claim that did not reach its receiver.
QPixmap deliveryFailed() {
  QPixmap pixmap = blank();
  QPainter p(&pixmap);
  p.setPen(QColor(0, 0, 128));
  p.setBrush(Qt::white);
  p.drawRect(0, 3, 12, 8);
  p.drawLine(0, 3, 6, 8);
  p.drawLine(6, 8, 12, 3);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(210, 0, 0), 2.2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(9, 9), QPointF(14.5, 14.5));
  p.drawLine(QPointF(14.5, 9), QPointF(9, 14.5));
  return pixmap;
}

// A white cross on a red disc: rejected, or answered with an error.
QPixmap errorSign() {
  QPixmap pixmap = blank();
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(128, 0, 0));
  p.setBrush(QColor(215, 30, 30));
  p.drawEllipse(QRectF(1, 1, 14, 14));
  p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(5, 5), QPointF(11, 11));
  p.drawLine(QPointF(11, 5), QPointF(5, 11));
  return pixmap;
}

// A clock face: waiting for an answer (blue, at three), or its time ran out (red, at
// nine).
QPixmap clockFace(bool expired) {
  QPixmap pixmap = blank();
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor rim = expired ? QColor(190, 0, 0) : QColor(0, 70, 170);
  p.setPen(QPen(rim, 1.5));
  p.setBrush(expired ? QColor(255, 225, 225) : QColor(225, 238, 255));
  p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
  p.setPen(QPen(Qt::black, 1.4, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(8, 8), QPointF(8, 3.5));
  p.drawLine(QPointF(8, 8), expired ? QPointF(4.5, 8) : QPointF(11.5, 8));
  return pixmap;
}

// The rejection sign with a green tick beside it: rejected, then corrected.
QPixmap corrected() {
  QPixmap pixmap = errorSign();
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(7, 7, 9, 9));
  p.setPen(QPen(QColor(0, 140, 0), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPolyline(QPolygonF({QPointF(8.5, 11.5), QPointF(10.5, 13.5), QPointF(14.5, 8.5)}));
  return pixmap;
}

// A tooth in a blue ring.
QPixmap logo() {
  QPixmap pixmap(TTarvisModule::LogoSize, TTarvisModule::LogoSize);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QPen ring(QColor(0, 64, 160));
  ring.setWidth(3);
  p.setPen(ring);
  p.setBrush(QColor(225, 238, 255));
  p.drawEllipse(QRectF(2, 2, 45, 45));
  QPainterPath tooth;
  tooth.moveTo(14, 16);
  tooth.cubicTo(14, 9, 22, 10, 24.5, 13);
  tooth.cubicTo(27, 10, 35, 9, 35, 16);
  tooth.cubicTo(35, 24, 32, 27, 31, 38);
  tooth.cubicTo(30, 41, 27, 40, 27, 36);
  tooth.cubicTo(26.5, 31, 22.5, 31, 22, 36);
  tooth.cubicTo(22, 40, 19, 41, 18, 38);
  tooth.cubicTo(17, 27, 14, 24, 14, 16);
  p.setPen(QPen(QColor(0, 64, 160), 1.5));
  p.setBrush(Qt::white);
  p.drawPath(tooth);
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
    for (int i = 0; i < ImageCount; ++i) list << blank();
    list[CourseImage] = course();
    list[OtherCourseImage] = otherCourse();
    list[PrintImage] = print();
    list[MedicalAlertImage] = medicalAlert();
    list[MoneyOwedImage] = moneyOwed();
    list[ReminderSentImage] = reminderSent();
    list[AdjustImage] = adjust();
    list[TickedImage] = tickBox(true);
    list[UntickedImage] = tickBox(false);
    list[ExportImage] = exportSheet();
    list[AcceptedImage] = accepted();
    list[DeliveryFailedImage] = deliveryFailed();
    list[ErrorImage] = errorSign();
    list[WaitingImage] = clockFace(false);
    list[ExpiredImage] = clockFace(true);
    list[CorrectedImage] = corrected();
    return list;
  }();
  return images;
}

const QPixmap& TTarvisModule::LogoImage() {
  static const QPixmap image = logo();
  return image;
}

TTarvisModule* TarvisModule() { return g_module; }
