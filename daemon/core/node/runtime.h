#pragma once
// Where the node's tasks run and where their blocking file work goes.
#include <boost/asio/any_io_executor.hpp>

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

namespace marn::node {

// Every node has both: without them a queued job would be saved and never run.
struct Runtime {
  boost::asio::any_io_executor executor;
  boost::asio::thread_pool& blocking;
};

}  // namespace marn::node
