/*
 * Reads back the text of a transfer and saves it as a file. The transfer list, or else the queue,
 * gives the row that tells the direction: a received text comes from the store of kept texts, a
 * sent one from its job's outbox folder for as long as the queue holds the job. Saving reads the
 * text the same way, settles on a folder, writes the file into a staging folder there and has the
 * placement code move it into place before the history is told. The store follows the transfer
 * list, so a text goes when its row does.
 */
#include "daemon/core/text/kept.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "daemon/base/path_components.h"
#include "daemon/base/utf8.h"
#include "daemon/core/history/history.h"
#include "daemon/core/node/current_settings.h"
#include "daemon/core/placement/destination.h"
#include "daemon/core/placement/placing.h"
#include "daemon/core/queue/queue.h"
#include "daemon/core/queue/store.h"
#include "daemon/core/text/outbox.h"
#include "daemon/core/text/text.h"
#include "daemon/core/text/texts.h"
#include "daemon/core/transfer/transfer_list.h"
#include "daemon/core/trust/trust.h"
#include "daemon/platform/fsx.h"

namespace marn::text {
namespace {

constexpr std::string_view kNamePrefix = "Text from ";
constexpr std::string_view kNameSuffix = ".txt";
// Stands in when no safe file name can be made from the device's name.
constexpr std::string_view kUnnamedDevice = "another device";

// One answer for an unknown id, a transfer of files, a text already dropped and an outbox file
// that cannot be read.
MarnError not_kept() { return MarnError::make(ErrorCode::not_found, "this text is not kept any more"); }

// Creates the file (never over an existing one), writes it whole and forces it to disk.
Result<void> write_new_file(const std::filesystem::path& file, std::string_view bytes) {
  auto failed = [](int err) { return MarnError::io_errno("writing the text file", err); };
  // The process's umask narrows this mode, as for other files the user creates.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return failed(errno);
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from `done` until all are taken; an
  // interrupted call is simply repeated.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before close, which may set errno itself.
      const int err = errno;
      ::close(fd);
      return failed(err);
    }
    done += static_cast<std::size_t>(n);
  }
  int synced = 0;
  do {
    synced = ::fsync(fd);
  } while (synced != 0 && errno == EINTR);
  // Taken before close can change errno. The descriptor is closed whether or not the sync worked,
  // and a sync error is reported ahead of a close error.
  const int sync_err = synced != 0 ? errno : 0;
  // An interrupted close is not an error here and is not repeated: Linux has released the
  // descriptor by then, and its number may already belong to another file.
  if (::close(fd) != 0 && sync_err == 0 && errno != EINTR) return failed(errno);
  if (sync_err != 0) return failed(sync_err);
  return {};
}

}  // namespace

Texts::Texts(const std::filesystem::path& data_dir, const node::CurrentSettings& settings, const node::Runtime& runtime,
             transfer::TransferList& transfers, trust::Trust& trust, history::History& history, queue::Queue& queue)
    : data_dir_(data_dir),
      settings_(settings),
      runtime_(runtime),
      transfers_(transfers),
      trust_(trust),
      history_(history),
      queue_(queue) {}

// The device's own folder goes before the general download folder; nothing when neither is set.
std::optional<std::filesystem::path> Texts::stored_folder(const DeviceId& device) const {
  if (auto folder = trust_.receive_dir_of(device)) return folder;
  return settings_.snapshot().download_dir;
}

// Has to run after rows leave the transfer list, since inserting a text does not look at the list.
void Texts::follow_rows() {
  std::vector<std::string> ids;
  for (const records::TransferInfo& info : transfers_.snapshot()) ids.push_back(info.transfer_id);
  kept_.retain(ids);
}

records::TextContent text_content(const records::TransferInfo& transfer, const Kept& kept) {
  records::TextContent out;
  out.transfer = transfer;
  out.text = kept.text;
  // Found before content_of is called, which takes the addresses as well as the text.
  out.urls = find_urls(kept.text);
  out.characters = character_count(kept.text);
  out.lines = line_count(kept.text);
  out.content = content_of(kept.text, out.urls);
  out.sender_hint = kept.hint;
  out.auto_accepted = kept.auto_accepted;
  return out;
}

void Texts::keep_text(const std::string& transfer_id, Kept kept) { kept_.insert(transfer_id, std::move(kept)); }

bool Texts::is_text_kept(const std::string& transfer_id) const { return kept_.contains(transfer_id); }

// The caller brings the row, so neither the list nor the queue is searched, and only the store of
// received texts is asked.
std::optional<records::TextContent> Texts::kept_content(const records::TransferInfo& transfer) const {
  const std::optional<Kept> kept = kept_.find(transfer.transfer_id);
  if (!kept) return std::nullopt;
  return text_content(transfer, *kept);
}

Result<records::TextContent> Texts::read_text(std::string_view transfer_id) const {
  std::optional<records::TransferInfo> row;
  for (records::TransferInfo& info : transfers_.snapshot()) {
    if (info.transfer_id == transfer_id) row = std::move(info);
  }
  // A queued destination stands for its transfer while the list does not hold it.
  auto queued = queue_.find_queued(transfer_id);
  if (!row && queued) row = queued->second->snapshot();
  if (!row || row->kind != records::TransferKind::text) return not_kept();

  if (row->direction == records::Direction::receive) {
    const std::optional<Kept> kept = kept_.find(row->transfer_id);
    if (!kept) return not_kept();
    return text_content(*row, *kept);
  }
  // A text that was sent is read from its job's folder, so it is gone once the queue no longer
  // holds the job. The id becomes part of a path below, hence the check first.
  if (!queued || !queue::is_valid_id(queued->first->job_id)) return not_kept();
  const queue::Job& job = *queued->first;
  auto bytes = fsx::read_file(outbox_folder(data_dir_, job.job_id) / kTextFileName, kMaxClipboardBytes);
  if (!bytes || !utf8::is_valid(*bytes)) return not_kept();
  return text_content(*row, Kept{.text = std::move(*bytes), .hint = job.meta.text_hint, .auto_accepted = false});
}

// Drops the reason of a failure, for callers that only need to know whether there is a text.
std::optional<records::TextContent> Texts::kept_text(const std::string& transfer_id) const {
  auto content = read_text(transfer_id);
  if (!content) return std::nullopt;
  return std::move(*content);
}

std::string default_text_name(std::string_view device_name) {
  // The fixed parts take 10 and 4 bytes, so the device's name gets 14 bytes less than the longest
  // file name and the ending is not what gets cut.
  const std::size_t budget = kMaxFileNameBytes - kNamePrefix.size() - kNameSuffix.size();
  auto device = safe_file_name(device_name);
  const std::string_view part = device ? utf8::cut_to(*device, budget) : kUnnamedDevice;
  return std::string(kNamePrefix) + std::string(part) + std::string(kNameSuffix);
}

Result<SavedText> Texts::save_text(std::string_view transfer_id, std::optional<std::filesystem::path> destination,
                                   std::optional<std::string> name) {
  auto content = read_text(transfer_id);
  if (!content) return std::move(content).error();
  const records::TransferInfo& transfer = content->transfer;

  // Looked up even when a destination is given, because a given folder that equals the stored one
  // is resolved as the stored one.
  const std::optional<std::filesystem::path> stored = stored_folder(transfer.device_id);
  std::filesystem::path folder;
  bool is_stored = false;
  if (!destination) {
    if (!stored) {
      return MarnError::make(ErrorCode::invalid_request, "no destination folder: give one or set a download folder");
    }
    folder = *stored;
    is_stored = true;
  } else {
    folder = std::move(*destination);
    is_stored = stored && (folder == *stored || pathc::equal(folder, *stored));
  }

  // A given name passes the same rule as the default one, and a name that is refused ends here,
  // before a folder is resolved or staging is made.
  auto file_name = safe_file_name(name ? *name : default_text_name(transfer.device_name));
  if (!file_name) return std::move(file_name).error();

  auto resolved = is_stored ? placement::destination::resolve_stored(folder) : placement::destination::resolve(folder);
  if (!resolved) return std::move(resolved).error();
  folder = std::move(*resolved);

  // Drawn anew for each save, so two saves into one folder do not share a staging folder.
  const std::string staging_id = ids::hex(random_bytes<16>());
  auto staging = placement::destination::create_staging(folder, staging_id);
  if (!staging) return std::move(staging).error();
  // Run on the spot, so that each failure inside arrives at the single check below, which removes
  // the staging folder.
  auto placed = [&]() -> Result<placement::Finalized> {
    if (auto written = write_new_file(staging->folder / *file_name, content->text); !written) {
      return std::move(written).error();
    }
    // Comes between writing and placing, so a folder found to have changed meanwhile stops the
    // save before the file is moved.
    if (auto same = placement::destination::verify_unchanged(folder, staging->folder, staging->identity); !same) {
      return std::move(same).error();
    }
    // The file was forced as it was written.
    return placement::finalize_with(folder, staging_id, store::CollisionRule::rename, nullptr, {}, staging->identity,
                                   placement::StagedData::forced);
  }();
  if (!placed) {
    placement::remove_staging(staging->folder, staging->receiving.get());
    return std::move(placed).error();
  }
  // front() on an empty list would be undefined, so success without a saved name becomes an error.
  if (placed->saved.empty()) return MarnError::make(ErrorCode::internal, "the text file was not saved");
  const std::string saved = placed->saved.front();
  // Told only once the file is in place, and with the name it really got, which the rename rule
  // may have made different from `file_name`.
  history_.text_saved(transfer.transfer_id, folder, saved);
  return SavedText{.path = folder / saved, .saved_as = saved};
}

}  // namespace marn::text
