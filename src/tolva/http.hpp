// One HTTP exchange with Tolva: builds the request, sends it through the curl
// reactor and classifies the outcome into the three failure stages the calls
// report ("request", "HTTP", "JSON").
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "tolva/tolva.hpp"

namespace vaxel::tolva::http {

struct Request {
  std::string method;                    // "GET" or "POST"
  std::string url;                       // as built; parsed only here
  Headers headers;                       // extra headers
  std::optional<std::string> json_body;  // sent as application/json
  bool read_body = true;                 // false: done once the final head is in
};

struct Response {
  long status = 0;
  std::string body;  // empty unless read_body
};

enum class Stage {
  Request,  // not built, or no response head (step 3)
  Status,   // a 400-599 final status (step 4)
  Body,     // the body could not be read to its end (step 6)
};

struct Failure {
  Stage stage;
  std::string reason;  // "error sending request for url (...)" and the like
};

using Outcome = std::variant<Response, Failure>;

// Completes on the awaiting coroutine's executor; no runtime thread is held
// while the network is waited on.
Task<Outcome> send(Request request);

}  // namespace vaxel::tolva::http
