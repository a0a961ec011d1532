/*
 * Copies the first two non-empty groups of a dash-separated string.
 */
#include "app/ui/widgets/short_fingerprint.h"

namespace marn::ui::widgets {

std::string shortFingerprint(std::string_view fingerprint) {
  std::string out;
  int kept = 0;
  std::size_t start = 0;
  while (kept < 2 && start <= fingerprint.size()) {
    std::size_t end = fingerprint.find('-', start);
    if (end == std::string_view::npos) end = fingerprint.size();
    if (end > start) {
      if (kept > 0) out += '-';
      out += fingerprint.substr(start, end - start);
      ++kept;
    }
    // "-AB--CD-EF" gives "AB-CD". After the last group this is size + 1, which ends the loop.
    start = end + 1;
  }
  return out;
}

}  // namespace marn::ui::widgets
