/*
 * Implements the four Tolva calls on top of http::send. Each call builds a GET or POST request to
 * api_base plus a fixed path and awaits it through exchange, which turns any failure into one
 * message prefixed by the call name and stage. It then decodes the body against a fixed record
 * schema into its result type. The encoders write JSON objects with members in insertion order and
 * compact them. A decode failure is replaced by a fixed message, so the reader's own text never
 * reaches the caller.
 */
#include "tolva/tolva.hpp"

#include "core/json.hpp"
#include "core/record.hpp"
#include "tolva/http.hpp"

namespace vaxel::tolva {
namespace {

using record::Field;
using record::Type;

const Field deployment_fields[] = {
    {"mode", Type::String, true},
    {"device_trust_enabled", Type::Bool, true},
};
const Field challenge_fields[] = {
    {"challenge_id", Type::Uuid, true},
    {"challenge", Type::String, true},
};
const Field auth_fields[] = {
    {"access_token", Type::String, true},
    {"user_id", Type::Uuid, true},
    {"email", Type::String, true},
};
const record::Schema deployment_schema{deployment_fields, true};
const record::Schema challenge_schema{challenge_fields, true};
const record::Schema auth_schema{auth_fields, true};

// Runs the exchange and turns its failure into "<call> request|HTTP|JSON: ...".
Task<Result<http::Response>> exchange(std::string_view call, http::Request request) {
  auto outcome = co_await http::send(std::move(request));
  // Any final status outside 400-599 arrives here as a Response, because send already turned
  // 400-599 into a Failure; success means the head and, when asked for, the whole body were read.
  if (auto* response = std::get_if<http::Response>(&outcome)) co_return std::move(*response);
  auto& failure = std::get<http::Failure>(outcome);
  std::string message(call);
  switch (failure.stage) {
    case http::Stage::Request: message += " request: "; break;
    case http::Stage::Status: message += " HTTP: "; break;
    // A body that could not be read to its end is reported under the JSON stage, for example
    // "challenge JSON: error reading a body from connection".
    case http::Stage::Body: message += " JSON: "; break;
  }
  co_return Error::msg(message + failure.reason);
}

// The reader's own message is not shown: the reason is fixed.
Error decode_error(std::string_view call) {
  return Error::msg(std::string(call) + " JSON: error decoding response body");
}

// The reader has checked the member; this only converts its text.
Uuid uuid_member(const OrderedJson& record, const char* name) {
  // A text that fails to parse yields a default Uuid, not an error.
  return Uuid::parse(record.at(name).get_ref<const std::string&>()).value_or(Uuid{});
}

// Requests are built by these functions, never as braced temporaries in a
// co_await argument list: g++ 12 destroys such temporaries twice.
http::Request get(std::string_view tolva_url, const char* path) {
  // The last member, read_body, is true so the answer body is collected for decoding.
  return {"GET", api_base(tolva_url) + path, {}, std::nullopt, true};
}

http::Request post(std::string_view tolva_url, const char* path, std::string body) {
  return {"POST", api_base(tolva_url) + path, {}, std::move(body), true};
}

}  // namespace

Result<DeploymentInfo> decode_deployment(std::string_view body) {
  auto record = record::read(body, deployment_schema);
  // The reader's error passes through unchanged here; only the calls replace it through
  // decode_error.
  if (!record) return std::move(record).error();
  return DeploymentInfo{record->at("mode").get<std::string>(), record->at("device_trust_enabled").get<bool>()};
}

Result<ChallengeResponse> decode_challenge(std::string_view body) {
  auto record = record::read(body, challenge_schema);
  if (!record) return std::move(record).error();
  return ChallengeResponse{uuid_member(*record, "challenge_id"), record->at("challenge").get<std::string>()};
}

Result<AuthResponse> decode_auth(std::string_view body) {
  auto record = record::read(body, auth_schema);
  if (!record) return std::move(record).error();
  return AuthResponse{record->at("access_token").get<std::string>(), uuid_member(*record, "user_id"),
                      record->at("email").get<std::string>()};
}

std::string api_base(std::string_view tolva_url) {
  while (tolva_url.ends_with('/')) tolva_url.remove_suffix(1);
  return std::string(tolva_url) + "/api/v1";
}

std::string encode(const ChallengeBody& body) {
  OrderedJson j;
  j["device_id"] = body.device_id;
  j["tenant"] = body.tenant;
  return json::compact(j);
}

std::string encode(const RegisterBody& body) {
  OrderedJson j;
  j["device_id"] = body.device_id;
  j["tenant"] = body.tenant;
  j["public_key"] = body.public_key;
  j["label"] = body.label;
  j["factory_serial"] = body.factory_serial;
  // An absent user_id leaves the key out entirely; a present one is written as its text form,
  // after factory_serial.
  if (body.user_id) j["user_id"] = body.user_id->str();
  return json::compact(j);
}

std::string encode(const AuthBody& body) {
  OrderedJson j;
  j["device_id"] = body.device_id;
  j["tenant"] = body.tenant;
  j["challenge_id"] = body.challenge_id.str();
  j["signature"] = body.signature;
  return json::compact(j);
}

Task<Result<DeploymentInfo>> deployment(std::string tolva_url) {
  auto response = co_await exchange("deployment", get(tolva_url, "/deployment"));
  if (!response) co_return std::move(response).error();
  auto info = decode_deployment(response->body);
  if (!info) co_return decode_error("deployment");
  co_return std::move(*info);
}

Task<Result<ChallengeResponse>> challenge(std::string tolva_url, ChallengeBody body) {
  auto response = co_await exchange("challenge", post(tolva_url, "/device/challenge", encode(body)));
  if (!response) co_return std::move(response).error();
  auto answer = decode_challenge(response->body);
  if (!answer) co_return decode_error("challenge");
  co_return std::move(*answer);
}

Task<Status> register_device(std::string tolva_url, Headers headers, RegisterBody body) {
  auto request = post(tolva_url, "/device/register", encode(body));
  // The given headers replace the empty default list; send rejects the request if any name or
  // value holds a disallowed byte.
  request.headers = std::move(headers);
  request.read_body = false;  // the answer carries nothing the agent uses
  auto response = co_await exchange("register", std::move(request));
  // With read_body false, only the status decides the result: a 400-599 answer still fails as
  // "register HTTP: ...", and anything else succeeds.
  if (!response) co_return std::move(response).error();
  co_return Status{};
}

Task<Result<AuthResponse>> auth(std::string tolva_url, AuthBody body) {
  auto response = co_await exchange("auth", post(tolva_url, "/device/auth", encode(body)));
  if (!response) co_return std::move(response).error();
  auto answer = decode_auth(response->body);
  if (!answer) co_return decode_error("auth");
  co_return std::move(*answer);
}

}  // namespace vaxel::tolva
