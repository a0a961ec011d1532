#pragma once
// Failure injection for tests of the file operations: the next call of a step fails.
namespace marn::fsx::testing {

enum class Step {
  create,            // creating the temporary file
  write,             // writing it (error 0: the call writes nothing)
  flush,             // flushing it
  rename,            // renaming it over the target
  folder_flush,      // flushing the folder after the rename
  exclusive_rename,  // the exclusive rename of rename_noreplace
};

void fail_next(Step step, int error);
void clear_failures();

}  // namespace marn::fsx::testing
