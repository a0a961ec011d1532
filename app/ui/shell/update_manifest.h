#pragma once
// One entry of the update feed, its decoding and the test whether it is a newer build that
// can run here. Pure functions: the fetch and the alerts live beside them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marn::ui::shell {

// An operating-system version as three numbers; missing ones are 0.
struct OsVersion {
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::int64_t patch = 0;
  auto operator<=>(const OsVersion&) const = default;

  // Dot-separated numbers ("24.04", "12"); empty fields are dropped, a field that is not a
  // number reads as 0, and only the first three count.
  static OsVersion parse(std::string_view text);
};

struct UpdateManifest {
  std::string version;
  std::int64_t build = 0;
  std::string download;
  std::optional<std::string> file;
  std::optional<std::string> notes;
  std::optional<std::string> minimumOS;
  bool critical = false;
  bool operator==(const UpdateManifest&) const = default;

  // The whole document fails on one member of the wrong type, a build that is no whole
  // 64-bit number, or a link that is not a URL.
  static std::optional<UpdateManifest> decode(std::string_view json);

  bool isNewer(std::int64_t thanBuild, OsVersion on) const;
};

// The running build as the build states it: an optional sign, then decimal digits; anything
// else is build 0, so that every published build counts as newer.
std::int64_t runningBuild(std::string_view text);

// A link from the feed is opened only when it is https; anything else is no link.
std::optional<std::string> httpsLink(const std::optional<std::string>& link);

}  // namespace marn::ui::shell
