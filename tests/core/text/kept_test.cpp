/*
 * Takes a received text through its life on a fixture node: registered as an incoming transfer,
 * kept, read back, saved to disk, and dropped with its row. The fixture's receive() drives the
 * transfer list and the text store directly, with an empty connection, and returns the id that the
 * later calls use. An id without a kept text must give the same not_found error from reading and
 * from saving. Saving is checked on the real file system, inside the sandbox folder.
 */
#include "daemon/core/text/kept.h"
#include "daemon/core/ops/transfers.h"
#include "daemon/core/text/texts.h"

#include <filesystem>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "daemon/core/node/core.h"
#include "daemon/core/text/kept_texts.h"
#include "daemon/core/transfer/transfer_list.h"
#include "daemon/platform/fsx.h"
#include "tests/core/queue/queue_fixture.h"
#include "tests/core/node/edit_settings.h"

namespace marn::text {
namespace {

namespace fs = std::filesystem;
using queue::QueueFixture;
using test::id_of;

// A received text of device One, ended and kept, as the receive path leaves it.
class KeptTextTest : public QueueFixture {
protected:
  // Copies device_name into the record, so a test that wants another sender name must set it
  // before this call. The text is stored first and the transfer is finished after that; the tests
  // with two texts pass two different ids.
  std::string receive(std::string text, std::string id = std::string(32, '1')) {
    records::TransferInfo info;
    info.transfer_id = id;
    info.direction = records::Direction::receive;
    info.kind = records::TransferKind::text;
    info.device_id = id_of(1);
    info.device_name = device_name;
    auto registered = transfer::transfer_list(node()).register_incoming(info, quic::Connection{});
    EXPECT_TRUE(registered);
    texts(node()).keep_text(id, Kept{.text = std::move(text), .hint = "text", .auto_accepted = true});
    transfer::transfer_list(node()).finish_transfer_state(registered->ctl, {});
    return id;
  }
  void set_download_dir(std::optional<fs::path> folder) {
    test::edit_settings(node(), [&](store::Settings& s) { s.download_dir = std::move(folder); });
  }
  // One expected error for reading and saving alike, so a changed code or message has to be
  // changed in one place only.
  static const MarnError& not_kept() {
    static const MarnError error = MarnError::make(ErrorCode::not_found, "this text is not kept any more");
    return error;
  }

  std::string device_name = "Phone";
};

TEST_F(KeptTextTest, AKeptTextReadsBackUntilItsRowGoes) {
  const std::string id = receive("line one\nhttps://a.example/x).");
  auto content = texts(node()).read_text(id);
  ASSERT_TRUE(content) << content.error().message;
  EXPECT_EQ(content->text, "line one\nhttps://a.example/x).");
  EXPECT_EQ(content->lines, 2u);
  // 8 characters, the newline, 19 for the link and 2 for the closing marks make 30. The ")" and
  // "." belong to the text but are cut from the link.
  EXPECT_EQ(content->characters, 30u);
  EXPECT_EQ(content->urls, std::vector<std::string>{"https://a.example/x"});
  EXPECT_EQ(content->content, "text");
  EXPECT_EQ(content->sender_hint, "text");
  EXPECT_TRUE(content->auto_accepted);
  EXPECT_EQ(content->transfer.state, records::TransferState::completed);

  // An id that never had a row and one whose row was removed can't be told apart by the caller.
  EXPECT_EQ(texts(node()).read_text(std::string(32, '9')).error(), not_kept());
  ASSERT_TRUE(ops::remove_transfer(node(), id));
  EXPECT_EQ(texts(node()).read_text(id).error(), not_kept());
  EXPECT_FALSE(texts(node()).is_text_kept(id));
}

TEST_F(KeptTextTest, ClearingFinishedRowsDropsTheirTexts) {
  receive("a", std::string(32, 'a'));
  receive("b", std::string(32, 'b'));
  EXPECT_EQ(ops::clear_finished_transfers(node()), 2u);
  EXPECT_EQ(text::kept_texts(node()).size(), 0u);
}

TEST_F(KeptTextTest, SavingWritesThroughStagingAndNeverOverwrites) {
  const fs::path downloads = box() / "Downloads";
  set_download_dir(downloads);
  const std::string id = receive("hello");

  auto first = texts(node()).save_text(id, std::nullopt, std::nullopt);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->saved_as, "Text from Phone.txt");
  auto second = texts(node()).save_text(id, std::nullopt, std::nullopt);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->saved_as, "Text from Phone (2).txt");

  // The folder exists only since the first save, so it can be resolved only now. Saved paths come
  // back with links resolved; comparing them with the plain sandbox path would fail where the
  // sandbox itself lies behind a link.
  const fs::path real = fs::canonical(downloads);
  EXPECT_EQ(first->path, real / "Text from Phone.txt");
  EXPECT_EQ(test::Sandbox::read(first->path), "hello");
  EXPECT_EQ(test::Sandbox::read(second->path), "hello");
  // Only the two files: the staging folder went with the placing.
  EXPECT_EQ(std::distance(fs::directory_iterator(real), fs::directory_iterator()), 2);

  // The text stays kept after saving.
  EXPECT_TRUE(texts(node()).read_text(id));
}

TEST_F(KeptTextTest, SavingNamesAndFolders) {
  const fs::path downloads = box() / "Downloads";
  device_name = "../../etc/\x01passwd";
  const std::string id = receive("x");

  // With no folder argument and no download folder in the settings there is nothing to fall back
  // to.
  auto nowhere = texts(node()).save_text(id, std::nullopt, std::nullopt);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(),
            MarnError::make(ErrorCode::invalid_request, "no destination folder: give one or set a download folder"));

  // A hostile device name gives a name inside the folder, never a path out of it.
  const fs::path chosen = box() / "chosen";
  // Each slash and the control byte become one underscore and the dots stay, hence the two
  // underscores before "passwd".
  auto hostile = texts(node()).save_text(id, chosen, std::nullopt);
  ASSERT_TRUE(hostile) << hostile.error().message;
  EXPECT_EQ(hostile->saved_as, "Text from .._.._etc__passwd.txt");
  EXPECT_EQ(hostile->path.parent_path(), fs::canonical(chosen));

  // A given name is trimmed at both ends, and ":" and "?" become underscores; no second ".txt" is
  // added.
  auto named = texts(node()).save_text(id, chosen, std::string(" notes: today?.txt "));
  ASSERT_TRUE(named) << named.error().message;
  EXPECT_EQ(named->saved_as, "notes_ today_.txt");

  // Trimming leaves nothing of a name made of dots, so it is refused instead of being replaced by
  // the default name.
  auto refused = texts(node()).save_text(id, chosen, std::string("..."));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::unsafe_path);

  EXPECT_EQ(texts(node()).save_text(std::string(32, '9'), chosen, std::nullopt).error(), not_kept());

  // A stored folder that became a link is refused, not followed.
  fs::create_directories(box() / "elsewhere");
  // The link can be made only because no save so far has created the download folder. The empty
  // target checked below shows that nothing was written through it.
  fs::create_directory_symlink(box() / "elsewhere", downloads);
  set_download_dir(downloads);
  auto linked = texts(node()).save_text(id, std::nullopt, std::nullopt);
  EXPECT_FALSE(linked);
  EXPECT_TRUE(fs::is_empty(box() / "elsewhere"));
}

}  // namespace
}  // namespace marn::text
