// JSON output: pretty (two-space) and compact forms. Ad-hoc objects use
// `Json` (members sorted by key bytes); declared records use `OrderedJson`
// (members in insertion order, which is the record's field order).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/error.hpp"

namespace vaxel {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

namespace json {

// Pretty form: two-space indent, minimal escaping, UTF-8 as is (ill-formed
// bytes become U+FFFD), "{}" / "[]" for empty containers. No final newline.
std::string pretty(const Json& value);
std::string pretty(const OrderedJson& value);
// Compact form: no white space between tokens.
std::string compact(const Json& value);
std::string compact(const OrderedJson& value);

// Writes the pretty form and one newline to standard output and flushes.
// Fails with "write stdout: <os error>" when the bytes cannot be written.
Status print(const Json& value);
Status print(const OrderedJson& value);

}  // namespace json
}  // namespace vaxel
