/*
 * Gives tests a sandbox whose paths and header values agree with each other, so a journal written
 * as text and one written through the journal's own code describe the same transfer and staging
 * folder.
 */
#pragma once
// A data folder and a receiving folder in a sandbox, with journal headers for them.
#include <filesystem>
#include <string>
#include <string_view>

#include "daemon/core/placement/journal.h"
#include "tests/support/sandbox.h"

namespace marn::placement::test_support {

inline constexpr std::string_view kId = "0123456789abcdef0123456789abcdef";

inline DeviceId device(std::uint8_t first) {
  DeviceId::Bytes b{};
  b[0] = first;
  return DeviceId(b);
}

struct PlacementFixture {
  // Has to stay the first member: the paths below are initialised from it, in order of
  // declaration.
  test::Sandbox box;
  std::filesystem::path data = box / "data";
  std::filesystem::path folder = box / "Downloads";
  std::filesystem::path staging = folder / ".ondrix-marn-partial" / kId;

  // Only the staging folder is made. The data folder appears once a test writes into it.
  PlacementFixture() { std::filesystem::create_directories(staging); }

  placement::journal::Header header(std::uint8_t from = 7) const {
    placement::journal::Header h;
    h.transfer_id = std::string(kId);
    h.device_id = device(from);
    h.destination = folder.native();
    h.offer_hash = std::string(64, 'a');
    h.created_at = 1'700'000'000;
    return h;
  }
  // A file below the staging folder, with its folders.
  std::filesystem::path stage(std::string_view relative, std::string_view content) const {
    return box.write("Downloads/.ondrix-marn-partial/" + std::string(kId) + "/" + std::string(relative), content);
  }
  std::filesystem::path journal_file() const { return data / "incoming" / (std::string(kId) + ".journal"); }
  std::filesystem::path write_journal(std::string_view text) const {
    return box.write("data/incoming/" + std::string(kId) + ".journal", text);
  }
};

}  // namespace marn::placement::test_support
