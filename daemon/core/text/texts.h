#pragma once
// The text concern's object: the node's kept texts, reading a text back (a kept received one,
// or a queued one from its outbox file), saving it as a file, and queuing texts and clipboard
// copies through the outbox, with what they touch given by its constructor.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/common/ids.h"
#include "daemon/common/result.h"
#include "daemon/core/queue/jobs.h"
#include "daemon/core/records/text_content.h"
#include "daemon/core/records/transfer.h"
#include "daemon/core/text/kept.h"
#include "daemon/core/text/kept_texts.h"

namespace marn::node {
class CurrentSettings;
class Node;
struct Runtime;
}  // namespace marn::node

namespace marn::history {
class History;
}  // namespace marn::history

namespace marn::queue {
class Queue;
}  // namespace marn::queue

namespace marn::transfer {
class TransferList;
}  // namespace marn::transfer

namespace marn::trust {
class Trust;
}  // namespace marn::trust

namespace marn::text {

class Texts {
public:
  // `data_dir`: the outbox; `settings`: the download folder; `runtime`: the blocking pool that
  // writes the outbox; `transfers`: the rows a kept text follows and reads; `trust`: a device's
  // own receiving folder; `history`: where a saved text is noted; `queue`: queued texts and
  // the jobs that send them. Everything referenced lives in the node's state block beside the
  // texts; its coroutines are awaited by callers that keep the block alive, and pool work owns
  // what it writes.
  Texts(const std::filesystem::path& data_dir, const node::CurrentSettings& settings, const node::Runtime& runtime,
        transfer::TransferList& transfers, trust::Trust& trust, history::History& history, queue::Queue& queue);
  Texts(const Texts&) = delete;
  Texts& operator=(const Texts&) = delete;

  KeptTexts& kept() { return kept_; }

  // Drops the kept texts whose transfer row is gone.
  void follow_rows();
  // A received text kept for its transfer row; an id kept already keeps its place.
  void keep_text(const std::string& transfer_id, Kept kept);
  bool is_text_kept(const std::string& transfer_id) const;
  // The received text of the transfer as its event shows it, while it is kept.
  std::optional<records::TextContent> kept_content(const records::TransferInfo& transfer) const;
  // not_found "this text is not kept any more" for anything that is not a readable text.
  Result<records::TextContent> read_text(std::string_view transfer_id) const;
  // The kept text of a transfer, for the history's excerpts.
  std::optional<records::TextContent> kept_text(const std::string& transfer_id) const;
  // Blocking: for the blocking pool or a request thread.
  Result<SavedText> save_text(std::string_view transfer_id, std::optional<std::filesystem::path> destination,
                              std::optional<std::string> name);

  // The cleaned text, written into a new job folder and queued as a text job. Every failure
  // leaves no job and no job folder behind. The files are written on the blocking pool.
  boost::asio::awaitable<Result<queue::Enqueued>> send_text(std::vector<DeviceId> devices, std::string text,
                                                            std::optional<std::string> hint,
                                                            std::optional<records::Origin> origin);
  // Copies of the clipboard's files, one numbered folder each, queued as a clipboard job.
  boost::asio::awaitable<Result<queue::Enqueued>> enqueue_clipboard(std::vector<DeviceId> devices,
                                                                    std::vector<std::string> paths);

private:
  // The queue owns the folder from here; a refused job leaves nothing behind. `written` is the
  // files written into the job folder, on the blocking pool.
  boost::asio::awaitable<Result<queue::Enqueued>> enqueue_owned(std::vector<DeviceId> devices,
                                                                Result<std::vector<std::string>> written,
                                                                queue::JobMeta meta, std::string job_id);
  // The receiving folder stored for the transfer's device, else the download folder.
  std::optional<std::filesystem::path> stored_folder(const DeviceId& device) const;

  KeptTexts kept_;
  const std::filesystem::path& data_dir_;
  const node::CurrentSettings& settings_;
  const node::Runtime& runtime_;
  transfer::TransferList& transfers_;
  trust::Trust& trust_;
  history::History& history_;
  queue::Queue& queue_;
};

// The node's, built with it by the composition root (daemon/core/ops/compose.h), for callers
// that still hold the node.
Texts& texts(const node::Node& node);

}  // namespace marn::text
