#pragma once
// Reads an HTTP/1.x answer from the bytes received so far: the status and the body, whether
// the body is delimited by Content-Length, by chunks or by the end of the connection.
#include <string_view>
#include <variant>

#include "app/ui/shell/web_client.h"

namespace marn::ui::shell::HttpAnswer {

// More bytes are needed.
struct Incomplete {};
// Not an HTTP answer, or one cut short by the end of the connection.
struct Malformed {};
using Reading = std::variant<Incomplete, Malformed, WebAnswer>;

// `closed`: the server has closed the connection, so nothing more comes.
Reading read(std::string_view bytes, bool closed);

}  // namespace marn::ui::shell::HttpAnswer
