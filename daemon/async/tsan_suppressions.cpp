// Compiled into every program that uses marn_async when built with ThreadSanitizer.
//
// Asio releases the shared target of an any_io_executor (every strand-bound task holds one)
// with fetch_sub(release) followed by an acquire fence. ThreadSanitizer does not model
// fences and reports the final delete as racing the other owners' decrements.
//
// Strong, not weak: clang links its ThreadSanitizer runtime into the program, and that
// runtime's own weak default (no suppressions) would win over a weak definition here.
extern "C" const char* __tsan_default_suppressions() {
  return "race:boost::asio::execution::detail::shared_target_executor::~shared_target_executor\n";
}
