#include "tolva/http.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include "tolva/ca_bundle.hpp"
#include "tolva/curl_api.hpp"
#include "tolva/reactor.hpp"
#include "tolva/reason.hpp"
#include "tolva/url.hpp"

namespace vaxel::tolva::http {
namespace {

std::string for_url(std::string_view url) {
  std::string out = " for url (";
  out += url;
  out += ')';
  return out;
}

std::string status_reason(long status, std::string_view url) {
  char code[16];
  std::snprintf(code, sizeof code, "%03ld", status);
  std::string out = status < 500 ? "HTTP status client error (" : "HTTP status server error (";
  out += code;
  out += ' ';
  out += reason_phrase(status);
  out += ')';
  return out + for_url(url);
}

// A header value may hold a tab and the bytes 0x20 to 0xFF except DEL; a line
// break would let a value smuggle further header lines.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if (!(c == '\t' || (c >= 0x20 && c != 0x7F))) return false;
  return true;
}

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (c <= 0x20 || c >= 0x7F || c == ':') return false;
  return true;
}

bool iequals_prefix(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// A Location header with a non-empty value: curl follows it on a 3xx.
bool is_location(std::string_view line) {
  if (!iequals_prefix(line, "location:")) return false;
  line.remove_prefix(9);
  return line.find_first_not_of(" \t\r\n") != std::string_view::npos;
}

const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// One request on its own easy handle. Everything but the constructor runs on
// the reactor thread.
class Exchange final : public Transfer {
 public:
  using Deliver = std::function<void(Outcome)>;

  Exchange(Request request, std::string url, Deliver deliver)
      : request_(std::move(request)), url_(std::move(url)), deliver_(std::move(deliver)) {}
  ~Exchange() override {
    if (easy_) api_->easy_cleanup(easy_);
    if (headers_) api_->slist_free_all(headers_);
  }

  bool setup();
  CURL* easy() const override { return easy_; }
  void finish(CURLcode result) override { deliver_(classify(result)); }

 private:
  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_body(char* data, size_t size, size_t count, void* self);
  bool head_complete();
  Outcome classify(CURLcode result);
  std::string effective_url() const;

  Request request_;
  std::string url_;  // normalised
  Deliver deliver_;
  const CurlApi* api_ = nullptr;  // set once setup has loaded libcurl
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;

  bool location_ = false;    // the head being read carries a Location
  bool redirected_ = false;  // curl has followed (or tried to follow) a redirect
  std::string head_url_;     // the URL that answered with the last complete head
  std::optional<long> final_status_;
  std::string body_;
};

bool Exchange::setup() {
  api_ = curl_api();
  if (!api_) return false;
  easy_ = api_->easy_init();
  if (!easy_) return false;
  auto append = [this](const std::string& line) {
    curl_slist* next = api_->slist_append(headers_, line.c_str());
    if (next) headers_ = next;
    return next != nullptr;
  };
  bool ok = true;
  if (request_.json_body) ok = ok && append("Content-Type: application/json");
  ok = ok && append("Expect:");  // never wait for a 100 Continue
  for (const auto& [name, value] : request_.headers) ok = ok && append(name + ": " + value);
  if (!ok) return false;

  auto bundle = ca_bundle();
  curl_blob blob{const_cast<unsigned char*>(bundle.data()), bundle.size(), CURL_BLOB_NOCOPY};

  api_->easy_setopt(easy_, CURLOPT_URL, url_.c_str());
  api_->easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  api_->easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  api_->easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  api_->easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
  api_->easy_setopt(easy_, CURLOPT_MAXREDIRS, 10L);
  api_->easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  api_->easy_setopt(easy_, CURLOPT_CAINFO, nullptr);
  api_->easy_setopt(easy_, CURLOPT_CAPATH, nullptr);
  api_->easy_setopt(easy_, CURLOPT_CAINFO_BLOB, &blob);
  api_->easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
  api_->easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
  api_->easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  api_->easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
  api_->easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Exchange::on_header);
  api_->easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  api_->easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Exchange::on_body);
  api_->easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  // curl reads http_proxy only in lower case (a CGI guard); the agent never
  // runs as CGI, so HTTP_PROXY is honoured too. NO_PROXY still applies.
  if (url_.starts_with("http://") && !std::getenv("http_proxy"))
    if (const char* proxy = env("HTTP_PROXY")) api_->easy_setopt(easy_, CURLOPT_PROXY, proxy);
  if (request_.json_body) {
    api_->easy_setopt(easy_, CURLOPT_POST, 1L);
    api_->easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                      static_cast<curl_off_t>(request_.json_body->size()));
    api_->easy_setopt(easy_, CURLOPT_POSTFIELDS, request_.json_body->data());
  } else {
    api_->easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  }
  return true;
}

size_t Exchange::on_header(char* data, size_t size, size_t count, void* user) {
  auto& self = *static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    self.location_ = false;
    self.body_.clear();
  } else if (line == "\r\n" || line == "\n") {
    if (!self.head_complete()) return 0;  // ends the transfer, body unread
  } else if (is_location(line)) {
    self.location_ = true;
  }
  return line.size();
}

size_t Exchange::on_body(char* data, size_t size, size_t count, void* user) {
  auto& self = *static_cast<Exchange*>(user);
  self.body_.append(data, size * count);
  return size * count;
}

// Whether to go on reading after a complete response head.
bool Exchange::head_complete() {
  long status = 0;
  api_->easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  head_url_ = effective_url();
  if (status < 200) return true;  // an interim response; the final one follows
  if (status >= 300 && status < 400 && location_) {
    redirected_ = true;  // curl follows it
    return true;
  }
  final_status_ = status;
  bool error_status = status >= 400 && status <= 599;
  return request_.read_body && !error_status;
}

std::string Exchange::effective_url() const {
  if (!redirected_) return url_;
  char* url = nullptr;
  api_->easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url);
  if (!url) return url_;
  return normalize_url(url).value_or(url);
}

Outcome Exchange::classify(CURLcode result) {
  if (final_status_) {
    long status = *final_status_;
    if (status >= 400 && status <= 599) return Failure{Stage::Status, status_reason(status, head_url_)};
    if (!request_.read_body || result == CURLE_OK) return Response{status, std::move(body_)};
    return Failure{Stage::Body, "error reading a body from connection"};
  }
  bool bad_target = result == CURLE_UNSUPPORTED_PROTOCOL || result == CURLE_URL_MALFORMAT;
  if (result == CURLE_TOO_MANY_REDIRECTS || (redirected_ && bad_target))
    return Failure{Stage::Request, "error following redirect" + for_url(head_url_)};
  if (result == CURLE_URL_MALFORMAT) return Failure{Stage::Request, "builder error" + for_url(url_)};
  return Failure{Stage::Request, "error sending request" + for_url(effective_url())};
}

template <class Token>
auto async_send(Request request, std::string url, Token&& token) {
  return boost::asio::async_initiate<Token, void(Outcome)>(
      [](auto handler, Request request, std::string url) {
        using Handler = decltype(handler);
        // The work guard keeps the awaiting runtime alive while the reactor
        // holds the call.
        auto guard = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                         boost::asio::execution::outstanding_work.tracked);
        struct Pending {
          Handler handler;
          decltype(guard) work;
        };
        auto pending = std::make_shared<std::optional<Pending>>(Pending{std::move(handler), std::move(guard)});
        // The handler goes to the runtime; the guard stays here until the
        // post has returned. Until then the runtime cannot run out of work,
        // so it is not torn down while this thread is still inside it (a
        // command's runtime ends as soon as its last call has completed).
        // After that, nothing the reactor keeps refers to the runtime.
        auto deliver = [pending](Outcome outcome) {
          if (!*pending) return;
          Pending taken = std::move(**pending);
          pending->reset();
          auto executor = boost::asio::get_associated_executor(taken.handler);
          boost::asio::post(executor, [handler = std::move(taken.handler), outcome = std::move(outcome)]() mutable {
            std::move(handler)(std::move(outcome));
          });
        };
        std::string shown = url;
        auto exchange = std::make_unique<Exchange>(std::move(request), std::move(url), deliver);
        if (!exchange->setup()) {
          deliver(Failure{Stage::Request, "builder error" + for_url(shown)});
          return;
        }
        start_transfer(std::move(exchange));
      },
      token, std::move(request), std::move(url));
}

}  // namespace

Task<Outcome> send(Request request) {
  auto url = normalize_url(request.url);
  if (!url) co_return Failure{Stage::Request, "builder error"};
  if (!is_http_url(*url)) co_return Failure{Stage::Request, "builder error" + for_url(*url)};
  for (const auto& [name, value] : request.headers)
    if (!valid_header_name(name) || !valid_header_value(value))
      co_return Failure{Stage::Request, "builder error" + for_url(*url)};
  co_return co_await async_send(std::move(request), std::move(*url), boost::asio::use_awaitable);
}

}  // namespace vaxel::tolva::http
