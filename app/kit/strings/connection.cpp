/*
 * Gives each connection state its title and help, taken from one table of L10n functions that are
 * called on each request.
 */
#include "app/kit/strings/connection.h"

#include <cstddef>

#include "app/kit/strings/l10n.h"

namespace marn::kit::strings {
namespace {

struct ConnectionTexts {
  std::string (*title)();
  std::string (*help)();
};

// In the order of the cases.
constexpr ConnectionTexts kTexts[] = {
    {&L10n::statusLocalDirect, &L10n::statusLocalDirectHelp},
    {&L10n::statusInternetDirect, &L10n::statusInternetDirectHelp},
    {&L10n::statusNotReachable, &L10n::statusNotReachableHelp},
};

// The enum value is the index, so kTexts must change along with the cases of Connection.
const ConnectionTexts& textsOf(Connection connection) { return kTexts[static_cast<std::size_t>(connection)]; }

}  // namespace

// Any case added later counts as direct.
bool isDirect(Connection connection) { return connection != Connection::notReachable; }

std::string title(Connection connection) { return textsOf(connection).title(); }

std::string help(Connection connection) { return textsOf(connection).help(); }

}  // namespace marn::kit::strings
