// Draws the chart's two tooth pictures (a front tooth and a back tooth, 32 by 32
// pixels) into PNG files; model/pictures/ keeps them as the model's Qt resources.
//   arvale-toothpictures <folder>     writes front.png and back.png

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

constexpr int Size = 32;

QImage picture(bool front) {
  QImage image(Size, Size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x70, 0x70, 0x70), 1));
  p.setBrush(QColor(0xF4, 0xF1, 0xE6));
  QPainterPath path;
  if (front) {
    // Crown and one root.
    path.moveTo(10, 4);
    path.cubicTo(12, 2, 20, 2, 22, 4);
    path.lineTo(21, 15);
    path.cubicTo(20, 22, 18, 28, 16, 29);
    path.cubicTo(14, 28, 12, 22, 11, 15);
  } else {
    // A wider crown and two roots.
    path.moveTo(5, 6);
    path.cubicTo(8, 2, 24, 2, 27, 6);
    path.lineTo(26, 16);
    path.cubicTo(25, 22, 23, 28, 21, 28);
    path.cubicTo(19, 28, 18, 21, 16, 19);
    path.cubicTo(14, 21, 13, 28, 11, 28);
    path.cubicTo(9, 28, 7, 22, 6, 16);
  }
  path.closeSubpath();
  p.drawPath(path);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: arvale-toothpictures <folder>\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  for (const bool front : {true, false}) {
    const QString path = folder + (front ? QStringLiteral("/front.png") : QStringLiteral("/back.png"));
    if (!picture(front).save(path)) {
      std::fprintf(stderr, "arvale-toothpictures: cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  return 0;
}
