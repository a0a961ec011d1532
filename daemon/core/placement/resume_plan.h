#pragma once
// Taking up the journal of an earlier attempt of an incoming transfer, and working out from
// it and the staged files where the transfer continues.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "daemon/common/ids.h"
#include "daemon/common/result.h"
#include "daemon/core/placement/journal.h"
#include "daemon/core/wire/manifest.h"

namespace marn::placement {

// What becomes of an earlier journal when its transfer id is offered again.
enum class TakeUp {
  fresh,            // no journal: a new transfer
  in_use,           // another paired device's journal holds the id: refuse the offer
  clear,            // a journal of a device no longer paired: discard it, then a new transfer
  answer_complete,  // the transfer was placed: answer the offer as complete
  finish_placing,   // placing was under way: finish it from the journal, then answer complete
  resume,           // continue from the journal
  discard,          // the journal no longer holds: discard it, then a new transfer
};

struct TakeUpFacts {
  bool from_peer = false;           // the journal's device is the offering device
  bool other_still_paired = false;  // its device, when another, is still paired
  bool peer_can_resume = false;
  bool same_offer = false;     // the offer hash is unchanged
  bool complete = false;       // a "complete" line
  bool placing = false;        // "placing" lines
  bool staging_holds = false;  // the stored folder still resolves to itself and the staging folder is real
  // The stored folder holds but its staging folder is gone: placing had moved every item.
  bool staging_gone = false;
};

// The decision for a journal (none: no journal). A journal is taken up only by the device
// that wrote it.
TakeUp decide_take_up(const std::optional<TakeUpFacts>& facts);

// The facts of a loaded journal for an offer; checks the stored receiving folder as it was
// resolved when the journal was written (never through a link that appeared since).
TakeUpFacts facts_of(const journal::Record& record, const DeviceId& peer, bool peer_can_resume,
                     std::string_view offer_hash, bool other_still_paired);

struct ResumePlan {
  std::optional<std::string> name;  // staging name of the partly received file that stays
  journal::Dones done;             // complete, verified files before the resume point
  std::uint32_t next = 0;           // first entry to receive (again)
  bool resuming = false;
};

// The chunk hashes of the first `size` bytes of a file in chunks of `chunk_size`.
using HashFile = std::function<Result<std::vector<wire::manifest::Root>>(const std::filesystem::path& file,
                                                                         std::uint64_t size, std::uint32_t chunk_size)>;

// Verifies the staged files against the journal in offer order up to the first that does not
// hold, prunes what lies beyond, and rewrites the journal with the records that still hold.
Result<std::pair<ResumePlan, journal::Journal>> plan_resume(const std::filesystem::path& data_dir,
                                                             const journal::Record& record,
                                                             std::span<const wire::Entry> entries,
                                                             const HashFile& hash_file);

}  // namespace marn::placement
