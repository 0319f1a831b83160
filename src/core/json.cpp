#include "core/json.hpp"

#include <unistd.h>

#include <cerrno>

namespace vaxel::json {
namespace {

// nlohmann's dump already writes the required layout and minimal escaping;
// `replace` turns ill-formed UTF-8 into U+FFFD instead of throwing.
template <class J>
std::string dump(const J& value, int indent) {
  return value.dump(indent, ' ', false, J::error_handler_t::replace);
}

Status write_stdout(std::string text) {
  text += '\n';
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return wrap("write stdout", Error::os(errno));
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::string pretty(const Json& value) { return dump(value, 2); }
std::string pretty(const OrderedJson& value) { return dump(value, 2); }
std::string compact(const Json& value) { return dump(value, -1); }
std::string compact(const OrderedJson& value) { return dump(value, -1); }
Status print(const Json& value) { return write_stdout(pretty(value)); }
Status print(const OrderedJson& value) { return write_stdout(pretty(value)); }

}  // namespace vaxel::json
