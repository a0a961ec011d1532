// The history page on the simulated world's ended transfers, and the preview window.
#include <filesystem>
#include <fstream>

#include <QTemporaryDir>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>

#include "app/ui/main/history_view.h"
#include "app/ui/widgets/preview_window.h"
#include "tests/ui/support/screens.h"

namespace {

// A folder of sample files for the preview; it goes when the program ends.
std::string sampleFolder() {
  static QTemporaryDir temporary;
  const std::filesystem::path folder = temporary.path().toStdString();
  QImage image(640, 400, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient sky(0, 0, 0, 400);
  sky.setColorAt(0, QColor(0x2b, 0x5f, 0xa8));
  sky.setColorAt(1, QColor(0xf2, 0xa6, 0x5a));
  painter.fillRect(image.rect(), sky);
  painter.setBrush(QColor(0xff, 0xe0, 0x80));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(QPoint(320, 300), 70, 70);
  painter.fillRect(QRect(0, 320, 640, 80), QColor(0x1d, 0x3b, 0x2a));
  painter.end();
  image.save(QString::fromStdString((folder / "Sunset.png").string()), "PNG");
  std::ofstream(folder / "Notes.txt") << "Things to bring:\n- the charger\n- two tickets\n";
  return folder.string();
}

}  // namespace

MARN_UI_SCREEN(history, "history") {
  auto* window = new QWidget;
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(marn::ui::main::makeHistoryView(world.context(), window));
  window->resize(860, 1000);
  return window;
}

MARN_UI_SCREEN(history_preview, "history-preview") {
  const std::string folder = sampleFolder();
  auto* window = new marn::ui::widgets::PreviewWindow({folder + "/Sunset.png", folder + "/Notes.txt"}, {}, nullptr);
  // The picture comes from the decoding helper; the screen waits for it.
  for (int i = 0; i < 200 && !window->findChild<QWidget*>(QStringLiteral("picture")); ++i) {
    marn::ui::test::runEventLoop(20);
  }
  return window;
}
