// The strict JSON record reader shared by config.json, the factory manifest,
// Tolva's answers and the daemon's request body. A schema lists the members;
// the reader enforces required and defaulted members, rejects duplicates and
// wrong types, ignores unknown members and refuses trailing text. Messages end
// with " at line L column C", e.g. "missing field `device_id` at line 4 column 1".
#pragma once

#include <span>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"

namespace vaxel::record {

enum class Type {
  String,  // a JSON string (null refused)
  Bool,    // true or false
  U32,     // a non-negative integer that fits 32 bits
  Uuid,    // a string holding a UUID in any of the four forms, either case;
           // read back in the 36-character lower-case form
  List,    // an array whose elements are records of `Field::element`
};

struct Schema;

struct Field {
  std::string_view name;
  Type type;
  bool required;
  const Schema* element = nullptr;  // Type::List only
};

struct Schema {
  std::span<const Field> fields;
  // Also accept a JSON array holding the members' values in field order.
  bool accept_array = false;
};

// Reads `text` as exactly one JSON value (white space around it allowed)
// holding a record of `schema`. The result is an object with one member per
// field, in field order: an absent optional String is "", any other absent
// optional member is null. Unknown members are dropped.
Result<OrderedJson> read(std::string_view text, const Schema& schema);

}  // namespace vaxel::record
