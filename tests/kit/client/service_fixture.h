#pragma once
// The daemon-backed service against the fake daemon: each call's request line as the daemon
// read it, the answer the test gave, and the outcome rendered as text.
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "app/kit/client/daemon_marn_service.h"
#include "app/kit/protocol/record_writer.h"
#include "tests/kit/client/client_fixture.h"

namespace marn::kit::client {

std::string renderError(const ServiceError& error);

template <typename T>
std::string renderValue(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return value;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return std::to_string(value);
  } else if constexpr (protocol::Record<T>) {
    auto text = writeRecord(value);
    return text ? *text : "unwritable";
  } else {
    std::string out = "[";
    for (const auto& item : value) out += (out.size() > 1 ? "," : "") + renderValue(item);
    return out + "]";
  }
}

// The value written as JSON, "done" for a call without a result, else the error.
template <typename T>
std::string render(const ServiceResult<T>& result) {
  if (!result.ok()) return renderError(result.error());
  if constexpr (std::is_void_v<T>) {
    return "done";
  } else {
    return renderValue(result.value());
  }
}

// Writes the fake daemon's answer to request `id` (the members after "t" and "id").
void writeAnswer(const std::filesystem::path& dataDir, std::int64_t id, const std::string& json);

}  // namespace marn::kit::client
