// A development Tolva: the four device endpoints under /api/v1, with devices
// and challenges in memory. Not the product: just enough of the server for
// the agent's tests, demos and manual runs.
#pragma once

#include <boost/beast/http.hpp>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/uuid.hpp"

namespace tolva_dev {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

struct Options {
  unsigned port = 0;                          // 0: the system picks one
  std::optional<std::string> enrollment_code;  // set: registration needs a header
  std::optional<std::string> pairing_secret;
  bool stall_challenges = false;  // accept POST /device/challenge, never answer
};

class Tolva {
 public:
  explicit Tolva(Options options) : options_(std::move(options)) {}

  // The answer to one request, or nothing for a request left unanswered.
  // Runs on the server's one thread.
  std::optional<Response> handle(const Request& request);

 private:
  struct Device {
    std::vector<unsigned char> public_key;  // 32 bytes
    vaxel::Uuid user_id;
  };
  struct Challenge {
    std::string device;  // key into devices_
    std::vector<unsigned char> bytes;
  };

  Response deployment(const Request& request);
  Response register_device(const Request& request);
  Response challenge(const Request& request);
  Response auth(const Request& request);
  Response page(const Request& request);  // the sign-in page, page.cpp
  bool enrollment_allowed(const Request& request) const;

  using Handler = Response (Tolva::*)(const Request&);
  struct Route {
    http::verb method;
    std::string_view path;
    Handler handler;
  };
  static const Route routes_[];

  Options options_;
  std::map<std::string, Device> devices_;        // by tenant and device id
  std::map<std::string, Challenge> challenges_;  // by challenge id, single use
};

}  // namespace tolva_dev
