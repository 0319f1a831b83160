// A command's runtime ends and is destroyed as soon as its last call to
// Tolva has completed, while the client's reactor thread may still be
// handing the answer over and tearing the call down. The runtime must not go
// while the reactor is inside it, and nothing the reactor keeps may refer to
// it afterwards; the sanitizer builds report it if either happens.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <optional>
#include <thread>

#include "support/fake_server.hpp"
#include "tolva/tolva.hpp"

namespace vaxel::test {
namespace {

namespace asio = boost::asio;

// The life of the runtime as the program's entry runs it: a worker thread,
// one call awaited from outside, then release, join and destroy at once.
template <class Call>
auto run_like_main(Call call) {
  std::optional<typename decltype(call())::value_type> result;
  asio::io_context runtime(1);
  auto guard = asio::make_work_guard(runtime);
  std::thread worker([&runtime] { runtime.run(); });
  auto done = asio::co_spawn(
      runtime, [&]() -> asio::awaitable<void> { result.emplace(co_await call()); }, asio::use_future);
  done.get();
  guard.reset();
  worker.join();
  return std::move(*result);
}

TEST(RuntimeTeardown, RuntimeMayGoAsSoonAsTheCallHasCompleted) {
  FakeServer server({Reply::json(200, R"({"mode":"dev","device_trust_enabled":false})")});
  for (int i = 0; i < 50; ++i) {
    auto info = run_like_main([&] { return tolva::deployment(server.url()); });
    ASSERT_TRUE(info.ok()) << info.error().plain();
    auto registered = run_like_main([&] { return tolva::register_device(server.url(), {}, {}); });
    ASSERT_TRUE(registered.ok()) << registered.error().plain();
  }
}

}  // namespace
}  // namespace vaxel::test
