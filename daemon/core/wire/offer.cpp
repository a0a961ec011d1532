/*
 * Applies the message rules of a transfer on both sides. A receiver passes the first message to
 * expect_offer, feeds the following ones to an OfferCollector until it reports true, and at the
 * end decodes the sender's root. A sender passes each reply to the matching judge function, which
 * gives the position to continue from or the error that ends the transfer.
 */
#include "daemon/core/wire/offer.h"

#include <algorithm>
#include <iterator>

#include "daemon/common/ids.h"

namespace marn::wire {
namespace {

// Upper-case digits are refused, so an id has just one spelling.
bool is_lower_hex(std::string_view text, std::size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Correct only for digits that is_lower_hex accepts: 'b' gives 98 - 97 + 10 = 11.
int hex_value(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

MarnError peer_error(const Msg::Error& error) { return MarnError::make(error.code, error.message); }

}  // namespace

bool is_transfer_id(std::string_view text) { return is_lower_hex(text, 32); }

std::optional<std::array<std::uint8_t, 16>> parse_transfer_id(std::string_view text) {
  if (!is_transfer_id(text)) return std::nullopt;
  std::array<std::uint8_t, 16> out;
  // Two digits make one byte, the high half first: "1f" becomes 1 << 4 | 15 = 31.
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>(hex_value(text[2 * i]) << 4 | hex_value(text[2 * i + 1]));
  return out;
}

Result<Msg::Offer> expect_offer(const Msg& first) {
  const auto* offer = first.get<Msg::Offer>();
  if (!offer) return MarnError::protocol("expected an offer");
  if (!is_transfer_id(offer->transfer_id)) return MarnError::protocol("malformed transfer id");
  if (offer->entry_count < 1 || offer->entry_count > manifest::kMaxEntries)
    return MarnError::protocol("entry count out of range");
  return *offer;
}

namespace {

// What the allocator takes for a request of `n` bytes: a header word, rounded up to 16 bytes,
// never less than its smallest block.
constexpr std::uint64_t allocated_bytes(std::uint64_t n) {
  // With 8-byte pointers, 24 bytes give 47, rounded down to 32, while 25 give 48, which stays 48.
  return std::max<std::uint64_t>(32, (n + sizeof(void*) + 15) & ~std::uint64_t{15});
}

// The heap block behind a string's text; none while the text fits inside the string itself.
std::uint64_t text_block_bytes(const std::string& text) {
  // A short text lies in the string object's own buffer, which sizeof(Entry) already counts.
  const auto* inside = reinterpret_cast<const char*>(&text);
  if (text.data() >= inside && text.data() < inside + sizeof(text)) return 0;
  // The extra byte is the terminating null, which capacity() leaves out.
  return allocated_bytes(text.capacity() + 1);
}

}  // namespace

std::uint64_t held_bytes(std::span<const Entry> entries) {
  std::uint64_t bytes = 0;
  for (const Entry& entry : entries) bytes += sizeof(Entry) + text_block_bytes(entry.path);
  return bytes;
}

OfferCollector::OfferCollector(const Msg::Offer& offer)
    : announced_(offer.entry_count), total_bytes_(offer.total_bytes) {
  // Capped so that a large announced count takes no memory before entries arrive.
  entries_.reserve(std::min<std::size_t>(offer.entry_count, kOfferReserveEntries));
}

Result<bool> OfferCollector::feed(Msg msg) {
  if (auto* batch = std::get_if<Msg::OfferEntries>(&msg.body)) {
    // The subtraction cannot wrap, because this check keeps the collected count at or below the
    // announced one. With 10 announced and 8 held, a batch of 3 is refused whole.
    if (batch->entries.size() > announced_ - entries_.size()) return MarnError::protocol("more entries than announced");
    entries_.insert(entries_.end(), std::make_move_iterator(batch->entries.begin()),
                    std::make_move_iterator(batch->entries.end()));
    return false;
  }
  if (!msg.is<Msg::OfferEnd>()) return MarnError::protocol("unexpected message in the offer");
  if (entries_.size() != announced_) return MarnError::protocol("fewer entries than announced");
  // Runs only on the full list, since the checks concern the manifest as a whole.
  auto total = manifest::validate_entries(entries_, false);
  if (!total) return std::move(total).error();
  if (*total != total_bytes_) return MarnError::protocol("the offer's total size is wrong");
  return true;
}

Result<manifest::Root> read_transfer_root(const Msg::TransferEnd& end) {
  auto root = ids::unhex(end.transfer_root);
  if (!root) return MarnError::protocol("malformed transfer root");
  return *root;
}

Result<std::size_t> judge_offer_answer(const Msg& answer, bool resume_negotiated, std::span<const Entry> manifest) {
  if (const auto* error = answer.get<Msg::Error>()) return peer_error(*error);
  const auto* a = answer.get<Msg::OfferAnswer>();
  if (!a) return MarnError::protocol("unexpected answer to the offer");
  if (!a->accepted) return MarnError::make(ErrorCode::declined, "the other device declined the transfer");
  if ((a->complete || a->resume_from) && !resume_negotiated) return MarnError::protocol("resume was not negotiated");
  if (a->resume_from) {
    const std::size_t from = *a->resume_from;
    // With 5 entries, 5 is allowed and means nothing is left, 6 is refused, and 2 passes only if
    // entry 2 is a file.
    if (from > manifest.size() || (from < manifest.size() && manifest[from].kind != EntryKind::file))
      return MarnError::protocol("the resume point is not a file");
  }
  // Takes precedence over a resume point when both are given.
  if (a->complete) return manifest.size();
  return a->resume_from.value_or(0);
}

Result<std::uint32_t> judge_resume_at(const Msg& answer, std::uint32_t file_index, std::uint32_t chunk_count) {
  if (const auto* error = answer.get<Msg::Error>()) return peer_error(*error);
  const auto* r = answer.get<Msg::ResumeAt>();
  // A chunk equal to chunk_count is allowed: the receiver then has the whole file.
  if (!r || r->file_index != file_index || r->chunk > chunk_count)
    return MarnError::protocol("unexpected resume point");
  return r->chunk;
}

Result<void> judge_transfer_result(const Msg& answer) {
  const auto* r = answer.get<Msg::TransferResult>();
  if (!r) return MarnError::protocol("unexpected end of transfer");
  if (!r->ok) return MarnError::make(ErrorCode::integrity, "the other device could not verify the transfer");
  return {};
}

}  // namespace marn::wire
