/*
 * Renders a service error as one line of text, and leaves answers as files named by request id.
 */
#include "tests/kit/client/service_fixture.h"

#include <fstream>

namespace marn::kit::client {

std::string renderError(const ServiceError& error) {
  if (const protocol::MarnError* e = marnError(error)) {
    return "error " + e->code + ": " + e->message + (e->path ? " @" + *e->path : "");
  }
  return "reader error";
}

void writeAnswer(const std::filesystem::path& dataDir, std::int64_t id, const std::string& json) {
  std::filesystem::create_directories(dataDir / "answers");
  // The temporary stream closes with this statement, so the answer is flushed before returning.
  std::ofstream(dataDir / "answers" / (std::to_string(id) + ".json")) << json;
}

}  // namespace marn::kit::client
