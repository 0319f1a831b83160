/*
 * Tests read(), which parses JSON text against a Schema of named, typed, required-or-optional
 * Fields and returns either the record or an error whose message ends with a line and column. Each
 * Schema here is a constexpr table of Fields. A List field points at the Schema of its elements,
 * and a true second Schema argument also lets the record be given as an array. Most tests run Case
 * tables through expect_read, which compares the compact dump on success or the exact message on
 * failure. Positions follow one rule: a scalar is placed at its last byte, a container at its
 * opening byte, and a missing field at its object's closing brace.
 */
#include "core/record.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/text.hpp"

namespace vaxel::record {
namespace {

// Three required strings and two optional ones; an absent optional string comes back as an empty
// string, as kConfigOut shows.
constexpr Field kConfigFields[] = {
    {"device_id", Type::String, true},       {"tenant", Type::String, true},
    {"tolva_url", Type::String, true},       {"label", Type::String, false},
    {"factory_serial", Type::String, false},
};
constexpr Schema kConfig{kConfigFields};

// The element schema for the manifest's devices list; label is its only optional member.
constexpr Field kDeviceFields[] = {
    {"device_id", Type::String, true},   {"factory_serial", Type::String, true},
    {"public_key", Type::String, true},  {"label", Type::String, false},
    {"private_key", Type::String, true},
};
constexpr Schema kDevice{kDeviceFields};
// The fourth initializer points devices at kDevice, so each array element is read as a nested
// record with its own checks.
constexpr Field kManifestFields[] = {
    {"version", Type::U32, true},
    {"generated_at", Type::String, true},
    {"tenant", Type::String, true},
    {"devices", Type::List, true, &kDevice},
};
constexpr Schema kManifest{kManifestFields};

constexpr Field kChallengeFields[] = {
    {"challenge_id", Type::Uuid, true},
    {"challenge", Type::String, true},
};
// The true second argument lets this schema also be read from a two-element array whose items fill
// the fields in table order.
constexpr Schema kChallenge{kChallengeFields, true};

// Every field is optional and each has a different type, for checking how absent and null members
// default.
constexpr Field kOptionalFields[] = {
    {"name", Type::String, false},
    {"flag", Type::Bool, false},
    {"count", Type::U32, false},
    {"id", Type::Uuid, false},
};
constexpr Schema kOptional{kOptionalFields};

struct Case {
  const char* name;
  std::string input;
  std::string want;  // compact result, or the error message
};

// On success the record is dumped compactly in schema order, not input order. On failure the
// message must match exactly and stay valid UTF-8 even when the input bytes are not.
void expect_read(const Case& c, const Schema& schema) {
  const auto got = read(c.input, schema);
  if (got.ok()) {
    EXPECT_EQ(OrderedJson(*got).dump(), c.want) << c.name;
  } else {
    EXPECT_EQ(got.error().message, c.want) << c.name;
    EXPECT_TRUE(text::is_valid_utf8(got.error().message)) << c.name;
  }
}

// The expected output whenever only the three required members are given: label and factory_serial
// default to empty strings.
const std::string kConfigOut =
    R"({"device_id":"d","tenant":"t","tolva_url":"u","label":"","factory_serial":""})";

TEST(RecordRead, Config) {
  const Case cases[] = {
      {"all five", R"({"device_id":"d","tenant":"t","tolva_url":"u","label":"l","factory_serial":"s"})",
       R"({"device_id":"d","tenant":"t","tolva_url":"u","label":"l","factory_serial":"s"})"},
      {"required three, any order", R"({"tolva_url":"u","tenant":"t","device_id":"d"})", kConfigOut},
      {"white space around", " \n\t{\"device_id\":\"d\",\"tenant\":\"t\",\"tolva_url\":\"u\"}\r\n ",
       kConfigOut},
      {"unknown members skipped, nested ones too",
       R"({"x":{"a":[1,{"device_id":5}],"device_id":null},"device_id":"d","tenant":"t",)"
       R"("tolva_url":"u","y":[[],{}],"z":null})",
       kConfigOut},
      {"unknown member twice", R"({"x":1,"x":"2","device_id":"d","tenant":"t","tolva_url":"u"})", kConfigOut},
      {"escaped member name matches", R"({"device\u005fid":"d","tenant":"t","tolva_url":"u"})", kConfigOut},
      {"non-ascii value kept", R"({"device_id":"d","tenant":"t","tolva_url":"u","label":"caf\u00e9 \u2603"})",
       R"({"device_id":"d","tenant":"t","tolva_url":"u","label":"café ☃","factory_serial":""})"},
      {"missing required", "{\n  \"tenant\": \"x\",\n  \"tolva_url\": \"y\"\n}",
       "missing field `device_id` at line 4 column 1"},
      {"label null", R"({"device_id":"d","tenant":"t","tolva_url":"u","label":null})",
       "invalid type: null, expected a string at line 1 column 58"},
      {"device_id a number", R"({"device_id":5,"tenant":"t","tolva_url":"u"})",
       "invalid type: integer, expected a string at line 1 column 14"},
      {"device_id an object", R"({"device_id":{},"tenant":"t","tolva_url":"u"})",
       "invalid type: object, expected a string at line 1 column 14"},
      {"known member twice",
       "{\n  \"device_id\": \"a\",\n  \"tenant\": \"t\",\n  \"device\\u005fid\": \"b\"\n}",
       "duplicate field `device_id` at line 4 column 18"},
      {"trailing text", R"({"device_id":"d","tenant":"t","tolva_url":"u"} x)",
       "trailing characters at line 1 column 48"},
      {"second value", R"({"device_id":"d","tenant":"t","tolva_url":"u"}{})",
       "trailing characters at line 1 column 47"},
      {"top value an array", "[]", "invalid type: array, expected an object at line 1 column 1"},
      {"top value a string", R"("x")", "invalid type: string, expected an object at line 1 column 3"},
      {"top value a number at the end", "12", "invalid type: integer, expected an object at line 1 column 2"},
      {"top value a number before blanks", "12 ",
       "invalid type: integer, expected an object at line 1 column 2"},
      {"byte order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) expect_read(c, kConfig);
}

// Syntax errors: the wording is the parser's, the position is ours.
TEST(RecordRead, SyntaxErrorsEndWithPosition) {
  // Only the suffix is checked because the text before it comes from the parser. Input that ends
  // early is placed at its last byte, or at column 0 of a line that has no bytes yet.
  const struct {
    const char* name;
    std::string input;
    std::string suffix;
  } cases[] = {
      {"empty", "", " at line 1 column 0"},
      {"only white space", "  \n", " at line 2 column 0"},
      {"comma before brace", R"({"device_id":"d",})", " at line 1 column 18"},
      {"unclosed object", "{\"device_id\":\"d\"\n", " at line 2 column 0"},
      {"bad literal", "{\n \"label\": nul }", " at line 2 column 14"},
      {"invalid utf-8 in a value", "{\"device_id\":\"\xFF\",\"tenant\":\"t\",\"tolva_url\":\"u\"}",
       " at line 1 column 15"},
      {"invalid utf-8 in a member name", "{\"\xC3\":1}", " at line 1 column 4"},
      {"invalid utf-8 in a skipped member", "{\"x\":[\"\xED\xA0\x80\"]}", " at line 1 column 9"},
      {"invalid utf-8 outside strings", "{\xFF}", " at line 1 column 2"},
      {"lone surrogate escape", R"({"device_id":"\ud800"})", " at line 1 column 21"},
  };
  // Example: in the lone surrogate escape case the escape spans columns 15 to 20, and the error
  // falls on the closing quote at 21, once the string is complete.
  for (const auto& c : cases) {
    const auto got = read(c.input, kConfig);
    ASSERT_FALSE(got.ok()) << c.name;
    const std::string& message = got.error().message;
    EXPECT_TRUE(message.ends_with(c.suffix)) << c.name << ": " << message;
    // The message must hold more than the position, so an empty parser text would fail here.
    EXPECT_GT(message.size(), c.suffix.size()) << c.name;
    EXPECT_TRUE(text::is_valid_utf8(message)) << c.name;
  }
}

TEST(RecordRead, ManifestWithListOfRecords) {
  // The unknown note member holds its own devices key, which must be skipped rather than taken as
  // the list; the extra member inside the second element is skipped too.
  const std::string text = R"({
  "version": 7,
  "generated_at": "2024-01-02T03:04:05+00:00",
  "tenant": "acme",
  "note": {"devices": []},
  "devices": [
    {"private_key": "s1", "device_id": "vaxel-A-000001", "factory_serial": "A-000001", "public_key": "p1"},
    {"device_id": "vaxel-A-000002", "factory_serial": "A-000002", "public_key": "p2", "label": "L",
     "private_key": "s2", "extra": [{}]}
  ]
})";
  const auto got = read(text, kManifest);
  ASSERT_TRUE(got.ok()) << got.error().message;
  // Each element comes out in kDevice order, with the absent label filled in as an empty string.
  EXPECT_EQ(
      got->dump(),
      R"({"version":7,"generated_at":"2024-01-02T03:04:05+00:00","tenant":"acme","devices":[)"
      R"({"device_id":"vaxel-A-000001","factory_serial":"A-000001","public_key":"p1","label":"","private_key":"s1"},)"
      R"({"device_id":"vaxel-A-000002","factory_serial":"A-000002","public_key":"p2","label":"L","private_key":"s2"}]})");
}

TEST(RecordRead, ManifestErrors) {
  // head leaves devices on the fifth line, so the value after it starts at column 14 there.
  const std::string head =
      "{\n  \"version\": 1,\n  \"generated_at\": \"g\",\n  \"tenant\": \"t\",\n  \"devices\": ";
  const Case cases[] = {
      {"no devices", head + "[]\n}", R"({"version":1,"generated_at":"g","tenant":"t","devices":[]})"},
      {"element without private_key",
       head + "[\n    {\"device_id\": \"d\", \"factory_serial\": \"s\", \"public_key\": \"p\", "
              "\"private_key\": \"k\"},\n"
              "    {\"device_id\": \"d\", \"factory_serial\": \"s\", \"public_key\": \"p\"}\n  ]\n}",
       "missing field `private_key` at line 7 column 64"},
      {"element member twice", head + "[{\"label\": \"a\", \"label\": \"b\"}]\n}",
       "duplicate field `label` at line 5 column 36"},
      {"element not an object", head + "[\"x\"]\n}",
       "invalid type: string, expected an object at line 5 column 17"},
      {"devices not an array", head + "{}\n}", "invalid type: object, expected an array at line 5 column 14"},
      {"required number null", "{\"version\": null}",
       "invalid type: null, expected an unsigned 32-bit integer at line 1 column 16"},
      {"devices missing", "{\"version\": 1, \"generated_at\": \"g\", \"tenant\": \"t\"}",
       "missing field `devices` at line 1 column 50"},
  };
  for (const Case& c : cases) expect_read(c, kManifest);
}

TEST(RecordRead, U32Range) {
  // Integers above 32 bits are an invalid value, while a number beyond 64 bits is reported as
  // floating point, like a fraction or an exponent; null on this optional field reads as absent.
  const Case cases[] = {
      {"zero", "0", "0"},
      {"largest", "4294967295", "4294967295"},
      {"too large", "4294967296", "invalid value: integer `4294967296`, expected an unsigned 32-bit integer"},
      {"beyond 64 bits", "18446744073709551616",
       "invalid type: floating point number, expected an unsigned 32-bit integer"},
      {"negative", "-1", "invalid value: integer `-1`, expected an unsigned 32-bit integer"},
      {"fraction", "1.0", "invalid type: floating point number, expected an unsigned 32-bit integer"},
      {"exponent", "1e3", "invalid type: floating point number, expected an unsigned 32-bit integer"},
      {"string", R"("1")", "invalid type: string, expected an unsigned 32-bit integer"},
      {"null as absent", "null", "null"},
  };
  for (const Case& c : cases) {
    // The prefix is 10 bytes, so a value of n bytes ends at column 10 + n; for -1 the error is at
    // column 12.
    const std::string input = "{\"count\": " + c.input + "}";
    const auto got = read(input, kOptional);
    if (got.ok()) {
      EXPECT_EQ((*got)["count"].dump(), c.want) << c.name;
    } else {
      // The position is the value's last byte, not the byte after it.
      const std::string at = " at line 1 column " + std::to_string(10 + c.input.size());
      EXPECT_EQ(got.error().message, c.want + at) << c.name;
    }
  }
}

TEST(RecordRead, OptionalMembersDefault) {
  // Absent optional strings become empty, while other absent types become null.
  expect_read({"all absent", "{}", R"({"name":"","flag":null,"count":null,"id":null})"}, kOptional);
  // A braced upper-case UUID is stored in lower case, hyphenated and without braces.
  expect_read(
      {"all present", R"({"id":"{00000000-0000-0000-0000-0000000000AB}","count":3,"flag":false,"name":"n"})",
       R"({"name":"n","flag":false,"count":3,"id":"00000000-0000-0000-0000-0000000000ab"})"},
      kOptional);
  // Explicit null counts as absent for the bool, integer and UUID fields.
  expect_read({"explicit null as absent", R"({"flag":null,"count":null,"id":null})",
               R"({"name":"","flag":null,"count":null,"id":null})"},
              kOptional);
  // A string field, even an optional one, rejects null; the error sits at the last byte of null,
  // column 12.
  expect_read({"optional string null", R"({"name":null})",
               "invalid type: null, expected a string at line 1 column 12"},
              kOptional);
  expect_read({"bool as string", R"({"flag":"true"})",
               "invalid type: string, expected a boolean at line 1 column 14"},
              kOptional);
  // kOptional has no array form, so a top-level array is a type error at its opening byte.
  expect_read({"array form not accepted", "[]", "invalid type: array, expected an object at line 1 column 1"},
              kOptional);
}

TEST(RecordRead, UuidForms) {
  // Every accepted form normalizes to this lower-case hyphenated text.
  const std::string want = R"({"challenge_id":"8c2f0a4e-1b2c-4d3e-9f40-5a6b7c8d9e0f","challenge":"c"})";
  const char* forms[] = {
      "8c2f0a4e-1b2c-4d3e-9f40-5a6b7c8d9e0f",
      "8C2F0A4E-1B2C-4D3E-9F40-5A6B7C8D9E0F",
      "8c2f0a4e1b2c4d3e9f405a6b7c8d9e0f",
      "{8c2f0a4e-1b2c-4d3e-9f40-5A6B7C8D9E0F}",
      "urn:uuid:8c2f0a4e-1b2c-4d3e-9f40-5a6b7c8d9e0f",
  };
  for (const char* form : forms) {
    // challenge comes first here to show that member order does not matter.
    const std::string input = std::string(R"({"challenge":"c","challenge_id":")") + form + "\"}";
    expect_read({form, input, want}, kChallenge);
  }
  const char* bad[] = {"", "not-a-uuid", "8c2f0a4e-1b2c-4d3e-9f40-5a6b7c8d9e0",
                       "8c2f0a4e-1b2c-4d3e-9f40-5a6b7c8d9e0g"};
  for (const char* b : bad) {
    // The text before the UUID is 17 bytes, so the closing quote of an n-byte value is at column
    // 18 + n, and the empty value is placed at 18.
    const std::string input = std::string(R"({"challenge_id":")") + b + "\",\"challenge\":\"c\"}";
    expect_read({b, input,
                 "invalid value: string, expected a UUID at line 1 column " +
                     std::to_string(18 + std::string(b).size())},
                kChallenge);
  }
}

TEST(RecordRead, ArrayFormForAcceptArraySchema) {
  // Array items map to challenge_id, then challenge. A short array is reported at its closing
  // bracket with the count seen. A third item is reported at that item, column 45, without a
  // count, since reading stops there.
  const Case cases[] = {
      {"both elements", R"(["8C2F0A4E-1B2C-4D3E-9F40-5A6B7C8D9E0F", "c"])",
       R"({"challenge_id":"8c2f0a4e-1b2c-4d3e-9f40-5a6b7c8d9e0f","challenge":"c"})"},
      {"one missing", R"(["8c2f0a4e-1b2c-4d3e-9f40-5a6b7c8d9e0f"])",
       "invalid length 1, expected an array of 2 elements at line 1 column 40"},
      {"empty", "[]", "invalid length 0, expected an array of 2 elements at line 1 column 2"},
      {"one extra", R"(["8c2f0a4e-1b2c-4d3e-9f40-5a6b7c8d9e0f","x",3])",
       "invalid length, expected an array of 2 elements at line 1 column 45"},
      {"element of the wrong type", R"(["8c2f0a4e-1b2c-4d3e-9f40-5a6b7c8d9e0f",null])",
       "invalid type: null, expected a string at line 1 column 44"},
      {"object form still accepted", R"({"challenge_id":"8c2f0a4e1b2c4d3e9f405a6b7c8d9e0f","challenge":"c"})",
       R"({"challenge_id":"8c2f0a4e-1b2c-4d3e-9f40-5a6b7c8d9e0f","challenge":"c"})"},
  };
  for (const Case& c : cases) expect_read(c, kChallenge);
}

// The parser and the reader keep their nesting on the heap: depth is bounded
// by memory, not by the call stack.
TEST(RecordRead, DeepNestingInsideUnknownMember) {
  // Arrays and objects are each nested 100000 deep inside an unknown member, which must be skipped
  // without exhausting the call stack.
  constexpr int kDepth = 100000;
  const std::string arrays = std::string(kDepth, '[') + std::string(kDepth, ']');
  std::string objects;
  for (int i = 0; i < kDepth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(kDepth, '}');
  for (const std::string& deep : {arrays, objects}) {
    const auto got = read(R"({"x":)" + deep + R"(,"device_id":"d","tenant":"t","tolva_url":"u"})", kConfig);
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(got->dump(), kConfigOut);
  }
  // Here the nest is never closed, so the input ends: after 5 bytes of prefix the last bracket is
  // at column 5 + kDepth, where the end-of-input error is placed.
  const auto unclosed = read(R"({"x":)" + std::string(kDepth, '['), kConfig);
  ASSERT_FALSE(unclosed.ok());
  EXPECT_TRUE(unclosed.error().message.ends_with(" at line 1 column " + std::to_string(5 + kDepth)))
      << unclosed.error().message;
}

}  // namespace
}  // namespace vaxel::record
