#include "tolva/reactor.hpp"

#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "tolva/curl_api.hpp"

namespace vaxel::tolva {
namespace {

class Reactor {
 public:
  // Made by the first transfer, whose setup has loaded libcurl.
  Reactor() : api_(*curl_api()) {
    multi_ = api_.multi_init();
    thread_ = std::thread([this] { run(); });
  }

  void add(std::unique_ptr<Transfer> transfer) {
    {
      std::lock_guard lock(mutex_);
      incoming_.push_back(std::move(transfer));
    }
    api_.multi_wakeup(multi_);
  }

 private:
  void run() {
    for (;;) {
      adopt_incoming();
      int running = 0;
      api_.multi_perform(multi_, &running);
      finish_done();
      // curl caps the wait by its own timers; the wakeup ends it early when a
      // new transfer arrives.
      api_.multi_poll(multi_, nullptr, 0, 60'000, nullptr);
    }
  }

  void adopt_incoming() {
    std::deque<std::unique_ptr<Transfer>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(incoming_);
    }
    for (auto& transfer : batch) {
      CURL* easy = transfer->easy();
      if (CURLMcode rc = api_.multi_add_handle(multi_, easy); rc != CURLM_OK) {
        transfer->finish(CURLE_FAILED_INIT);
        continue;
      }
      active_.emplace(easy, std::move(transfer));
    }
  }

  void finish_done() {
    int left = 0;
    while (CURLMsg* msg = api_.multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      CURLcode result = msg->data.result;
      api_.multi_remove_handle(multi_, easy);
      auto node = active_.extract(easy);
      if (!node.empty()) node.mapped()->finish(result);
    }
  }

  const CurlApi& api_;
  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::deque<std::unique_ptr<Transfer>> incoming_;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active_;  // reactor thread only
  std::thread thread_;
};

Reactor& reactor() {
  // Never destroyed: transfers still in flight at exit hold completion
  // handlers of runtimes that are already gone, so nothing may run them.
  static Reactor* instance = new Reactor;
  return *instance;
}

}  // namespace

void start_transfer(std::unique_ptr<Transfer> transfer) { reactor().add(std::move(transfer)); }

}  // namespace vaxel::tolva
