/*
 * Checks the outbox, the folder in the data directory where a text or copied clipboard files wait
 * for the queue job that sends them. Each accepted send makes one folder named after the job id,
 * and the job's paths point into it. A refused send must leave neither a folder nor a queue entry,
 * so the refusal tests look at both after each case. The last tests cover the other end:
 * collecting folders without a job, removing one by id, and reading a queued text back from its
 * file.
 */
#include "daemon/core/text/outbox.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "daemon/core/text/kept.h"
#include "daemon/core/text/text.h"
#include "daemon/core/text/texts.h"
#include "daemon/platform/fsx.h"
#include "tests/core/queue/queue_fixture.h"

namespace marn::text {
namespace {

namespace fs = std::filesystem;
using queue::QueueFixture;
using test::id_of;

class OutboxTest : public QueueFixture {
protected:
  fs::path outbox() const { return data_dir() / "outbox"; }
  // Job folders left in the outbox.
  std::size_t folders() const {
    // Before the first send there may be no outbox at all, which counts as zero; iterating over a
    // missing folder would throw. Every directory entry is counted, plain files included.
    std::error_code ec;
    if (!fs::exists(outbox(), ec)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(outbox()), fs::directory_iterator()));
  }
  // The mask drops the file type bits and keeps the permission bits with setuid, setgid and
  // sticky, so an unexpected special bit fails the comparison too. If stat fails, the zeroed
  // struct gives 0, which matches no expected mode.
  static unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
};

TEST_F(OutboxTest, RefusedTextsLeaveNoJobAndNoFolder) {
  struct Case {
    std::string name, text;
    std::vector<DeviceId> devices;
    MarnError error;
  };
  // Three cases share this error because cleaning and trimming come before the check for
  // emptiness: removed control characters and white space count as no text.
  const auto none = MarnError::make(ErrorCode::invalid_request, "there is no text to send");
  // The bytes E2 80 83 are U+2003, a space outside ASCII, which has to count as white space as
  // well. The size case is 262144 + 1 = 262145 bytes. The last two cases have a good text and fail
  // on their devices alone.
  const std::vector<Case> cases = {
      {"empty", "", {id_of(1)}, none},
      {"control characters only", "\x01\x07\x7f", {id_of(1)}, none},
      {"white space only", " \n\t\xE2\x80\x83", {id_of(1)}, none},
      {"one byte too many",
       std::string(kMaxTextBytes + 1, 'a'),
       {id_of(1)},
       MarnError::make(ErrorCode::too_large, "the text has 262145 bytes; a text can have 262144 at most")},
      {"refused by the queue", "hello", {}, MarnError::make(ErrorCode::invalid_request, "no device to send to")},
      {"unknown device",
       "hello",
       {id_of(9)},
       MarnError::make(ErrorCode::not_found, "this device is not in the trusted list")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // send_text is asynchronous; run() drives it to its end, so the folder and the queue can be
    // checked right after it.
    auto sent = run(texts(node()).send_text(c.devices, c.text, std::nullopt, std::nullopt));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), c.error);
    EXPECT_EQ(folders(), 0u);
    EXPECT_TRUE(queue::queue(node()).listing().empty());
  }
}

TEST_F(OutboxTest, QueuesTheCleanedTextWithItsHint) {
  struct Case {
    std::string name, text;
    std::optional<std::string> hint;
    std::string expected_hint;
  };
  // A given "link" or "text" wins even where the content says otherwise, as with "just words" and
  // the hint "link". Without a hint, or with an unknown one such as "url", the content decides: a
  // single link with nothing but white space around it is "link", anything else is "text".
  const std::vector<Case> cases = {
      {"one link with space around", "  https://a.example/x \n", std::nullopt, "link"},
      {"two links", "https://a.example https://b.example", std::nullopt, "text"},
      {"a link and words", "see https://a.example", std::nullopt, "text"},
      {"given link stays", "just words", std::string("link"), "link"},
      {"given text stays", "https://a.example", std::string("text"), "text"},
      {"another hint is ignored", "https://a.example", std::string("url"), "link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sent = run(texts(node()).send_text({id_of(1)}, c.text, c.hint, std::nullopt));
    ASSERT_TRUE(sent) << sent.error().message;
    std::shared_ptr<queue::Job> job = queue::queue(node()).find(sent->transfer_ids.front());
    ASSERT_TRUE(job);
    // Comparing the whole struct also fails when a field not named here differs from its default.
    EXPECT_EQ(job->meta, (queue::JobMeta{.kind = records::TransferKind::text,
                                         .origin = std::nullopt,
                                         .text_hint = c.expected_hint,
                                         .outbox = true}));
  }
}

TEST_F(OutboxTest, TheTextFileHoldsExactlyTheCleanedBytes) {
  // Control characters are removed before the limit is applied: this one fits exactly.
  const std::string text = std::string(kMaxTextBytes, 'a') + "\x01\x02";
  // Two devices give two transfer ids but one job id, so both transfers share one folder and one
  // file.
  auto sent = run(texts(node()).send_text({id_of(1), id_of(2)}, text, std::nullopt, records::Origin::clipboard));
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(sent->transfer_ids.size(), 2u);
  const fs::path folder = outbox() / sent->job_id;
  const fs::path file = folder / "text.txt";
  auto bytes = fsx::read_file(file, text::kMaxClipboardBytes);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, std::string(kMaxTextBytes, 'a'));
  // Only the owner may enter the folder or read the file, since a text can be private. The modes
  // are compared exactly, so extra rights for group or others fail the test.
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);

  std::shared_ptr<queue::Job> job = queue::queue(node()).find(sent->transfer_ids.front());
  ASSERT_TRUE(job);
  EXPECT_EQ(job->paths, std::vector<std::string>{file.native()});
  EXPECT_EQ(job->meta.origin, records::Origin::clipboard);
}

// Two files of the same name can't lie in one folder. Each gets a subfolder named by its position
// in the list, 0 and 1, so both keep "same.txt" as their name without one overwriting the other.
TEST_F(OutboxTest, ClipboardFilesAreCopiedIntoNumberedFolders) {
  box().write("a/same.txt", "first");
  box().write("b/same.txt", "second");
  auto sent = run(
      texts(node()).enqueue_clipboard({id_of(1)}, {(box() / "a/same.txt").native(), (box() / "b/same.txt").native()}));
  ASSERT_TRUE(sent) << sent.error().message;
  const fs::path folder = outbox() / sent->job_id;
  EXPECT_EQ(test::Sandbox::read(folder / "0" / "same.txt"), "first");
  EXPECT_EQ(test::Sandbox::read(folder / "1" / "same.txt"), "second");
  EXPECT_EQ(mode_of(folder / "1"), 0700u);
  // The source must still be there: clipboard files are copied, not moved.
  EXPECT_EQ(test::Sandbox::read(box() / "a/same.txt"), "first");

  std::shared_ptr<queue::Job> job = queue::queue(node()).find(sent->transfer_ids.front());
  ASSERT_TRUE(job);
  EXPECT_EQ(job->paths,
            (std::vector<std::string>{(folder / "0" / "same.txt").native(), (folder / "1" / "same.txt").native()}));
  EXPECT_EQ(job->meta, (queue::JobMeta{.kind = records::TransferKind::files,
                                       .origin = records::Origin::clipboard,
                                       .text_hint = std::nullopt,
                                       .outbox = true}));
}

TEST_F(OutboxTest, RefusedClipboardContentLeavesNoFolder) {
  box().write("small", "x");
  box().write("big1", "");
  box().write("big2", "");
  // Each file alone is below the limit of 67108864 bytes, but together they have 70000000. The
  // case therefore passes only if the sizes are added up.
  fs::resize_file(box() / "big1", 40'000'000);  // sparse: no disk space is used
  fs::resize_file(box() / "big2", 30'000'000);
  fs::create_directories(box() / "folder");
  // The link leads to a good regular file, so it can be refused only for being a link. A check
  // that follows links would let it through.
  fs::create_symlink(box() / "small", box() / "link");
  const std::string missing = (box() / "missing").native();

  struct Case {
    std::string name;
    std::vector<std::string> paths;
    ErrorCode code;
    std::string message;
  };
  // The relative case lists a good path first: one bad path refuses the whole request, and nothing
  // of the good one may stay behind.
  const std::vector<Case> cases = {
      {"nothing", {}, ErrorCode::invalid_request, "nothing to send"},
      {"relative", {(box() / "small").native(), "small"}, ErrorCode::invalid_request, "not an absolute path: small"},
      {"missing", {missing}, ErrorCode::not_found, missing + ": "},
      {"folder",
       {(box() / "folder").native()},
       ErrorCode::invalid_request,
       "clipboard content is sent as files, not folders or links"},
      {"link",
       {(box() / "link").native()},
       ErrorCode::invalid_request,
       "clipboard content is sent as files, not folders or links"},
      {"together too large",
       {(box() / "big1").native(), (box() / "big2").native()},
       ErrorCode::too_large,
       "clipboard content of more than 67108864 bytes is not copied; send it as a file"},
      {"no device", {(box() / "small").native()}, ErrorCode::invalid_request, "no device to send to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty device list is chosen by the name of the case, so renaming "no device" in the
    // table would silently give that case a device and break it.
    const std::vector<DeviceId> devices = c.name == "no device" ? std::vector<DeviceId>{} : std::vector{id_of(1)};
    auto sent = run(texts(node()).enqueue_clipboard(devices, c.paths));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().code, c.code);
    // Only the start is compared, because the message for the missing file goes on after the colon
    // with details that aren't fixed here.
    EXPECT_TRUE(sent.error().message.starts_with(c.message)) << sent.error().message;
    EXPECT_EQ(folders(), 0u);
    EXPECT_TRUE(queue::queue(node()).listing().empty());
  }
}

TEST_F(OutboxTest, CollectionRemovesOnlyWhatNoLoadedJobOwns) {
  const std::string kept_id(32, 'a');
  const std::string stray_id(32, 'b');
  box().write("data/outbox/" + kept_id + "/text.txt", "kept");
  box().write("data/outbox/" + stray_id + "/text.txt", "stray");
  box().write("data/outbox/not-a-job", "x");
  // A name that is not valid UTF-8. Collection has to get past such an entry and remove it rather
  // than stop at it.
  box().write("data/outbox/\xFF\xFE", "x");

  // The stored queue could not be read: nothing is taken for orphaned.
  collect_outbox(data_dir(), std::nullopt);
  // Two job folders and two plain files make four entries.
  EXPECT_EQ(folders(), 4u);

  // A list, even an empty one, says which jobs are loaded, and everything else goes. That differs
  // from nullopt above, which means the jobs are unknown and must not be passed on as an empty
  // list.
  collect_outbox(data_dir(), std::vector<std::string>{kept_id});
  EXPECT_EQ(folders(), 1u);
  EXPECT_TRUE(fs::exists(outbox() / kept_id / "text.txt"));

  fs::remove_all(outbox());
  collect_outbox(data_dir(), std::vector<std::string>{});  // no outbox: nothing happens
}

// A job id is 32 lower-case hex characters. Since the id becomes part of a path that is deleted,
// any other form has to be ignored before the path is built.
TEST_F(OutboxTest, RemovingIgnoresIdsOfTheWrongForm) {
  box().write("data/outbox/" + std::string(32, 'c') + "/text.txt", "x");
  box().write("data/precious/text.txt", "x");
  // Joined to the outbox without a check, this would name data/precious, next to the outbox.
  remove_outbox(data_dir(), "../precious");
  // Right length but upper case; on a file system that ignores case it would hit the existing
  // folder.
  remove_outbox(data_dir(), std::string(32, 'C'));
  EXPECT_TRUE(fs::exists(data_dir() / "precious/text.txt"));
  EXPECT_EQ(folders(), 1u);
  remove_outbox(data_dir(), std::string(32, 'c'));
  EXPECT_EQ(folders(), 0u);
}

TEST_F(OutboxTest, AQueuedTextReadsBackWhileItsJobAndFileExist) {
  auto sent = run(texts(node()).send_text({id_of(1)}, "https://a.example", std::nullopt, std::nullopt));
  ASSERT_TRUE(sent);
  // No text was received here: the content comes from the job's file in the outbox, found through
  // the transfer id.
  auto content = texts(node()).read_text(sent->transfer_ids.front());
  ASSERT_TRUE(content) << content.error().message;
  EXPECT_EQ(content->text, "https://a.example");
  EXPECT_EQ(content->content, "link");
  EXPECT_EQ(content->sender_hint, "link");
  EXPECT_FALSE(content->auto_accepted);
  EXPECT_EQ(content->transfer.transfer_id, sent->transfer_ids.front());

  // The job is still queued and only its file is gone. The reader gets the ordinary not_found
  // error, not a file system message.
  fs::remove(outbox() / sent->job_id / "text.txt");
  auto gone = texts(node()).read_text(sent->transfer_ids.front());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), MarnError::make(ErrorCode::not_found, "this text is not kept any more"));
}

}  // namespace
}  // namespace marn::text
