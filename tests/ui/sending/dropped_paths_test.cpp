// Drops send local files and folders only, in the drop's order.
#include <gtest/gtest.h>

#include <QMimeData>

#include "app/ui/widgets/dropped_paths.h"

namespace marn::ui::dropped_paths_test {

// Checks that droppedPaths turns a drop into plain paths, keeping the URLs that name something on
// this machine, and gives an empty list for plain text, web links or no drop data.
TEST(DroppedPaths, KeepsLocalFilesInOrder) {
  const QList<QUrl> urls = {QUrl::fromLocalFile("/home/u/b.txt"),
                            QUrl("https://example.org/a.txt"),
                            QUrl::fromLocalFile("/home/u/Folder/"),
                            QUrl("file://fileserver/share/c.txt"),
                            QUrl("file://localhost/home/u/d%20e.txt"),
                            QUrl("smb://server/x"),
                            QUrl("a.txt"),
                            QUrl::fromLocalFile("/home/u/a.txt")};
  // Eight URLs give four paths: localhost counts as this machine but fileserver does not, %20
  // becomes a space, and the folder loses its trailing slash.
  EXPECT_EQ(widgets::droppedPaths(urls),
            (std::vector<std::string>{"/home/u/b.txt", "/home/u/Folder", "/home/u/d e.txt", "/home/u/a.txt"}));
}

TEST(DroppedPaths, RefusesWhatIsNoLocalFile) {
  QMimeData text;
  text.setText("/home/u/a.txt");
  // Text that looks like a path carries no URLs.
  EXPECT_TRUE(widgets::droppedPaths(&text).empty());
  QMimeData link;
  link.setUrls({QUrl("https://example.org/")});
  EXPECT_TRUE(widgets::droppedPaths(&link).empty());
  EXPECT_TRUE(widgets::droppedPaths(static_cast<const QMimeData*>(nullptr)).empty());
}

}  // namespace marn::ui::dropped_paths_test
