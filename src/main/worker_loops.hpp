// The runtime's event loops: one io_context per worker thread. main()
// registers the list on the loop that runs the main routine; the daemon
// hands each accepted connection to the next loop in turn, and the
// connection stays there, so its requests never pass between threads (no
// lock hand-offs, no cross-CPU wake-ups per request).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <utility>
#include <vector>

namespace vaxel {

class WorkerLoops : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;

  explicit WorkerLoops(boost::asio::execution_context& owner) : service(owner) {}
  WorkerLoops(boost::asio::execution_context& owner, std::vector<boost::asio::any_io_executor> loops)
      : service(owner), loops_(std::move(loops)) {}

  // The loops registered on the context of `executor`, or `executor` alone
  // on a context without them (a test's own io_context).
  static std::vector<boost::asio::any_io_executor> of(const boost::asio::any_io_executor& executor) {
    auto& context = boost::asio::query(executor, boost::asio::execution::context);
    if (boost::asio::has_service<WorkerLoops>(context)) {
      const auto& loops = boost::asio::use_service<WorkerLoops>(context).loops_;
      if (!loops.empty()) return loops;
    }
    return {executor};
  }

 private:
  void shutdown() override { loops_.clear(); }

  std::vector<boost::asio::any_io_executor> loops_;
};

}  // namespace vaxel
