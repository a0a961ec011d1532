/*
 * Sends texts and clipboard files through the queue by first keeping a copy in an outbox folder
 * named after the job. Both send functions check their input, draw a job id, write the content on
 * the blocking pool and pass the outcome, good or bad, to enqueue_owned. That queues the job under
 * the same id, or has the folder removed when writing or queueing failed. The id has to come
 * first, because the folder and the job share it and a queued text is found again through it.
 */
#include "daemon/core/text/outbox.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>

#include "daemon/async/blocking.h"
#include "daemon/base/system_error.h"
#include "daemon/base/utf8.h"
#include "daemon/core/node/core.h"
#include "daemon/core/queue/queue.h"
#include "daemon/core/queue/store.h"
#include "daemon/core/text/text.h"
#include "daemon/core/text/texts.h"
#include "daemon/platform/fsx.h"

namespace marn::text {
namespace {

Result<std::string> new_job_id() {
  std::string id = ids::hex(random_bytes<16>());
  // The id names both a folder and a job, so it has to meet the queue's own rule before anything
  // is written under it.
  if (!queue::is_valid_id(id)) return MarnError::make(ErrorCode::internal, "job id");
  return id;
}

Result<void> make_outbox_dir(const std::filesystem::path& folder) {
  if (auto made = fsx::create_private_dir(folder); !made) return MarnError::io("creating the outbox", made.error());
  return {};
}

// Copies the clipboard's files into numbered folders of the job folder.
Result<std::vector<std::string>> copy_clipboard(const std::filesystem::path& folder,
                                                const std::vector<std::string>& paths) {
  std::vector<std::string> copies;
  std::uint64_t total = 0;
  for (std::size_t n = 0; n < paths.size(); ++n) {
    const std::string& path = paths[n];
    if (path.empty() || path.front() != '/') return MarnError::invalid_request("not an absolute path: " + path);
    // lstat does not follow a link, so a link fails the test for a regular file below, even one
    // that points to a regular file.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      return MarnError::make(ErrorCode::not_found,
                             path + ": " + system_error_text(std::error_code(errno, std::generic_category())));
    }
    if (!S_ISREG(st.st_mode)) return MarnError::invalid_request("clipboard content is sent as files, not folders or links");
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // `total` never exceeds the limit, so the subtraction cannot wrap, as adding a huge size to it
    // could. With a limit of 100 and 70 already counted, 30 more pass and 31 are refused.
    if (size > kMaxClipboardBytes - total) {
      return MarnError::make(ErrorCode::too_large, "clipboard content of more than " +
                                                       std::to_string(kMaxClipboardBytes) +
                                                       " bytes is not copied; send it as a file");
    }
    total += size;
    const std::filesystem::path source(path);
    // The last component becomes the copy's name, so it has to be a real one.
    if (!source.has_filename() || source.filename() == "." || source.filename() == "..") {
      return MarnError::invalid_request("a file name");
    }
    // A folder for each position keeps equal names apart: "/a/x.png" and "/b/x.png" become
    // "0/x.png" and "1/x.png", and each keeps its own name.
    const std::filesystem::path place = folder / std::to_string(n);
    if (auto made = make_outbox_dir(place); !made) return std::move(made).error();
    const std::filesystem::path copy = place / source.filename();
    std::error_code ec;
    std::filesystem::copy_file(source, copy, ec);
    // Copies made before the failure stay here; enqueue_owned has the whole job folder removed.
    if (ec) return MarnError::io("copying clipboard content", ec);
    // The job is given the copies and not the sources, so a source may change or go once this is
    // done.
    copies.push_back(copy.native());
  }
  return copies;
}

// Gives a list of one path, the same form as copy_clipboard, so enqueue_owned can take either
// result.
Result<std::vector<std::string>> write_text(const std::filesystem::path& folder, const std::string& text) {
  if (auto made = make_outbox_dir(folder); !made) return std::move(made).error();
  const std::filesystem::path file = folder / kTextFileName;
  if (auto written = fsx::write_atomic(file, text, /*private_file=*/true); !written) {
    return MarnError::io("keeping what is to be sent", written.error());
  }
  return std::vector<std::string>{file.native()};
}

}  // namespace

boost::asio::awaitable<Result<queue::Enqueued>> Texts::enqueue_owned(std::vector<DeviceId> devices,
                                                                     Result<std::vector<std::string>> written,
                                                                     queue::JobMeta meta, std::string job_id) {
  // Copied out of the object, so the removal that runs on the pool uses nothing of `this`.
  const std::filesystem::path data_dir = data_dir_;
  // The job's name and the removal are named before they are awaited: a temporary with a
  // destructor made inside a co_await expression is destroyed twice by GCC 12.
  if (written) {
    // A copy, because the queue takes the name over and `job_id` is still needed if the folder has
    // to be removed.
    std::optional<std::string> name = job_id;
    auto queued = co_await queue_.enqueue_job_async(std::move(devices), std::move(*written), std::nullopt,
                                                    std::move(meta), std::move(name));
    if (queued) co_return queued;
    // A refusal by the queue takes the place of the written paths, so both kinds of failure share
    // the removal below and the caller gets the first error.
    written = std::move(queued).error();
  }
  auto remove = [data_dir, job_id] { remove_outbox(data_dir, job_id); };
  // Awaited before the error is returned, so the removal has run by the time the caller can try
  // again.
  co_await async::run_blocking(runtime_.blocking, std::move(remove));
  co_return std::move(written).error();
}

boost::asio::awaitable<Result<queue::Enqueued>> Texts::send_text(std::vector<DeviceId> devices, std::string text,
                                                                 std::optional<std::string> hint,
                                                                 std::optional<records::Origin> origin) {
  Cleaned cleaned = clean(text);
  // Trimmed only for this test: a text of nothing but white space is refused, while other texts
  // keep their white space. This test and the size limit both look at the cleaned text, not at
  // what was passed in.
  if (trim_unicode_space(cleaned.text).empty()) co_return MarnError::invalid_request("there is no text to send");
  if (cleaned.text.size() > kMaxTextBytes) {
    co_return MarnError::make(ErrorCode::too_large, "the text has " + std::to_string(cleaned.text.size()) +
                                                        " bytes; a text can have " + std::to_string(kMaxTextBytes) +
                                                        " at most");
  }
  // A hint from the caller goes first; when none is left after sanitizing, the text itself is
  // classified. This has to happen before the text is moved into the closure below.
  std::optional<std::string> text_hint = sanitize_hint(hint);
  if (!text_hint) text_hint = content_of(cleaned.text, find_urls(cleaned.text));

  auto job_id = new_job_id();
  if (!job_id) co_return std::move(job_id).error();
  // Owns its folder path and text, as it runs on a thread of the pool and not on the event loop.
  auto write = [folder = outbox_folder(data_dir_, *job_id), text = std::move(cleaned.text)] {
    return write_text(folder, text);
  };
  auto written = co_await async::run_blocking(runtime_.blocking, std::move(write));
  queue::JobMeta meta{.kind = records::TransferKind::text, .origin = origin, .text_hint = text_hint, .outbox = true};
  co_return co_await enqueue_owned(std::move(devices), std::move(written), std::move(meta), *job_id);
}

boost::asio::awaitable<Result<queue::Enqueued>> Texts::enqueue_clipboard(std::vector<DeviceId> devices,
                                                                         std::vector<std::string> paths) {
  // Refused before an id is drawn, so no job without files and no empty folder comes about.
  if (paths.empty()) co_return MarnError::invalid_request("nothing to send");
  auto job_id = new_job_id();
  if (!job_id) co_return std::move(job_id).error();
  auto copy = [folder = outbox_folder(data_dir_, *job_id), paths = std::move(paths)] {
    return copy_clipboard(folder, paths);
  };
  auto copies = co_await async::run_blocking(runtime_.blocking, std::move(copy));
  // The origin is fixed to the clipboard here, whereas send_text passes on the one its caller
  // gave.
  queue::JobMeta meta{
      .kind = records::TransferKind::files, .origin = records::Origin::clipboard, .text_hint = {}, .outbox = true};
  co_return co_await enqueue_owned(std::move(devices), std::move(copies), std::move(meta), *job_id);
}

}  // namespace marn::text
