/*
 * Implements the fake HTTP server. The constructor binds a loopback socket on a port the kernel
 * chooses and starts an acceptor thread, which starts one serve thread per connection. Each serve
 * thread parses requests with read_request, records them under the mutex and wakes waiters, then
 * asks reply_for for a Reply and writes it as its mode says. The one mutex guards the script
 * cursor, the handler, the recorded requests, the connection list and the stopped flag. stop shuts
 * every socket down to wake blocked threads, joins them, and only then closes the descriptors.
 */
#include "support/fake_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace vaxel::test {
namespace {

// Compares byte by byte, ignoring case; the four-iterator std::equal returns false when the
// lengths differ, so a prefix never matches. The cast to unsigned char keeps tolower defined for
// bytes above 127.
bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return std::tolower((unsigned char)x) == std::tolower((unsigned char)y); });
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a send to a peer that has gone return an error instead of raising SIGPIPE
    // in the test process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    // A send may write only part of the data; the loop resends the rest until it is all out or a
    // send returns zero or an error.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Strips only spaces and tabs from both ends, the whitespace a header value may carry after its
// colon.
std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 500: return "Internal Server Error";
    default: return "Whatever";  // clients must not rely on the server's phrase
  }
}

// Reads one request; false when the peer closed or sent garbage.
bool read_request(int fd, std::string& buffer, RecordedRequest& out) {
  char chunk[4096];
  std::size_t end;
  // Reads until the blank line that ends the head. Bytes past it, the body or the next request on
  // the connection, stay in buffer for the steps below or the next call.
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  // Keeps the request line and headers, with the last header's CRLF but not the blank line. For a
  // request "GET / HTTP/1.1\r\nHost: x\r\n\r\n" it is "GET / HTTP/1.1\r\nHost: x\r\n".
  out.head = buffer.substr(0, end + 2);
  std::string_view rest(out.head);
  auto line_end = rest.find("\r\n");
  std::string_view request_line = rest.substr(0, line_end);
  // head always ends in CRLF, so line_end is never npos here and each header line below also ends
  // in CRLF.
  rest.remove_prefix(line_end + 2);
  auto sp1 = request_line.find(' ');
  // The first and last spaces bracket the target, so a target that holds spaces keeps them. A line
  // with only one space is refused.
  auto sp2 = request_line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return false;
  out.method = request_line.substr(0, sp1);
  out.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t length = 0;
  while (!rest.empty()) {
    line_end = rest.find("\r\n");
    std::string_view line = rest.substr(0, line_end);
    rest.remove_prefix(line_end + 2);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string name(line.substr(0, colon));
    std::string value = trim(line.substr(colon + 1));
    // If several Content-Length headers come, the last one sets the length.
    if (iequals(name, "content-length")) length = std::stoul(value);
    out.headers.emplace_back(std::move(name), std::move(value));
  }
  // Drops the head and its blank line (end + 4 bytes), so buffer now starts at the body.
  buffer.erase(0, end + 4);
  // With no Content-Length the length stays zero and the body is empty.
  while (buffer.size() < length) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  out.body = buffer.substr(0, length);
  // Whatever follows the body stays in buffer for the next request on this connection.
  buffer.erase(0, length);
  return true;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

Reply Reply::json(int status, std::string body) {
  Reply r = empty(status);
  // Sets Content-Type as the only header; serve adds Content-Length when it sends the reply.
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

Reply Reply::redirect(int status, std::string location) {
  Reply r = empty(status);
  r.headers = {{"Location", std::move(location)}};
  return r;
}

Reply Reply::empty(int status) {
  Reply r;
  r.status = status;
  return r;
}

// Takes the reply by value, so the caller's Reply keeps its mode and the changed copy is returned.
Reply Reply::with_mode(Mode mode, Reply reply) {
  reply.mode = mode;
  return reply;
}

Reply Reply::with_mode(Mode mode) { return with_mode(mode, empty(200)); }

FakeServer::FakeServer(std::vector<Reply> script) : script_(std::move(script)) {
  // An empty script becomes one 200 reply, so the handler below always has a last element to
  // index.
  if (script_.empty()) script_.push_back(Reply::empty(200));
  // The default handler reads script_ and next_ under the mutex, because several connection
  // threads can call it at once.
  handler_ = [this](const RecordedRequest&) {
    std::lock_guard lock(mutex_);
    // Clamps the cursor to the last index: with a script of two replies, the third and every later
    // request get the second reply.
    const Reply& r = script_[std::min(next_, script_.size() - 1)];
    ++next_;
    return r;
  };
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays 0 in the zeroed address, so the kernel picks a free one; getsockname reads it
  // back into addr.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("fake server: cannot listen");
  port_ = ntohs(addr.sin_port);
  // The acceptor starts last, once listen_fd_ and port_ hold their values.
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeServer::FakeServer(std::function<Reply(const RecordedRequest&)> handler) : FakeServer() {
  // The delegated constructor has already started the acceptor, so the handler is replaced under
  // the mutex.
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

FakeServer::~FakeServer() { stop(); }

std::string FakeServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeServer::wait_for_requests(std::size_t n) const {
  std::unique_lock lock(mutex_);
  arrived_.wait(lock, [&] { return requests_.size() >= n; });
}

// The destructor calls this again after an explicit stop; stopped_ makes every call after the
// first return at once.
void FakeServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    // shutdown wakes the threads blocked in accept and recv.
    ::shutdown(listen_fd_, SHUT_RDWR);
    // Shutdown, not close, keeps each descriptor number taken until its thread is joined, so no
    // new socket can reuse it while a thread still reads.
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    arrived_.notify_all();
  }
  // Joined outside the lock: accept_loop and serve take the mutex themselves, and holding it here
  // would deadlock.
  acceptor_.join();
  for (auto& t : threads_) t.join();
  for (int fd : connections_) ::close(fd);
  ::close(listen_fd_);
}

void FakeServer::accept_loop() {
  for (;;) {
    // SOCK_CLOEXEC keeps connection sockets out of any program the test process starts.
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex_);
    // After stop, accept fails because of the shutdown. A connection accepted just as stop ran is
    // closed at once rather than served.
    if (fd < 0 || stopped_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    connections_.push_back(fd);
    // The descriptor and its thread are added under the lock that stop takes, so stop sees both of
    // them or neither.
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

// Copies the handler under the lock and calls the copy outside it. The default handler takes the
// mutex itself, and a user handler may be slow, so calling it under the lock would deadlock or
// hold up the other threads.
Reply FakeServer::reply_for(const RecordedRequest& request) {
  std::function<Reply(const RecordedRequest&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  return handler(request);
}

void FakeServer::serve(int fd) {
  std::string buffer;
  for (;;) {
    RecordedRequest request;
    // One pass per request on a keep-alive connection; buffer carries leftover bytes from one pass
    // to the next.
    if (!read_request(fd, buffer, request)) break;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the reply is chosen, so wait_for_requests and requests() also see requests
      // that are never answered.
      requests_.push_back(request);
      arrived_.notify_all();
    }
    Reply reply = reply_for(request);
    // The delay sleeps only this connection's thread.
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    if (reply.mode == Reply::Mode::Never) {
      char c;
      // Never mode reads and discards input until the peer closes or stop shuts the socket down,
      // and sends nothing.
      while (::recv(fd, &c, 1, 0) > 0) {
      }
      break;
    }
    if (reply.mode == Reply::Mode::Close) break;
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    bool has_length = false;
    for (const auto& [name, value] : reply.headers) {
      head += name + ": " + value + "\r\n";
      has_length = has_length || iequals(name, "content-length");
    }
    bool cut = reply.mode == Reply::Mode::CloseMidBody || reply.mode == Reply::Mode::StallMidBody;
    // Cut modes announce ten bytes more than they send: for the 9-byte body {"partial the head
    // says 19.
    std::size_t announced = reply.body.size() + (cut ? 10 : 0);
    // A Content-Length the reply sets itself is sent as given and not checked against the body.
    if (!has_length) head += "Content-Length: " + std::to_string(announced) + "\r\n";
    head += "\r\n";
    // Head and body go out in one send_all. CloseMidBody ends right after it, so the announced
    // length is never met.
    if (!send_all(fd, head + reply.body) || reply.mode == Reply::Mode::CloseMidBody) break;
    if (reply.mode == Reply::Mode::StallMidBody) {
      char c;
      while (::recv(fd, &c, 1, 0) > 0) {
      }
      break;
    }
  }
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace vaxel::test
