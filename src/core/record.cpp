#include "core/record.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "core/uuid.hpp"

namespace vaxel::record {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// " at line L column C" for the byte at offset pos - 1, the last one consumed:
// lines count from 1, columns are bytes from 1 (0 right after a line feed).
std::string where(std::string_view text, std::size_t pos) {
  const std::string_view before = text.substr(0, pos);
  const std::size_t line_start = before.rfind('\n') + 1;  // npos + 1 == 0
  std::size_t line = 1;
  for (char c : before) line += c == '\n';
  return " at line " + std::to_string(line) + " column " + std::to_string(pos - line_start);
}

// A byte iterator that records how far the parser has read, so that each
// event can be placed at the byte that completed it.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* p, const char** furthest) : p_(p), furthest_(furthest) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    *furthest_ = ++p_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& other) const { return p_ == other.p_; }

 private:
  const char* p_;
  const char** furthest_;
};

// The kinds of JSON value, as the messages name them.
enum class Token { Null, Bool, Negative, Unsigned, Float, String, Object, Array };

const char* describe(Token token) {
  switch (token) {
    case Token::Null:
      return "null";
    case Token::Bool:
      return "boolean";
    case Token::Negative:
      return "integer";
    case Token::Unsigned:
      return "integer";
    case Token::Float:
      return "floating point number";
    case Token::String:
      return "string";
    case Token::Object:
      return "object";
    case Token::Array:
      return "array";
  }
  return "value";
}

// What the next value must be: a record of `schema`, a field of `type`
// (with `schema` as the element schema of a list), or anything (skipped).
struct Want {
  bool skip = false;
  bool record = false;
  Type type = Type::String;
  const Schema* schema = nullptr;
  bool nullable = false;
};

const char* expected(const Want& w) {
  if (w.record) return w.schema->accept_array ? "an object or array" : "an object";
  switch (w.type) {
    case Type::String:
      return "a string";
    case Type::Bool:
      return "a boolean";
    case Type::U32:
      return "an unsigned 32-bit integer";
    case Type::Uuid:
      return "a string holding a UUID";
    case Type::List:
      return "an array";
  }
  return "a value";
}

// The SAX handler: checks each event against the schema and builds the
// record. Containers are tracked on an explicit stack (and unknown members by
// a depth count), so deep input cannot exhaust the call stack.
class Reader {
 public:
  Reader(std::string_view text, const Schema& root, const char* const& furthest)
      : text_(text), root_(root), furthest_(furthest) {}

  const std::optional<OrderedJson>& result() const { return result_; }
  const std::string& error() const { return error_; }

  // The SAX interface of nlohmann::json.
  bool null() { return scalar(Token::Null, nullptr); }
  bool boolean(bool v) { return scalar(Token::Bool, v); }
  bool number_integer(std::int64_t v) { return scalar(v < 0 ? Token::Negative : Token::Unsigned, v); }
  bool number_unsigned(std::uint64_t v) { return scalar(Token::Unsigned, v); }
  bool number_float(double, const std::string&) { return scalar(Token::Float, nullptr); }
  bool string(std::string& v) { return scalar(Token::String, v); }
  bool binary(OrderedJson::binary_t&) { return fail_here("unexpected binary value"); }
  bool start_object(std::size_t) { return start(Token::Object); }
  bool start_array(std::size_t) { return start(Token::Array); }
  bool end_object() { return end(); }
  bool end_array() { return end(); }
  bool key(std::string& name);
  bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& ex);

 private:
  // A container being read: a record in object or array form, or a list.
  struct Frame {
    const Schema* schema;  // the record's schema, or the element schema of a list
    bool is_list = false;
    bool array_form = false;
    std::size_t field = kNone;  // record: the field whose value comes next
    std::vector<OrderedJson> values{};
    std::vector<bool> seen{};
    OrderedJson list = OrderedJson::array();
  };

  Want want() const;
  bool past_last_element();
  bool start(Token token);
  bool end();
  bool scalar(Token token, OrderedJson value);
  bool deliver(OrderedJson value);
  std::optional<OrderedJson> finish_record(Frame& frame);
  bool fail(std::string message, std::size_t pos);
  bool fail_here(std::string message);
  std::size_t position(Token token) const;
  bool wrong_type(Token token, const Want& w);

  std::string_view text_;
  const Schema& root_;
  const char* const& furthest_;
  std::vector<Frame> stack_;
  std::size_t skip_depth_ = 0;
  Token event_ = Token::Null;  // the kind of token that raised the current event
  std::optional<OrderedJson> result_;
  std::string error_;
};

Want Reader::want() const {
  if (stack_.empty()) return {.record = true, .schema = &root_};
  const Frame& top = stack_.back();
  if (top.is_list) return {.record = true, .schema = top.schema};
  if (top.field == kNone) return {.skip = true};
  const Field& f = top.schema->fields[top.field];
  // An absent optional member reads as null (as it is written), so an explicit
  // null is the same as absent; strings default to "" and take no null.
  return {.type = f.type, .schema = f.element, .nullable = !f.required && f.type != Type::String};
}

// A record in array form takes no more elements than it has fields.
bool Reader::past_last_element() {
  if (stack_.empty() || !stack_.back().array_form) return false;
  const std::size_t n = stack_.back().schema->fields.size();
  if (stack_.back().field < n) return false;
  fail_here("invalid length, expected an array of " + std::to_string(n) + " elements");
  return true;
}

bool Reader::start(Token token) {
  event_ = token;
  if (skip_depth_ > 0) {
    ++skip_depth_;
    return true;
  }
  if (past_last_element()) return false;
  const Want w = want();
  if (w.skip) {
    skip_depth_ = 1;
    return true;
  }
  const bool object = token == Token::Object;
  if (w.record && (object || w.schema->accept_array)) {
    Frame frame{.schema = w.schema, .array_form = !object, .field = object ? kNone : 0};
    frame.values.resize(w.schema->fields.size());
    frame.seen.resize(w.schema->fields.size());
    stack_.push_back(std::move(frame));
    return true;
  }
  if (!w.record && w.type == Type::List && !object) {
    stack_.push_back(Frame{.schema = w.schema, .is_list = true});
    return true;
  }
  return wrong_type(token, w);
}

bool Reader::end() {
  event_ = Token::Object;
  if (skip_depth_ > 0) {
    --skip_depth_;
    return true;
  }
  Frame& top = stack_.back();
  std::optional<OrderedJson> value;
  if (top.is_list) {
    value = std::move(top.list);
  } else {
    value = finish_record(top);
    if (!value) return false;
  }
  stack_.pop_back();
  return deliver(std::move(*value));
}

bool Reader::key(std::string& name) {
  event_ = Token::String;
  if (skip_depth_ > 0) return true;
  Frame& top = stack_.back();
  top.field = kNone;
  const auto& fields = top.schema->fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name != name) continue;
    if (top.seen[i]) return fail_here("duplicate field `" + name + "`");
    top.seen[i] = true;
    top.field = i;
    break;
  }
  return true;
}

bool Reader::scalar(Token token, OrderedJson value) {
  event_ = token;
  if (skip_depth_ > 0) return true;
  if (past_last_element()) return false;
  const Want w = want();
  if (w.skip) return true;
  if (w.record) return wrong_type(token, w);
  if (token == Token::Null && w.nullable) return deliver(nullptr);
  switch (w.type) {
    case Type::String:
      if (token != Token::String) return wrong_type(token, w);
      break;
    case Type::Bool:
      if (token != Token::Bool) return wrong_type(token, w);
      break;
    case Type::U32:
      if (token == Token::Negative || (token == Token::Unsigned && value.get<std::uint64_t>() > UINT32_MAX)) {
        return fail_here("invalid value: integer `" + value.dump() +
                         "`, expected an unsigned 32-bit integer");
      }
      if (token != Token::Unsigned) return wrong_type(token, w);
      break;
    case Type::Uuid: {
      if (token != Token::String) return wrong_type(token, w);
      const auto uuid = Uuid::parse(value.get_ref<const std::string&>());
      if (!uuid) return fail_here("invalid value: string, expected a UUID");
      value = uuid->str();
      break;
    }
    case Type::List:
      return wrong_type(token, w);
  }
  return deliver(std::move(value));
}

bool Reader::deliver(OrderedJson value) {
  if (stack_.empty()) {
    result_ = std::move(value);
    return true;
  }
  Frame& top = stack_.back();
  if (top.is_list) {
    top.list.push_back(std::move(value));
  } else {
    top.values[top.field] = std::move(value);
    top.seen[top.field] = true;
    if (top.array_form) ++top.field;
  }
  return true;
}

std::optional<OrderedJson> Reader::finish_record(Frame& frame) {
  const auto& fields = frame.schema->fields;
  OrderedJson record = OrderedJson::object();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Field& f = fields[i];
    if (!frame.seen[i]) {
      if (f.required) {
        if (frame.array_form) {
          fail_here("invalid length " + std::to_string(frame.field) + ", expected an array of " +
                    std::to_string(fields.size()) + " elements");
        } else {
          fail_here("missing field `" + std::string(f.name) + "`");
        }
        return std::nullopt;
      }
      frame.values[i] = f.type == Type::String ? OrderedJson("") : OrderedJson(nullptr);
    }
    record[std::string(f.name)] = std::move(frame.values[i]);
  }
  return record;
}

bool Reader::wrong_type(Token token, const Want& w) {
  return fail_here(std::string("invalid type: ") + describe(token) + ", expected " + expected(w));
}

bool Reader::parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& ex) {
  // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ...":
  // keep the description, drop the token echo (it may hold part of a secret)
  // and give the position in the common form.
  std::string_view what = ex.what();
  if (auto i = what.find("] "); i != std::string_view::npos) what.remove_prefix(i + 2);
  if (what.starts_with("parse error")) {
    if (auto i = what.find(": "); i != std::string_view::npos) what.remove_prefix(i + 2);
  }
  what = what.substr(0, what.find("; last read: "));
  // The parser counts reaching the end of the input as reading one more byte.
  return fail(std::string(what), std::min(pos, text_.size()));
}

// The parser reads one byte past a number before it reports it, except at
// the end of the input (where the last byte is the number's final digit).
std::size_t Reader::position(Token token) const {
  std::size_t pos = static_cast<std::size_t>(furthest_ - text_.data());
  const bool number = token == Token::Negative || token == Token::Unsigned || token == Token::Float;
  if (number && pos > 0 &&
      (pos < text_.size() || !std::isdigit(static_cast<unsigned char>(text_[pos - 1])))) {
    --pos;
  }
  return pos;
}

bool Reader::fail_here(std::string message) { return fail(std::move(message), position(event_)); }

bool Reader::fail(std::string message, std::size_t pos) {
  error_ = text::lossy_utf8(message) + where(text_, pos);
  return false;
}

}  // namespace

Result<OrderedJson> read(std::string_view text, const Schema& schema) {
  // A byte order mark is not white space; the parser would skip it silently.
  if (text.starts_with("\xEF\xBB\xBF")) return Error::msg("expected value at line 1 column 1");
  const char* furthest = text.data();
  Reader reader(text, schema, furthest);
  const CountingIterator first(text.data(), &furthest);
  const CountingIterator last(text.data() + text.size(), &furthest);
  // Not strict: trailing text gets its own message below.
  if (!OrderedJson::sax_parse(first, last, &reader, nlohmann::json::input_format_t::json, false)) {
    return Error::msg(reader.error());
  }
  std::size_t pos = static_cast<std::size_t>(furthest - text.data());
  pos = text.find_first_not_of(" \t\n\r", pos);
  if (pos != std::string_view::npos) return Error::msg("trailing characters" + where(text, pos + 1));
  return *reader.result();
}

}  // namespace vaxel::record
