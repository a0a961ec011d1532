#pragma once
// What the user is about to send, and what the clipboard holds.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace marn::kit::strings {

struct SendContent {
  struct Files {
    std::vector<std::string> paths;  // absolute, in the user's order
    bool operator==(const Files&) const = default;
  };
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };

  static SendContent files(std::vector<std::string> paths) { return {Files{std::move(paths)}}; }
  static SendContent text(std::string text) { return {Text{std::move(text)}}; }

  // No paths, or a text that SafeText::canSend refuses.
  bool isEmpty() const;

  std::variant<Files, Text> value;
  bool operator==(const SendContent&) const = default;
};

struct ClipboardContent {
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };
  struct Link {
    std::string text;
    bool operator==(const Link&) const = default;
  };
  struct Image {
    std::string path;    // the PNG written for the image
    std::string pixels;  // width and height joined by " × "
    std::int64_t bytes = 0;
    bool operator==(const Image&) const = default;
  };
  struct Files {
    std::vector<std::string> paths;
    bool operator==(const Files&) const = default;
  };
  struct Empty {
    bool operator==(const Empty&) const = default;
  };

  std::variant<Empty, Text, Link, Image, Files> value;
  bool operator==(const ClipboardContent&) const = default;
};

}  // namespace marn::kit::strings
