// Addresses the daemon reads: its listen address, the Host header of each
// request and the origin of the configured Tolva URL. Boost.URL splits the
// authority; the rules on top of it are this daemon's own.
#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/url/authority_view.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/scheme.hpp>
#include <boost/url/url_view.hpp>

#include "main/serve.hpp"

namespace vaxel::serve {
namespace {

namespace urls = boost::urls;
namespace ip = boost::asio::ip;

// Boost.URL's own port number wraps around past 65535, so the digits are
// read here: one or more ASCII digits (leading zeros allowed), at most 65535.
std::optional<unsigned short> parse_port(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  unsigned long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<unsigned short>(value);
}

std::optional<ip::address> host_address(const urls::authority_view& authority) {
  switch (authority.host_type()) {
    case urls::host_type::ipv4:
      return ip::address(ip::address_v4(authority.host_ipv4_address().to_bytes()));
    case urls::host_type::ipv6:
      return ip::address(ip::address_v6(authority.host_ipv6_address().to_bytes()));
    default:
      return std::nullopt;
  }
}

}  // namespace

Result<tcp::endpoint> parse_listen_address(std::string_view text) {
  const Error invalid = Error::msg("invalid listen address: invalid socket address syntax");
  // RFC 3986 octets carry no leading zeros, so "01.2.3.4" is a name here and
  // refused like every other name.
  auto authority = urls::parse_authority(text);
  if (!authority || authority->has_userinfo() || !authority->has_port()) return invalid;
  auto port = parse_port(authority->port());
  auto address = host_address(*authority);
  if (!port || !address) return invalid;
  return tcp::endpoint(*address, *port);
}

std::string format_endpoint(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

bool host_allowed(std::string_view host, const tcp::endpoint& listen) {
  auto authority = urls::parse_authority(host);
  if (!authority || authority->has_userinfo()) return false;
  if (authority->host_type() == urls::host_type::name)
    return boost::algorithm::iequals(std::string_view(authority->encoded_host()), "localhost");
  auto address = host_address(*authority);
  if (!address) return false;
  if (address->is_loopback()) return true;  // 127.0.0.0/8 and ::1
  return *address == listen.address();
}

std::optional<std::string> url_origin(std::string_view url) {
  auto parsed = urls::parse_uri(url);
  if (!parsed || !parsed->has_authority()) return std::nullopt;
  const urls::scheme scheme = parsed->scheme_id();
  if (scheme != urls::scheme::http && scheme != urls::scheme::https) return std::nullopt;

  std::string host;
  switch (parsed->host_type()) {
    case urls::host_type::ipv4:
      host = parsed->host_ipv4_address().to_string();
      break;
    case urls::host_type::ipv6:
      host = "[" + parsed->host_ipv6_address().to_string() + "]";
      break;
    case urls::host_type::name:
      host = std::string(parsed->encoded_host());
      for (char& c : host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      break;
    default:
      return std::nullopt;
  }
  if (host.empty()) return std::nullopt;

  std::string origin = scheme == urls::scheme::http ? "http://" : "https://";
  origin += host;
  if (!parsed->port().empty()) {  // "host:" names no port
    auto port = parse_port(parsed->port());
    if (!port) return std::nullopt;
    const unsigned short default_port = scheme == urls::scheme::http ? 80 : 443;
    if (*port != default_port) origin += ":" + std::to_string(*port);
  }
  return origin;
}

}  // namespace vaxel::serve
