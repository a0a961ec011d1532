#pragma once
// The rules both sides of a transfer apply to its messages. Each broken rule is the error
// that fails the transfer on the side that finds it; what follows is the transfer code's.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "daemon/common/result.h"
#include "daemon/core/wire/manifest.h"
#include "daemon/core/wire/message.h"

namespace marn::wire {

// The receiver reserves room for at most this many entries, whatever an offer announces.
inline constexpr std::size_t kOfferReserveEntries = 4096;

// 32 lower-case hexadecimal digits.
bool is_transfer_id(std::string_view text);
std::optional<std::array<std::uint8_t, 16>> parse_transfer_id(std::string_view text);

// Receiving side: the first message of a transfer; checks its id and entry count.
Result<Msg::Offer> expect_offer(const Msg& first);

// What a batch of entries holds in memory once collected: each entry and the heap block of its
// path as the allocator sizes it, so that a bound on it bounds the memory the offer takes.
std::uint64_t held_bytes(std::span<const Entry> entries);
// The most that one incoming offer's entries may hold, as `held_bytes` counts them. Reading,
// checking and answering such an offer adds some 8 MiB of decoding and list room, so that one
// peer's offer stays within 64 MB; 100,000 entries of paths up to 420 bytes still fit.
inline constexpr std::uint64_t kMaxOfferHeldBytes = std::uint64_t{48} << 20;

// Receiving side: collects an offer's manifest from the messages that follow it.
class OfferCollector {
public:
  explicit OfferCollector(const Msg::Offer& offer);

  // Feeds the next message. True once "offer_end" arrived and the manifest passed its checks
  // (entry count, the manifest check without portable mode, the total size).
  Result<bool> feed(Msg msg);

  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry> take_entries() { return std::move(entries_); }
  std::uint64_t total_bytes() const { return total_bytes_; }

private:
  std::uint32_t announced_;
  std::uint64_t total_bytes_;
  std::vector<Entry> entries_;
};

// Receiving side: the root of "transfer_end", as 32 bytes.
Result<manifest::Root> read_transfer_root(const Msg::TransferEnd& end);

// Sending side: the answer to the offer. Gives the position of the first entry to send:
// the number of entries when the receiver already holds everything.
Result<std::size_t> judge_offer_answer(const Msg& answer, bool resume_negotiated, std::span<const Entry> manifest);

// Sending side: the answer to a file's header and chunk list; gives the first chunk to send.
Result<std::uint32_t> judge_resume_at(const Msg& answer, std::uint32_t file_index, std::uint32_t chunk_count);

// Sending side: the answer to "transfer_end".
Result<void> judge_transfer_result(const Msg& answer);

}  // namespace marn::wire
