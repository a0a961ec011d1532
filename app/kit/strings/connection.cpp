#include "app/kit/strings/connection.h"

#include "app/kit/strings/l10n.h"

namespace marn::kit {

bool isDirect(Connection connection) { return connection != Connection::notReachable; }

std::string title(Connection connection) {
  switch (connection) {
    case Connection::localDirect:
      return L10n::statusLocalDirect();
    case Connection::internetDirect:
      return L10n::statusInternetDirect();
    case Connection::notReachable:
      break;
  }
  return L10n::statusNotReachable();
}

std::string help(Connection connection) {
  switch (connection) {
    case Connection::localDirect:
      return L10n::statusLocalDirectHelp();
    case Connection::internetDirect:
      return L10n::statusInternetDirectHelp();
    case Connection::notReachable:
      break;
  }
  return L10n::statusNotReachableHelp();
}

}  // namespace marn::kit
