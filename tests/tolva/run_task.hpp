// Runs Tolva calls to completion on a private runtime, as a command would.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace vaxel::test {

template <class T>
T run_task(boost::asio::awaitable<T> task) {
  boost::asio::io_context context;
  std::optional<T> out;
  boost::asio::co_spawn(
      context, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(task)); },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  context.run();
  return std::move(*out);
}

// The message of a failed call, or "" on success.
template <class T>
std::string message_of(const Result<T>& result) {
  return result ? std::string() : result.error().plain();
}

}  // namespace vaxel::test
