/*
 * Maps the filter's choices to localized titles and formats the entry count, without keeping any
 * state. The history view passes the three enum functions to its menus together with the header's
 * arrays, so the order of a menu comes from those arrays and not from the switches here.
 */
#include "app/ui/main/history_texts.h"

#include <QLocale>

#include "app/kit/strings/l10n.h"

namespace marn::ui::main {

using kit::strings::HistoryFilter;
using kit::strings::L10n;

std::string periodTitle(HistoryFilter::Period period) {
  switch (period) {
    case HistoryFilter::Period::all: return L10n::historyFilterAnyTime();
    case HistoryFilter::Period::today: return L10n::historyDateToday();
    case HistoryFilter::Period::week: return L10n::historyDateLast7Days();
    case HistoryFilter::Period::month: return L10n::historyDateLast30Days();
  }
  // Reached only by a value outside the cases above. The switch has no default, so a compiler can
  // warn when an enumerator is added without a title.
  return {};
}

std::string statusTitle(HistoryFilter::Status status) {
  switch (status) {
    case HistoryFilter::Status::all: return L10n::historyFilterAnyStatus();
    case HistoryFilter::Status::completed: return L10n::stateCompleted();
    case HistoryFilter::Status::failed: return L10n::historyStatusFailed();
    case HistoryFilter::Status::cancelled: return L10n::stateCancelled();
  }
  return {};
}

std::string directionTitle(HistoryFilter::Direction direction) {
  switch (direction) {
    case HistoryFilter::Direction::all: return L10n::historyFilterAllDirections();
    case HistoryFilter::Direction::send: return L10n::historyFilterSent();
    case HistoryFilter::Direction::receive: return L10n::historyFilterReceived();
  }
  return {};
}

std::string categoryTitle(std::string_view category) {
  // The comparison is exact, so "Images" with a capital would end up among the other files.
  if (category == "images") return L10n::historyTypeImages();
  if (category == "documents") return L10n::historyTypeDocuments();
  if (category == "audio") return L10n::historyTypeAudio();
  if (category == "video") return L10n::historyTypeVideo();
  if (category == "folders") return L10n::historyTypeFolders();
  if (category == "text") return L10n::historyTypeText();
  if (category == "links") return L10n::historyTypeLinks();
  return L10n::historyTypeOtherFiles();
}

std::string historyCountText(std::size_t shown, std::int64_t total, bool filtered) {
  const QLocale locale;
  // The default locale groups the digits: in US English, 1234 shown of 5678 gives "1,234 / 5,678"
  // when filtered and "1,234" when not, where total is ignored.
  std::string out = locale.toString(static_cast<qulonglong>(shown)).toStdString();
  if (filtered) out += " / " + locale.toString(static_cast<qlonglong>(total)).toStdString();
  return out;
}

}  // namespace marn::ui::main
