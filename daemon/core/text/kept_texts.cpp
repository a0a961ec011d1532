/*
 * Passes each call on to the text store, which alone holds the texts.
 */
#include "daemon/core/text/kept_texts.h"

namespace marn::text {

void KeptTexts::insert(const std::string& transfer_id, Kept kept) { store_.insert(transfer_id, std::move(kept)); }

void KeptTexts::retain(const std::vector<std::string>& transfer_ids) { store_.retain(transfer_ids); }

// Hands out a copy, so a later insert or retain cannot pull the text from under the caller.
std::optional<Kept> KeptTexts::find(const std::string& transfer_id) const {
  if (const Kept* kept = store_.find(transfer_id)) return *kept;
  return std::nullopt;
}

bool KeptTexts::contains(const std::string& transfer_id) const { return store_.contains(transfer_id); }

std::size_t KeptTexts::size() const { return store_.order().size(); }

}  // namespace marn::text
