/*
 * Implements the development Tolva's request handling. handle matches a request's path and method
 * against a fixed route table and calls the member handler, which reads a JSON body and answers in
 * JSON. A device is registered under a tenant-and-id key with an Ed25519 public key. challenge
 * issues 32 random bytes under a fresh UUID, and auth consumes that challenge, checks the
 * signature with libsodium against the stored key, and returns a random token. Both maps are in
 * memory, so registration must come before challenge, and challenge before auth.
 */
#include "tolva.hpp"

#include <sodium.h>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "crypto/crypto.hpp"

namespace tolva_dev {
namespace {

using nlohmann::json;

// Every handler answers through here, so each response is labelled application/json. The body is
// the JSON dumped without indentation.
Response answer(const Request& request, http::status status, const json& body) {
  Response response(status, request.version());
  response.set(http::field::content_type, "application/json");
  response.body() = body.dump();
  return response;
}

// Errors share one shape: {"error": message}.
Response fail(const Request& request, http::status status, std::string_view message) {
  return answer(request, status, json{{"error", message}});
}

// The members a handler needs, all strings; nothing when the body lacks one.
std::optional<std::vector<std::string>> strings(const Request& request,
                                                std::initializer_list<const char*> names) {
  // With exceptions off, malformed JSON becomes a discarded value that is not an object, so it
  // yields nothing. Values come back in the order of names, and callers index them by position.
  json body = json::parse(request.body(), nullptr, false);
  if (!body.is_object()) return std::nullopt;
  std::vector<std::string> out;
  for (const char* name : names) {
    auto it = body.find(name);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    out.push_back(it->get<std::string>());
  }
  return out;
}

// Fails when the base64url text does not decode or has the wrong length. A 31- or 33-byte key is
// refused where crypto_sign_PUBLICKEYBYTES is required.
std::optional<std::vector<unsigned char>> decode(std::string_view text, std::size_t size) {
  auto bytes = vaxel::crypto::decode_b64url(text);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::vector<unsigned char>(bytes->data(), bytes->data() + bytes->size());
}

// The NUL separator keeps pairs apart: ("a","bc") gives "a\0bc" and ("ab","c") gives "ab\0c".
std::string device_key(const std::string& tenant, const std::string& device_id) {
  return tenant + '\0' + device_id;
}

std::string header(const Request& request, std::string_view name) {
  auto it = request.find(name);
  return it == request.end() ? std::string() : std::string(it->value());
}

}  // namespace

// Paths are compared exactly, without the query. The first entry with the right path and method
// wins.
const Tolva::Route Tolva::routes_[] = {
    {http::verb::get, "/api/v1/deployment", &Tolva::deployment},
    {http::verb::post, "/api/v1/device/register", &Tolva::register_device},
    {http::verb::post, "/api/v1/device/challenge", &Tolva::challenge},
    {http::verb::post, "/api/v1/device/auth", &Tolva::auth},
    {http::verb::get, "/", &Tolva::page},
};

// path_known separates a wrong method from a wrong path. GET /api/v1/device/auth gets 405, and GET
// /nope gets 404. "/?agent=x" is cut to "/" before matching.
std::optional<Response> Tolva::handle(const Request& request) {
  std::string_view target = request.target();
  std::string_view path = target.substr(0, target.find('?'));
  bool path_known = false;
  for (const Route& route : routes_) {
    if (route.path != path) continue;
    path_known = true;
    if (route.method != request.method()) continue;
    // Returning before the handler runs means a stalled challenge is never recorded.
    if (options_.stall_challenges && route.handler == &Tolva::challenge) return std::nullopt;
    return (this->*route.handler)(request);
  }
  if (path_known) return fail(request, http::status::method_not_allowed, "method not allowed");
  return fail(request, http::status::not_found, "not found");
}

Response Tolva::deployment(const Request& request) {
  return answer(request, http::status::ok, json{{"mode", "dev"}, {"device_trust_enabled", true}});
}

// Enrollment is open when neither secret is configured. Otherwise either configured header
// suffices, and a header for an unconfigured secret never matches.
bool Tolva::enrollment_allowed(const Request& request) const {
  if (!options_.enrollment_code && !options_.pairing_secret) return true;
  // Header values arrive without surrounding white space.
  auto matches = [&](const std::optional<std::string>& expected, std::string_view name) {
    return expected && header(request, name) == vaxel::text::trim(*expected);
  };
  return matches(options_.enrollment_code, "x-tolva-enrollment-code") ||
         matches(options_.pairing_secret, "x-tolva-device-pairing");
}

// Checks run in this order: required fields, key decoding, enrollment permission, then user_id. A
// malformed key therefore gets 400 even without permission.
Response Tolva::register_device(const Request& request) {
  auto fields = strings(request, {"device_id", "tenant", "public_key"});
  if (!fields) return fail(request, http::status::bad_request, "device_id, tenant and public_key required");
  auto public_key = decode((*fields)[2], crypto_sign_PUBLICKEYBYTES);
  if (!public_key) return fail(request, http::status::bad_request, "public_key is not an Ed25519 key");
  if (!enrollment_allowed(request)) return fail(request, http::status::forbidden, "enrollment not allowed");

  std::optional<vaxel::Uuid> user_id;
  // This parse cannot throw, because strings already found the body to be a valid JSON object.
  json body = json::parse(request.body());
  // user_id is optional. When present, it must be a string holding a UUID, or the request gets
  // 400.
  if (auto it = body.find("user_id"); it != body.end()) {
    if (it->is_string()) user_id = vaxel::Uuid::parse(it->get<std::string>());
    if (!user_id) return fail(request, http::status::bad_request, "user_id is not a UUID");
  }

  auto key = device_key((*fields)[1], (*fields)[0]);
  auto it = devices_.find(key);
  // Registering again with the same key succeeds and may replace user_id. A different key gets
  // 409.
  if (it != devices_.end() && it->second.public_key != *public_key)
    return fail(request, http::status::conflict, "device registered with another key");
  if (it == devices_.end())
    it = devices_.emplace(key, Device{*public_key, vaxel::crypto::random_uuid_v4()}).first;
  if (user_id) it->second.user_id = *user_id;
  // New and repeated registrations both answer 201 with the stored user id.
  return answer(request, http::status::created, json{{"ok", true}, {"user_id", it->second.user_id.str()}});
}

Response Tolva::challenge(const Request& request) {
  auto fields = strings(request, {"device_id", "tenant"});
  if (!fields) return fail(request, http::status::bad_request, "device_id and tenant required");
  auto key = device_key((*fields)[1], (*fields)[0]);
  if (!devices_.count(key)) return fail(request, http::status::not_found, "unknown device");

  std::vector<unsigned char> bytes(32);
  vaxel::crypto::random_bytes(bytes);
  std::string id = vaxel::crypto::random_uuid_v4().str();
  std::string text = vaxel::crypto::encode_b64url(bytes);
  // The challenge records which device key it was issued to, so auth can refuse a signature sent
  // under another device.
  challenges_[id] = Challenge{key, std::move(bytes)};
  return answer(request, http::status::ok, json{{"challenge_id", id}, {"challenge", text}});
}

Response Tolva::auth(const Request& request) {
  auto fields = strings(request, {"device_id", "tenant", "challenge_id", "signature"});
  if (!fields) return fail(request, http::status::bad_request, "device_id, tenant, challenge_id and signature required");
  // The lookup uses the parsed id's str() form, the same form challenge stored. Text that is not a
  // UUID is reported as an unknown challenge.
  auto id = vaxel::Uuid::parse((*fields)[2]);
  auto it = id ? challenges_.find(id->str()) : challenges_.end();
  if (it == challenges_.end()) return fail(request, http::status::unauthorized, "unknown challenge");
  // The challenge is moved out before the erase, since the erase destroys the map entry.
  Challenge challenge = std::move(it->second);
  challenges_.erase(it);  // one answer per challenge, right or wrong

  auto key = device_key((*fields)[1], (*fields)[0]);
  auto device = devices_.find(key);
  auto signature = decode((*fields)[3], crypto_sign_BYTES);
  // Each failure gets the same 401 message: wrong device for the challenge, unregistered device,
  // undecodable signature, or failed verification.
  if (challenge.device != key || device == devices_.end() || !signature ||
      crypto_sign_verify_detached(signature->data(), challenge.bytes.data(), challenge.bytes.size(),
                                  device->second.public_key.data()) != 0)
    return fail(request, http::status::unauthorized, "signature refused");

  std::vector<unsigned char> token(32);
  vaxel::crypto::random_bytes(token);
  return answer(request, http::status::ok,
                json{{"access_token", vaxel::crypto::encode_b64url(token)},
                     {"user_id", device->second.user_id.str()},
                     {"email", (*fields)[0] + "@tolva.test"}});
}

}  // namespace tolva_dev
