// A scripted HTTP/1.1 server on 127.0.0.1 for tests: it records every request
// as received and answers from a script. Plain blocking sockets, one thread per
// connection; connections stay open for further requests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vaxel::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;
  HeaderList headers;  // in the order received, names as sent
  std::string body;
  std::string head;    // the raw request line and header lines

  // The first header of that name (any case), if present.
  std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
  enum class Mode {
    Answer,        // status, headers and body
    Never,         // keep the connection open, never answer
    Close,         // close the connection without answering
    CloseMidBody,  // announce the body's length plus ten, send the body, close
    StallMidBody,  // announce the body's length plus ten, send the body, wait
  };

  int status = 200;
  HeaderList headers;  // Content-Length is added unless given
  std::string body;
  Mode mode = Mode::Answer;
  std::chrono::milliseconds delay{0};  // before answering

  static Reply empty(int status);  // no body
  static Reply json(int status, std::string body);
  static Reply redirect(int status, std::string location);
  static Reply with_mode(Mode mode, Reply reply);
  static Reply with_mode(Mode mode);  // status 200, no body
  static Reply never() { return with_mode(Mode::Never); }
};

class FakeServer {
 public:
  // Answers the requests in turn with the script's replies; once the script
  // is used up its last reply repeats. An empty script answers 200, no body.
  explicit FakeServer(std::vector<Reply> script = {});
  // Answers every request with what the function returns.
  explicit FakeServer(std::function<Reply(const RecordedRequest&)> handler);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string url() const;

  std::vector<RecordedRequest> requests() const;
  // Blocks until at least n requests have arrived.
  void wait_for_requests(std::size_t n) const;

  // Stops accepting and closes every connection (also those never answered).
  void stop();

 private:
  void accept_loop();
  void serve(int fd);
  Reply reply_for(const RecordedRequest& request);

  std::function<Reply(const RecordedRequest&)> handler_;
  std::vector<Reply> script_;
  std::size_t next_ = 0;

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  bool stopped_ = false;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<RecordedRequest> requests_;
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace vaxel::test
