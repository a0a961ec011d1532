#include "app/kit/model/names.h"

#include <memory>
#include <string_view>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stsearch.h>
#include <unicode/unistr.h>

namespace marn::kit::model::names {

namespace {

// Collators are costly to open and not safe to share between threads; each thread keeps
// its own pair. Without one (a broken ICU data file) names fall back to byte order.
struct Collators {
  std::unique_ptr<icu::Collator> order;
  std::unique_ptr<icu::Collator> search;

  Collators() {
    UErrorCode status = U_ZERO_ERROR;
    // Without a language set (the C locale) ICU picks its POSIX tailoring, which orders
    // capitals before small letters like bytes do; the root order is the neutral one.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
    order.reset(icu::Collator::createInstance(locale, status));
    if (U_SUCCESS(status)) order->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    if (U_SUCCESS(status)) order->setStrength(icu::Collator::SECONDARY);
    // Searching refuses numeric ordering, and digits are matched one by one there anyway.
    if (U_SUCCESS(status)) search.reset(icu::Collator::createInstance(locale, status));
    if (U_SUCCESS(status)) search->setStrength(icu::Collator::PRIMARY);
    if (U_FAILURE(status)) {
      order.reset();
      search.reset();
    }
  }
};

Collators& collators() {
  static thread_local Collators c;
  return c;
}

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

}  // namespace

int compare(std::string_view a, std::string_view b) {
  icu::Collator* collator = collators().order.get();
  if (collator == nullptr) return a.compare(b);
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r =
      collator->compareUTF8(icu::StringPiece(a.data(), static_cast<std::int32_t>(a.size())),
                            icu::StringPiece(b.data(), static_cast<std::int32_t>(b.size())), status);
  if (U_FAILURE(status)) return a.compare(b);
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

bool contains(std::string_view text, std::string_view search) {
  if (search.empty()) return true;
  if (text.empty()) return false;
  auto* collator = dynamic_cast<icu::RuleBasedCollator*>(collators().search.get());
  if (collator == nullptr) return text.find(search) != std::string_view::npos;
  UErrorCode status = U_ZERO_ERROR;
  icu::StringSearch finder(unicode(search), unicode(text), collator, nullptr, status);
  if (U_FAILURE(status)) return text.find(search) != std::string_view::npos;
  const std::int32_t at = finder.first(status);
  return U_SUCCESS(status) && at != USEARCH_DONE;
}

}  // namespace marn::kit::model::names
