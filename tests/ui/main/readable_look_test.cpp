// What keeps the main window readable, in dark above all: the device list's headers and its
// selected row, the sidebar's selection over a whole indented row, the edges of the text
// fields, and the toolbar's status dot at its size.
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QToolButton>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/base/style.h"
#include "app/ui/main/device_list.h"
#include "app/ui/main/main_window.h"
#include "app/ui/main/sidebar.h"
#include "app/ui/main/text_composer.h"
#include "app/ui/sheets/text_send_box.h"
#include "tests/ui/support/find.h"
#include "tests/ui/support/ui_world.h"

namespace marn::ui::test {
namespace readable_look_test {

using kit::strings::L10n;

// Puts the platform's palette back, whatever a test switched to.
struct PaletteBack {
  // Tests declare this before their world and widgets, so it runs last, when those are already
  // destroyed.
  ~PaletteBack() { base::applyAppearance(base::Appearance::system); }
};

// The smallest rectangle of the picture's pixels that `matches`, empty when there is none.
QRect extent(const QImage& picture, const std::function<bool(QColor)>& matches) {
  // Starts null, and uniting a null rectangle with a pixel gives that pixel. Matches at (3,4) and
  // (7,5) then give a rectangle 5 wide and 2 high.
  QRect found;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      if (matches(picture.pixelColor(x, y))) found |= QRect(x, y, 1, 1);
    }
  }
  return found;
}

TEST(ReadableLook, TheDeviceListsHeadersAndSelectedRowFollowTheAppearance) {
  PaletteBack back;
  UiWorld world;
  world.start();
  main::DeviceList list(world.context());
  list.resize(260, 400);
  list.show();
  world.settle();
  // Built under the platform's light palette; the user's dark choice is applied afterwards.
  base::applyAppearance(base::Appearance::dark);
  world.settle();
  QListWidgetItem* header = nullptr;
  for (int i = 0; i < list.count(); ++i) {
    if (list.item(i)->text() == qtext(L10n::devicesTrusted())) header = list.item(i);
  }
  ASSERT_NE(header, nullptr);
  // The header's colour is stored on the item itself, so it must be set anew when the palette
  // changes. A colour kept from the light palette would fail here.
  EXPECT_EQ(header->foreground().color(), list.palette().color(QPalette::PlaceholderText));

  // The first and last devices serve as the selected and the unselected row, so the started world
  // must have at least two.
  const std::string selected = world.model().devices.get().front().deviceId;
  const std::string other = world.model().devices.get().back().deviceId;
  world.model().selectedDevice.set(selected);
  world.settle();
  // Reads the colour through the label's foreground role, so it follows both the palette and the
  // role the row has given its name.
  auto nameColour = [&](const std::string& id) {
    auto* name = list.itemWidget(list.itemFor(id))->findChild<base::PlainLabel*>();
    return name->palette().color(name->foregroundRole());
  };
  EXPECT_EQ(nameColour(selected), list.palette().color(QPalette::HighlightedText)) << "dark on the orange selection";
  EXPECT_EQ(nameColour(other), list.palette().color(QPalette::Text));
}

TEST(ReadableLook, TheSidebarsSelectionCoversAnIndentedRowAndItsCount) {
  UiWorld world;
  world.start();
  main::Sidebar sidebar(world.context());
  sidebar.resize(220, 400);
  sidebar.show();
  // Attention is one of the indented rows, where a selection painted only behind the text would
  // leave the indent bare.
  world.model().section.set({kit::protocol::TransferList::attention});
  world.settle();
  auto* rows = sidebar.findChild<QListWidget*>();
  ASSERT_NE(rows, nullptr);
  // visualItemRect() is in the viewport's coordinates, so the viewport is what gets grabbed, not
  // the whole list.
  const QRect row = rows->visualItemRect(rows->currentItem());
  const QImage picture = rows->viewport()->grab().toImage();
  const QColor highlight = rows->palette().color(QPalette::Highlight);
  EXPECT_EQ(picture.pixelColor(row.left() + 2, row.center().y()), highlight) << "within the indent";
  EXPECT_EQ(picture.pixelColor(row.right() - 2, row.center().y()), highlight) << "beyond the count";
}

TEST(ReadableLook, TheTextFieldsShowTheirEdgeInDark) {
  PaletteBack back;
  // Applied before the fields are built, unlike the device list test, which switches while the
  // list is showing.
  base::applyAppearance(base::Appearance::dark);
  UiWorld world;
  world.start();
  const kit::protocol::TrustedDevice device = world.model().devices.get().front();
  // Both makers get a null parent, so the unique_ptr is the sole owner of each widget.
  std::unique_ptr<QWidget> composer(main::makeTextComposer(world.context(), {}, nullptr));
  std::unique_ptr<QWidget> box(sheets::makeTextSendBox(world.context(), device, nullptr));
  for (QWidget* holder : {composer.get(), box.get()}) {
    holder->resize(420, 260);
    holder->show();
    world.settle();
    auto* field = holder->findChild<QPlainTextEdit*>();
    ASSERT_NE(field, nullptr);
    const QImage picture = holder->grab().toImage();
    // The field's leftmost column at half its height, in the holder's coordinates, because the
    // picture is of the holder.
    const QPoint edge = field->mapTo(holder, QPoint(0, field->height() / 2));
    const int around = holder->palette().color(QPalette::Window).lightness();
    const int inside = field->palette().color(QPalette::Base).lightness();
    const int drawn = picture.pixelColor(edge).lightness();
    // The edge must stand out from both sides, so the smaller difference counts. With 40 around,
    // 25 inside and 75 drawn, the differences are 35 and 50, which passes; 60 drawn gives 20 and
    // fails.
    EXPECT_GE(std::min(std::abs(drawn - around), std::abs(drawn - inside)), 30)
        << field->accessibleName().toStdString();
  }
}

TEST(ReadableLook, TheStatusDotIsNinePointsAcross) {
  UiWorld world;
  world.start();
  // The lookup below uses the name the control has when the device is visible on the local
  // network, so that state is required first.
  ASSERT_TRUE(world.model().status.get() && world.model().status.get()->lanVisible);
  main::MainWindow window(world.context(), {});
  window.show();
  world.settle();
  auto* status = findByName<QToolButton>(&window, qtext(L10n::statusToolbarLocal()));
  ASSERT_NE(status, nullptr);
  // Green over grey, its smoothed edge included.
  const QRect dot = extent(status->grab().toImage(),
                           [](QColor c) { return c.green() - std::max(c.red(), c.blue()) > 30; });
  // A point is 1/72 inch, so at 96 dots per inch the dot should be 9 * 96 / 72 = 12 pixels across.
  const int across = qRound(9.0 * status->logicalDpiY() / 72.0);
  // One pixel either way is allowed, since the smoothed edge may or may not pass the green
  // threshold.
  EXPECT_NEAR(dot.width(), across, 1);
  EXPECT_NEAR(dot.height(), across, 1);
}

}  // namespace readable_look_test
}  // namespace marn::ui::test
