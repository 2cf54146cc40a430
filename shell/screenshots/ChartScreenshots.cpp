// The dental chart of a course, as the charting page draws it: planned and completed
// items, a deciduous tooth, missing teeth, labels of the four tooth types, a
// selection and a drag under way.

#include "ui/Pictures.h"
#include "model/Teeth.h"
#include "model/TreatmentCourse.h"

#include <QDir>
#include <QImage>
#include <QPainter>

#include <cstdio>

namespace {

// The page's icons, stood in for by shapes: a filling, a crown, an extraction and
// the not-present cross.
void drawIcon(QPainter& canvas, int32_t icon, int x, int y) {
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing);
  switch (icon) {
    case TTeeth::NotPresentIcon:
      canvas.setPen(QPen(QColor(0x90, 0x90, 0x90), 3));
      canvas.drawLine(x + 6, y + 6, x + 26, y + 26);
      canvas.drawLine(x + 26, y + 6, x + 6, y + 26);
      break;
    case 1:
      canvas.setPen(Qt::NoPen);
      canvas.setBrush(QColor(0x30, 0x60, 0xC0));
      canvas.drawEllipse(QRect(x + 11, y + 6, 10, 8));
      break;
    case 2:
      canvas.setPen(QPen(QColor(0xC0, 0x90, 0x10), 2));
      canvas.setBrush(Qt::NoBrush);
      canvas.drawRect(QRect(x + 6, y + 3, 20, 13));
      break;
    default:
      canvas.setPen(QPen(QColor(0xC0, 0x20, 0x20), 2));
      canvas.drawLine(x + 4, y + 28, x + 28, y + 4);
  }
  canvas.restore();
}

void addItem(ITreatmentCourse& course, int tooth, int32_t icon, bool complete) {
  auto item = course.NewTreatment();
  item->BeginUpdate();
  item->SetTooth(tooth);
  item->SetIconID(icon);
  item->SetComplete(complete);
  item->Changed(TTreatmentChange::Status);
  item->EndUpdate();
}

}  // namespace

bool SaveChartScreenshots(const QDir& folder) {
  auto course = std::make_shared<TTreatmentCourse>();
  course->AssignToothFlags(nullptr, 40);
  // Missing teeth, and a child's teeth still in place (types 1 and 2).
  for (int tooth : {18, 28, 38, 48, 36}) course->SetToothType(tooth, 0);
  for (auto [tooth, type] : {std::pair{15, 1}, {45, 2}, {25, 2}, {35, 2}, {14, 1}, {44, 1}}) course->SetToothType(tooth, uint8_t(type));
  addItem(*course, 16, 1, false);
  addItem(*course, 16, 2, false);
  addItem(*course, 26, 1, true);
  addItem(*course, 55, 3, false);  // deciduous: on the place of 15
  addItem(*course, 46, 2, true);
  addItem(*course, 31, 1, false);

  TTeeth teeth;
  teeth.OnDrawTreatment = [](TTooth&, QPainter& canvas, TTreatment*, int32_t icon, int x, int y) {
    drawIcon(canvas, icon, x, y);
  };
  teeth.SetCourse(course);
  const QRect client(0, 0, 600, 180);
  teeth.MouseDown(client, 270, 10, {}, TMouseButton::mbLeft);
  teeth.MouseUp(client, {});
  teeth.MouseDown(client, 390, 160, {ssShift}, TMouseButton::mbLeft);
  teeth.MouseMove(client, 470, 120);

  QImage image(client.size(), QImage::Format_RGB32);
  image.fill(QColor(0xF0, 0xF0, 0xF0));
  QPainter painter(&image);
  teeth.Draw(painter, course.get());
  painter.end();
  teeth.SetCourse(nullptr);

  const QString path = folder.filePath(QStringLiteral("dental-chart.png"));
  return SavePicture(image, path);
}
