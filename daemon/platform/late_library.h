#pragma once
// A system library that only some runs need (the mDNS responder's client, the keyring's),
// opened the first time one of its functions is wanted rather than at exec, where every start
// would pay for it and for everything it pulls in.
#include <string>

namespace marn::late {

class Library {
public:
  // Opened here and never closed: the library's threads and callbacks may outlive any user.
  explicit Library(const char* soname);

  bool is_open() const { return handle_ != nullptr; }
  // What went wrong opening the library or finding a function, for the failure text.
  const std::string& error() const { return error_; }

  // Points `function` at the library's function `name`; false when it is not there.
  template <typename F>
  bool bind(F*& function, const char* name) {
    function = reinterpret_cast<F*>(find(name));
    return function != nullptr;
  }

private:
  void* find(const char* name);

  void* handle_ = nullptr;
  std::string error_;
};

// A library's functions, bound together.
template <typename Functions>
struct Table {
  Functions functions{};
  std::string error;  // empty when every function is there
};

// Opens `soname` the first time the table is wanted and lets `bind(library, functions)` bind
// every function; later calls, from any thread, get the same table.
template <typename Functions, typename Bind>
const Table<Functions>& table(const char* soname, Bind bind) {
  static const Table<Functions> once = [&] {
    Table<Functions> out;
    Library library(soname);
    if (!bind(library, out.functions)) out.error = library.error();
    return out;
  }();
  return once;
}

}  // namespace marn::late
