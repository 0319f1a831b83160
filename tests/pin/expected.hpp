// The exact outputs the sign-in and status tests expect, for the device they
// set up (dev-1 in tenant acme).
#pragma once

#include <initializer_list>
#include <string>

namespace vaxel::test {

inline std::string lines(std::initializer_list<std::string> items) {
  std::string out;
  for (const auto& line : items) out += line + "\n";
  return out;
}

inline std::string bool_text(bool value) { return value ? "true" : "false"; }

// `mode` and `trust` as JSON text: "null", "\"dev\"", "true" and so on.
inline std::string status_out(const std::string& url, bool pin_required, const std::string& mode = "null",
                              const std::string& trust = "null") {
  return lines({
      "{",
      "  \"device_id\": \"dev-1\",",
      "  \"tenant\": \"acme\",",
      "  \"tolva_url\": \"" + url + "\",",
      "  \"enrolled\": true,",
      "  \"pin_required\": " + bool_text(pin_required) + ",",
      "  \"deployment_mode\": " + mode + ",",
      "  \"device_trust_enabled\": " + trust,
      "}",
  });
}

inline std::string pin_result(bool pin_required) {
  return lines({"{", "  \"ok\": true,", "  \"pin_required\": " + bool_text(pin_required), "}"});
}

}  // namespace vaxel::test
