#include "tolva/url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <charconv>

namespace vaxel::tolva {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// The schemes whose URLs always have a host and a hierarchical path.
std::optional<unsigned> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// RFC 3986 section 5.2.4, on the encoded path; Boost.URL's normalize_path
// would also rewrite percent-encodings, which the normalised form keeps.
std::string remove_dot_segments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      auto cut = out.rfind('/');
      out.erase(cut == std::string::npos ? 0 : cut);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      auto next = in.find('/', 1);
      if (next == std::string_view::npos) next = in.size();
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
  return out;
}

std::string strip(std::string_view text) {
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

// The scheme's length (before ':'), or 0 when the text has no scheme.
std::size_t scheme_length(std::string_view text) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !alpha(text[0])) return 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') return i;
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

// Brings a URL of a scheme with a host into the strict RFC 3986 form that
// Boost.URL parses, the way a browser reads it: any run of "/" or "\" after
// the scheme introduces the host, "\" in the path is "/", and bytes a URI may
// not hold after the host are percent-encoded.
std::string prepare_hierarchical(std::string_view scheme, std::string_view rest) {
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::string out(scheme);
  out += "://";
  auto authority_end = rest.find_first_of("/\\?#");
  if (authority_end == std::string_view::npos) authority_end = rest.size();
  out += rest.substr(0, authority_end);
  bool in_path = true;
  static const char hex[] = "0123456789ABCDEF";
  for (unsigned char c : rest.substr(authority_end)) {
    if (c == '?' || c == '#') in_path = false;
    if (c == '\\' && in_path) {
      out += '/';
    } else if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> normalize_url(std::string_view text) {
  std::string cleaned = strip(text);
  std::size_t scheme_end = scheme_length(cleaned);
  if (scheme_end == 0) return std::nullopt;
  std::string_view scheme_text = std::string_view(cleaned).substr(0, scheme_end);
  if (default_port(to_lower(scheme_text)))
    cleaned = prepare_hierarchical(scheme_text, std::string_view(cleaned).substr(scheme_end + 1));
  auto parsed = boost::urls::parse_uri(cleaned);
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& url = *parsed;

  std::string scheme = to_lower(url.scheme());
  auto port = default_port(scheme);
  if (!port) return scheme + std::string(parsed->buffer().substr(url.scheme().size()));
  if (!url.has_authority() || url.encoded_host().empty()) return std::nullopt;
  // Boost.URL 1.81 reads "http://h:8x/" as port 8 and path "x/".
  if (!url.encoded_path().empty() && !url.encoded_path().starts_with('/')) return std::nullopt;

  // Assembled by hand: Boost.URL 1.81's setters write "http://h/" as
  // "http://h/./".
  std::string out = scheme + "://";
  if (url.has_userinfo()) {
    out += url.encoded_userinfo();
    out += '@';
  }
  out += to_lower(url.encoded_host());
  if (std::string_view digits = url.port(); !digits.empty()) {
    unsigned number = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec != std::errc() || end != digits.data() + digits.size() || number > 65535) return std::nullopt;
    if (number != *port) out += ':' + std::to_string(number);
  }
  std::string path = remove_dot_segments(url.encoded_path());
  out += path.empty() ? "/" : path;
  if (url.has_query()) {
    out += '?';
    out += url.encoded_query();
  }
  if (url.has_fragment()) {
    out += '#';
    out += url.encoded_fragment();
  }
  return out;
}

bool is_http_url(std::string_view normalized) {
  return normalized.starts_with("http://") || normalized.starts_with("https://");
}

}  // namespace vaxel::tolva
