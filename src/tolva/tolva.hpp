// The Tolva API client: the four calls of the HTTP JSON API under
// "<tolva_url>/api/v1". Each call builds its own client, sends one request and
// yields its record or one message ("challenge HTTP: ..."). While a call waits
// on the network it holds no runtime thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/uuid.hpp"

namespace vaxel::tolva {

template <class T>
using Task = boost::asio::awaitable<T>;

struct DeploymentInfo {
  std::string mode;
  bool device_trust_enabled = false;
};

struct ChallengeBody {
  std::string device_id;
  std::string tenant;
};

struct ChallengeResponse {
  Uuid challenge_id;
  std::string challenge;
};

struct RegisterBody {
  std::string device_id;
  std::string tenant;
  std::string public_key;
  std::string label;
  std::string factory_serial;
  std::optional<Uuid> user_id;  // left out of the body when absent
};

struct AuthBody {
  std::string device_id;
  std::string tenant;
  Uuid challenge_id;
  std::string signature;
};

struct AuthResponse {
  std::string access_token;
  Uuid user_id;
  std::string email;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// "<tolva_url without trailing slashes>/api/v1".
std::string api_base(std::string_view tolva_url);

// Compact request bodies, members in declared order.
std::string encode(const ChallengeBody& body);
std::string encode(const RegisterBody& body);
std::string encode(const AuthBody& body);

// Tolva's answer bodies as the calls read them: one JSON value holding the
// record as an object or as an array of its members' values. A failure
// carries the JSON reader's message; the calls report it as "error decoding
// response body".
Result<DeploymentInfo> decode_deployment(std::string_view body);
Result<ChallengeResponse> decode_challenge(std::string_view body);
Result<AuthResponse> decode_auth(std::string_view body);

Task<Result<DeploymentInfo>> deployment(std::string tolva_url);
Task<Result<ChallengeResponse>> challenge(std::string tolva_url, ChallengeBody body);
// The register call ("register" is a reserved word in C++).
Task<Status> register_device(std::string tolva_url, Headers headers, RegisterBody body);
Task<Result<AuthResponse>> auth(std::string tolva_url, AuthBody body);

}  // namespace vaxel::tolva
