// The standard reason phrase of an HTTP status code, as error messages show it.
#pragma once

#include <string_view>

namespace vaxel::tolva {

// "Not Found" for 404; "<unknown status code>" for a code with no registered
// phrase.
std::string_view reason_phrase(long status);

}  // namespace vaxel::tolva
