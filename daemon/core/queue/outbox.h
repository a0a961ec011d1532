#pragma once
// The outbox: the job folders in the data folder that hold what queued texts and clipboard
// copies send. The queue owns each folder with its job and removes it with the job.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marn::queue {

inline constexpr std::string_view kOutboxFolder = "outbox";

// The job folder of `job_id` in the outbox.
std::filesystem::path outbox_folder(const std::filesystem::path& data_dir, std::string_view job_id);

// Removes the job folder of `job_id` with everything in it; an id of the wrong form names
// nothing. Failures are ignored.
void remove_outbox(const std::filesystem::path& data_dir, std::string_view job_id);

// Start-up: removes every outbox entry not named after one of the loaded jobs. No ids (the
// stored queue could not be read) removes nothing: every queued text would look orphaned.
void collect_outbox(const std::filesystem::path& data_dir, const std::optional<std::vector<std::string>>& job_ids);

}  // namespace marn::queue
