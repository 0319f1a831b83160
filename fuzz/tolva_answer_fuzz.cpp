// One of Tolva's answer bodies (chosen at build time by VAXEL_FUZZ_ANSWER) as
// the client reads it. What it accepts, written back as an object and as an
// array, must read back the same.
#include "check.hpp"
#include "core/json.hpp"
#include "tolva/tolva.hpp"

using namespace vaxel;
using namespace vaxel::tolva;

namespace {

OrderedJson members(const DeploymentInfo& r) {
  OrderedJson j;
  j["mode"] = r.mode;
  j["device_trust_enabled"] = r.device_trust_enabled;
  return j;
}
OrderedJson members(const ChallengeResponse& r) {
  OrderedJson j;
  j["challenge_id"] = r.challenge_id.str();
  j["challenge"] = r.challenge;
  return j;
}
OrderedJson members(const AuthResponse& r) {
  OrderedJson j;
  j["access_token"] = r.access_token;
  j["user_id"] = r.user_id.str();
  j["email"] = r.email;
  return j;
}

bool same(const DeploymentInfo& a, const DeploymentInfo& b) {
  return a.mode == b.mode && a.device_trust_enabled == b.device_trust_enabled;
}
bool same(const ChallengeResponse& a, const ChallengeResponse& b) {
  return a.challenge_id == b.challenge_id && a.challenge == b.challenge;
}
bool same(const AuthResponse& a, const AuthResponse& b) {
  return a.access_token == b.access_token && a.user_id == b.user_id && a.email == b.email;
}

template <class Decode>
void check(Decode decode, std::string_view body) {
  auto answer = decode(body);
  if (!answer) {
    FUZZ_CHECK(fuzz::has_position(answer.error().message));
    return;
  }
  const OrderedJson object = members(*answer);
  OrderedJson array = OrderedJson::array();
  for (const auto& [name, value] : object.items()) array.push_back(value);
  for (const OrderedJson& form : {object, array}) {
    auto again = decode(json::compact(form));
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(same(*again, *answer));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  check(VAXEL_FUZZ_ANSWER, fuzz::as_text(data, size));
  return 0;
}
