// Why the strict standard-alphabet reader refuses a text, in the words the
// agent reports after "invalid base64: ". Internal to crypto; declared here
// so that tests can hold it against the decoder it explains.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vaxel::crypto {

// Nothing when padded standard base64 (canonical padding, zero unused bits)
// accepts `text`; otherwise the first fault found, checked in this order:
// a byte outside the alphabet ("=" counts only as trailing padding), the
// padding, the length, the unused bits of the last symbol.
std::optional<std::string> standard_b64_reject_reason(std::string_view text);

}  // namespace vaxel::crypto
