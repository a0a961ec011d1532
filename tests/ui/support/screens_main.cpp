// marn-ui-screens <folder> [name...]: photographs every registered screen (or the named
// ones) in light and dark as <folder>/<name>-light.png and <name>-dark.png. Fails when a
// screen shows nothing, a label of it reads a peer's name as markup, or a picture cannot be
// written.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <QAbstractAnimation>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTextDocument>
#include <QWidget>

#include "app/ui/base/style.h"
#include "tests/ui/support/hostile_world.h"
#include "tests/ui/support/screens.h"
#include "tests/ui/support/ui_app.h"

namespace {

// A picture of one colour is a screen that drew nothing.
bool drewSomething(const QImage& image) {
  if (image.isNull() || image.width() < 8 || image.height() < 8) return false;
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); y += 3) {
    for (int x = 0; x < image.width(); x += 3) {
      if (image.pixel(x, y) != first) return true;
    }
  }
  return false;
}

// What a screen may show that a peer chose: the devices' and nearby computers' names, the
// names on transfers and, in the hostile world, the parts of its names and file names that
// survive cleaning.
std::vector<std::string> outsideTexts(marn::ui::test::UiWorld& world, bool hostile) {
  std::vector<std::string> texts;
  for (const auto& device : world.model().devices.get()) {
    texts.push_back(device.peerName);
    if (device.localName) texts.push_back(*device.localName);
  }
  for (const auto& nearby : world.model().nearby.get()) texts.push_back(nearby.name);
  for (const auto& transfer : world.model().transfers.get()) texts.push_back(transfer.deviceName);
  if (hostile) {
    for (const auto* names : {&marn::ui::test::hostileDeviceNames(), &marn::ui::test::hostileFileNames()}) {
      for (const marn::ui::test::HostileText& name : *names) texts.push_back(name.mark);
    }
  }
  // A name of a letter or two is found inside any sentence.
  std::erase_if(texts, [](const std::string& text) { return text.size() < 3; });
  return texts;
}

// The labels that read their text as markup while it holds an outside text: a peer's "<a>"
// or "<img>" would be followed there.
std::vector<QString> richOutsideLabels(const QWidget& shown, const std::vector<std::string>& outside) {
  std::vector<QString> found;
  for (const QLabel* label : shown.findChildren<QLabel*>()) {
    const QString text = label->text();
    const bool rich = label->textFormat() == Qt::RichText || label->textFormat() == Qt::MarkdownText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    if (!rich) continue;
    for (const std::string& name : outside) {
      if (text.contains(QString::fromStdString(name))) {
        found.push_back(label->objectName() + QStringLiteral(": ") + text);
        break;
      }
    }
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace marn::ui;
  if (argc < 2) {
    std::fprintf(stderr, "usage: marn-ui-screens <folder> [name...]\n");
    return 2;
  }
  test::uiApplicationOnDisplay();
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(folder);
  const std::vector<std::string> wanted(argv + 2, argv + argc);
  int failures = 0;
  int written = 0;
  for (const base::Appearance appearance : {base::Appearance::light, base::Appearance::dark}) {
    base::applyAppearance(appearance);
    for (const test::Screen& screen : test::screens()) {
      if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), screen.name) == wanted.end()) continue;
      test::UiWorld world(screen.options);
      world.start();
      QWidget* shown = screen.open(world);
      shown->show();
      shown->activateWindow();
      world.settle();
      // Fades are photographed at their end.
      for (QAbstractAnimation* animation : shown->findChildren<QAbstractAnimation*>()) {
        if (animation->state() == QAbstractAnimation::Running && animation->totalDuration() > 0)
          animation->setCurrentTime(animation->totalDuration());
      }
      world.settle();
      for (const QString& label : richOutsideLabels(*shown, outsideTexts(world, screen.options.hostile))) {
        std::fprintf(stderr, "%s: a label reads an outside text as markup: %s\n", screen.name.c_str(), qPrintable(label));
        ++failures;
      }
      const QImage image = shown->grab().toImage();
      const QString file = folder + QLatin1Char('/') + QString::fromStdString(screen.name) + QLatin1Char('-') +
                           QString::fromUtf8(base::rawValue(appearance).data()) + QStringLiteral(".png");
      if (!drewSomething(image)) {
        std::fprintf(stderr, "%s: drew nothing\n", qPrintable(file));
        ++failures;
      } else if (!image.save(file)) {
        std::fprintf(stderr, "%s: not written\n", qPrintable(file));
        ++failures;
      } else {
        ++written;
      }
      delete shown;
      world.settle();
    }
  }
  std::printf("%d pictures written to %s\n", written, qPrintable(folder));
  return failures == 0 && written > 0 ? 0 : 1;
}
