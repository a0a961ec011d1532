// Members of the transfer kinds, and the batching of a manifest.
#include "daemon/core/wire/transfer.h"

#include "daemon/core/wire/manifest_json.h"
#include "daemon/core/records/transfer_json.h"
#include "daemon/core/wire/codec.h"

namespace marn::wire {
namespace codec {
namespace {

using json::field;
using json::field_unless_default;
using json::Presence;

const auto kOffer = json::table<Msg::Offer>(
    {.expecting = "struct variant Msg::Offer"}, field("transfer_id", &Msg::Offer::transfer_id),
    field("entry_count", &Msg::Offer::entry_count), field("total_bytes", &Msg::Offer::total_bytes),
    field("revision", &Msg::Offer::revision, Presence::optional),
    field("resumable", &Msg::Offer::resumable, Presence::optional),
    field("content", &Msg::Offer::content, Presence::optional),
    field("origin", &Msg::Offer::origin, Presence::optional),
    field("text_hint", &Msg::Offer::text_hint, Presence::optional));
const auto kOfferEntries = json::table<Msg::OfferEntries>({.expecting = "struct variant Msg::OfferEntries"},
                                                          field("entries", &Msg::OfferEntries::entries));
const auto kOfferEnd = json::table<Msg::OfferEnd>({.expecting = "struct variant Msg::OfferEnd"});
const auto kOfferAnswer = json::table<Msg::OfferAnswer>(
    {.expecting = "struct variant Msg::OfferAnswer"}, field("accepted", &Msg::OfferAnswer::accepted),
    field("resume_from", &Msg::OfferAnswer::resume_from, Presence::optional),
    field_unless_default("complete", &Msg::OfferAnswer::complete));
const auto kResumeAt = json::table<Msg::ResumeAt>({.expecting = "struct variant Msg::ResumeAt"},
                                                  field("file_index", &Msg::ResumeAt::file_index),
                                                  field("chunk", &Msg::ResumeAt::chunk));
const auto kForget = json::table<Msg::Forget>({.expecting = "struct variant Msg::Forget"},
                                              field("transfer_ids", &Msg::Forget::transfer_ids));
const auto kTransferEnd = json::table<Msg::TransferEnd>({.expecting = "struct variant Msg::TransferEnd"},
                                                        field("transfer_root", &Msg::TransferEnd::transfer_root));
const auto kTransferResult = json::table<Msg::TransferResult>({.expecting = "struct variant Msg::TransferResult"},
                                                              field("ok", &Msg::TransferResult::ok));

}  // namespace

json::Outcome read_members(const json::Element& e, Msg::Offer& out) { return read_kind<kOffer>(e, out); }
json::Outcome write_members(const Msg::Offer& in, json::Value& out) { return write_kind<kOffer>(in, out); }
json::Outcome read_members(const json::Element& e, Msg::OfferEntries& out) { return read_kind<kOfferEntries>(e, out); }
json::Outcome write_members(const Msg::OfferEntries& in, json::Value& out) { return write_kind<kOfferEntries>(in, out); }
json::Outcome read_members(const json::Element& e, Msg::OfferEnd& out) { return read_kind<kOfferEnd>(e, out); }
json::Outcome write_members(const Msg::OfferEnd& in, json::Value& out) { return write_kind<kOfferEnd>(in, out); }
json::Outcome read_members(const json::Element& e, Msg::OfferAnswer& out) { return read_kind<kOfferAnswer>(e, out); }
json::Outcome write_members(const Msg::OfferAnswer& in, json::Value& out) { return write_kind<kOfferAnswer>(in, out); }
json::Outcome read_members(const json::Element& e, Msg::ResumeAt& out) { return read_kind<kResumeAt>(e, out); }
json::Outcome write_members(const Msg::ResumeAt& in, json::Value& out) { return write_kind<kResumeAt>(in, out); }
json::Outcome read_members(const json::Element& e, Msg::Forget& out) { return read_kind<kForget>(e, out); }
json::Outcome write_members(const Msg::Forget& in, json::Value& out) { return write_kind<kForget>(in, out); }
json::Outcome read_members(const json::Element& e, Msg::TransferEnd& out) { return read_kind<kTransferEnd>(e, out); }
json::Outcome write_members(const Msg::TransferEnd& in, json::Value& out) { return write_kind<kTransferEnd>(in, out); }
json::Outcome read_members(const json::Element& e, Msg::TransferResult& out) {
  return read_kind<kTransferResult>(e, out);
}
json::Outcome write_members(const Msg::TransferResult& in, json::Value& out) {
  return write_kind<kTransferResult>(in, out);
}

}  // namespace codec

std::vector<std::span<const Entry>> offer_batches(std::span<const Entry> manifest) {
  std::vector<std::span<const Entry>> batches;
  std::size_t start = 0;
  std::size_t estimate = 0;
  for (std::size_t i = 0; i < manifest.size(); ++i) {
    const std::size_t entry_estimate = manifest[i].path.size() + kEntryEstimateExtra;
    const std::size_t held = i - start;
    if (held > 0 && (held == kBatchMaxEntries || estimate + entry_estimate > kBatchMaxEstimate)) {
      batches.push_back(manifest.subspan(start, held));
      start = i;
      estimate = 0;
    }
    estimate += entry_estimate;
  }
  if (start < manifest.size()) batches.push_back(manifest.subspan(start));
  return batches;
}

}  // namespace marn::wire
