#pragma once
// How a paired device is reached right now.
#include <string>

namespace marn::kit::strings {

enum class Connection { localDirect, internetDirect, notReachable };

bool isDirect(Connection connection);
std::string title(Connection connection);
std::string help(Connection connection);

}  // namespace marn::kit::strings
