/*
 * Works out one media category for a whole transfer and a short excerpt of a text. The three
 * category functions differ in how they tell folders from files: by looking under a destination,
 * by looking at each path, or by counts and names alone. Each feeds its items one by one to a
 * small collector that settles the common category.
 */
#include "daemon/core/history/content.h"

#include <system_error>

#include "daemon/base/path_components.h"
#include "daemon/base/utf8.h"
#include "daemon/common/ids.h"

namespace marn::history {
namespace {

using intake::Category;

// One category for all, "other_files" as soon as two differ; none for no names.
class Common {
public:
  // Later categories are compared with the first only, and a difference once found stays: two
  // alike and then another give other_files, whatever follows.
  void add(Category c) {
    if (!first_) {
      first_ = c;
    } else if (*first_ != c) {
      mixed_ = true;
    }
  }
  Category result() const { return !first_ || mixed_ ? Category::other_files : *first_; }

private:
  std::optional<Category> first_;
  bool mixed_ = false;
};

bool is_folder_no_follow(const std::filesystem::path& path) {
  std::error_code ec;
  // With the error code nothing is thrown, and a failed look gives a type other than directory.
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::directory;
}

}  // namespace

Category placed_category(const std::vector<std::string>& saved_as,
                         const std::optional<std::filesystem::path>& destination) {
  Common common;
  for (const std::string& name : saved_as) {
    const bool folder = destination && is_folder_no_follow(*destination / name);
    common.add(intake::mediatype::category_of_name(name, folder));
  }
  return common.result();
}

Category common_category(const std::vector<std::filesystem::path>& paths) {
  Common common;
  for (const std::filesystem::path& path : paths) {
    auto name = pathc::file_name(path);
    // A name that is not valid UTF-8 is treated like a missing one, as the empty name.
    if (name && !utf8::is_valid(*name)) name.reset();
    common.add(intake::mediatype::category_of_name(name.value_or(""), is_folder_no_follow(path)));
  }
  return common.result();
}

Category item_category(const std::vector<std::string>& items, std::uint32_t entry_count, std::uint32_t item_count) {
  // With 5 entries for 2 items, "photos" is taken for a folder and "a.txt" for a file; with 2
  // entries for 2 items both are files.
  const bool some_folders = entry_count > item_count;
  Common common;
  for (const std::string& name : items) {
    common.add(intake::mediatype::category_of_name(name, some_folders && name.find('.') == std::string::npos));
  }
  return common.result();
}

std::string text_excerpt(std::string_view text) {
  const std::string valid = utf8::replace_invalid(text);
  std::string out;
  std::size_t pos = 0;
  // Counts characters, not bytes, so none is cut in half: 80 letters of two bytes each give 160
  // bytes.
  for (std::size_t chars = 0; chars < kExcerptChars && pos < valid.size(); ++chars) {
    const utf8::Decoded d = utf8::decode_at(valid, pos);
    if (is_unicode_space(d.scalar)) {
      out.push_back(' ');
    } else {
      out.append(valid, pos, d.length);
    }
    pos += d.length;
  }
  // Trimmed after the cut, so leading white space uses up part of the 80: ten spaces before a
  // hundred letters leave 70 letters.
  return std::string(trim_unicode_space(out));
}

}  // namespace marn::history
