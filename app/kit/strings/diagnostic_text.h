#pragma once
// The daemon's network report as short sentences in groups, and its plain-text form.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/kit/protocol/diagnostics.h"
#include "app/kit/protocol/status.h"

namespace marn::kit::strings {

struct DiagnosticLine {
  struct Group {
    enum class Kind { device, thisComputer, local, internet, service };
    Kind kind = Kind::thisComputer;
    std::string deviceName;  // only for a device group

    static Group device(std::string name) { return {Kind::device, std::move(name)}; }
    static Group thisComputer() { return {Kind::thisComputer, {}}; }
    static Group local() { return {Kind::local, {}}; }
    static Group internet() { return {Kind::internet, {}}; }
    static Group service() { return {Kind::service, {}}; }

    bool operator==(const Group&) const = default;
  };
  enum class Mark { ok, info, warning, problem };

  Group group;
  Mark mark = Mark::info;
  std::string text;

  // Group and text: two lines that say the same in one group are one line for a list.
  std::string id() const;

  bool operator==(const DiagnosticLine&) const = default;
};

struct DiagnosticText {
  static std::vector<DiagnosticLine> lines(const protocol::Diagnostics& diagnostics,
                                           const std::optional<protocol::Status>& status);
  // No value for a code without a sentence.
  static std::optional<std::string> sentence(std::string_view code, std::string_view port,
                                             const std::optional<std::string>& subject, std::string_view device);
  static std::string title(const DiagnosticLine::Group& group);
  static std::string report(const std::vector<DiagnosticLine>& lines);
};

}  // namespace marn::kit::strings

template <>
struct std::hash<marn::kit::strings::DiagnosticLine::Group> {
  std::size_t operator()(const marn::kit::strings::DiagnosticLine::Group& group) const noexcept {
    return std::hash<std::string>{}(group.deviceName) * 31 + static_cast<std::size_t>(group.kind);
  }
};
