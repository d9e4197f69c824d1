// Draws the installation's images from icons.txt: the toolbar icons (64 × 64 PNG), the program
// icons (64 × 64 and 16 × 16) and the splash image. Run through gen_icons.sh; the results are
// committed.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

#include <cstdio>

namespace {

// Turns SVG fragments into the image files of a resources folder. main reads one name and fragment
// per list line, has render paint each fragment at the asked pixel size, and saves it as a PNG; a
// built-in logo then takes the same path for the two ICO files and the splash. The first image
// that cannot be saved ends the run with exit code 1, and the files written before it stay.
QImage render(const QString& body, int size) {
  // The fragment goes in last, so a percent sign inside it is never taken for a placeholder. The
  // canvas is 32 units wide: at size 64 the 2-unit stroke is 4 pixels wide, at size 16 it is 1.
  const QString svg =
      QStringLiteral(
          "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 32 32\" width=\"%1\" height=\"%1\">"
          "<g stroke=\"#1890ff\" stroke-width=\"2\" stroke-linejoin=\"round\" stroke-linecap=\"round\">%2"
          "</g></svg>")
          .arg(size)
          .arg(body);
  QSvgRenderer renderer(svg.toUtf8());
  QImage image(size, size, QImage::Format_ARGB32);
  // A new QImage holds uninitialised memory, so the pixels the drawing leaves alone must be
  // cleared first.
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  renderer.render(&p);
  return image;
}

QImage splash(const QImage& logo) {
  QImage image(600, 340, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient bg(0, 0, 600, 340);
  bg.setColorAt(0, QColor("#0b3d91"));
  bg.setColorAt(1, QColor("#1890ff"));
  p.fillRect(image.rect(), bg);
  p.setPen(QPen(QColor(255, 255, 255, 40), 1));
  for (int x = 0; x <= 600; x += 40) p.drawLine(x, 0, x, 340);
  for (int y = 0; y <= 340; y += 40) p.drawLine(0, y, 600, y);
  p.drawImage(QRect(60, 110, 96, 96), logo);
  QFont title(QStringLiteral("Noto Sans CJK SC"));
  // Sized in pixels, not points, so the text fits its box whatever the screen's resolution.
  title.setPixelSize(44);
  title.setBold(true);
  p.setFont(title);
  p.setPen(Qt::white);
  p.drawText(QRect(180, 110, 400, 60), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("墨舟地图助手"));
  QFont sub(QStringLiteral("Noto Sans CJK SC"));
  sub.setPixelSize(18);
  p.setFont(sub);
  p.setPen(QColor(255, 255, 255, 210));
  p.drawText(QRect(182, 170, 400, 30), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("地图瓦片下载 · 导出 · 工具"));
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Checked after QApplication is built, because that removes the options it knows from argc.
  if (argc != 3) {
    std::fprintf(stderr, "usage: gen_icons icons.txt resources_dir\n");
    return 2;
  }
  QFile list(QString::fromLocal8Bit(argv[1]));
  if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) return 1;
  const QDir out(QString::fromLocal8Bit(argv[2]));
  out.mkpath(QStringLiteral("icons/toolbar"));
  out.mkpath(QStringLiteral("icons/Program_icon"));
  out.mkpath(QStringLiteral("images"));
  QTextStream in(&list);
  in.setCodec("UTF-8");
  while (!in.atEnd()) {
    const QString line = in.readLine();
    if (line.isEmpty() || line.startsWith('#')) continue;
    // Only the first bar splits the line, so the fragment may hold more of them.
    const int bar = line.indexOf('|');
    const QString name = line.left(bar);
    if (!render(line.mid(bar + 1), 64).save(out.filePath("icons/toolbar/" + name + ".png"))) return 1;
  }
  const QString logo_body = QStringLiteral(
      "<rect x=\"2\" y=\"2\" width=\"28\" height=\"28\" rx=\"6\" fill=\"#ffffff\" stroke=\"none\"/>"
      "<path d=\"M6 22 L12 10 L17 18 L21 13 L26 22 Z\" fill=\"#bae7ff\"/>"
      "<path d=\"M5 25 H27\" fill=\"none\"/>");
  const QImage logo = render(logo_body, 256);
  if (!logo.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation)
           .save(out.filePath("icons/Program_icon/MainIcon.ico"), "ICO"))
    return 1;
  // The task list's window icon: drawn at its own size, so its lines stay sharp.
  if (!render(logo_body, 16).save(out.filePath("icons/Program_icon/icon_16.ico"), "ICO")) return 1;
  if (!splash(logo).save(out.filePath("images/splash.png"))) return 1;
  return 0;
}
