/*
 * Builds job folder paths under the data folder and deletes such folders, singly by id or as the
 * leftovers of a listing, dropping file system errors.
 */
#include "daemon/core/queue/outbox.h"

#include <algorithm>
#include <system_error>

#include "daemon/base/utf8.h"
#include "daemon/core/queue/store.h"

namespace marn::queue {

std::filesystem::path outbox_folder(const std::filesystem::path& data_dir, std::string_view job_id) {
  return data_dir / kOutboxFolder / std::string(job_id);
}

void remove_outbox(const std::filesystem::path& data_dir, std::string_view job_id) {
  // Checked before the join: with ".." as the id the path would mean the data folder itself, and
  // remove_all would empty it.
  if (!is_valid_id(job_id)) return;
  std::error_code ignored;
  std::filesystem::remove_all(outbox_folder(data_dir, job_id), ignored);
}

void collect_outbox(const std::filesystem::path& data_dir, const std::optional<std::vector<std::string>>& job_ids) {
  // An empty list is not the same as none: with it every entry counts as a stray.
  if (!job_ids) return;
  std::error_code ec;
  std::filesystem::directory_iterator it(data_dir / kOutboxFolder, ec);
  if (ec) return;
  // Listed first, removed after: the listing does not see a folder that changes under it.
  std::vector<std::filesystem::path> strays;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // A listing that fails midway still has the strays found so far removed below.
    if (ec) break;
    const std::string name = utf8::replace_invalid(it->path().filename().native());
    if (std::find(job_ids->begin(), job_ids->end(), name) == job_ids->end()) strays.push_back(it->path());
  }
  for (const std::filesystem::path& stray : strays) {
    std::error_code ignored;
    std::filesystem::remove_all(stray, ignored);
  }
}

}  // namespace marn::queue
