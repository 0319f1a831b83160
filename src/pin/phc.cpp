// Hand-written: libargon2's decoder counts a missing version as 0x10 (ours is
// 0x13) and knows neither keyid nor data.
#include "pin/phc.hpp"

#include <sodium.h>

#include <algorithm>
#include <charconv>

namespace vaxel::pin {
namespace {

constexpr int kB64 = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// Decimal as PHC strings write it: digits only, no sign, no leading zero.
std::optional<std::uint32_t> decimal(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<Variant> variant(std::string_view id) {
  if (id == "argon2id") return Variant::Argon2id;
  if (id == "argon2i") return Variant::Argon2i;
  if (id == "argon2d") return Variant::Argon2d;
  return std::nullopt;
}

std::string_view variant_name(Variant v) {
  switch (v) {
    case Variant::Argon2d:
      return "argon2d";
    case Variant::Argon2i:
      return "argon2i";
    case Variant::Argon2id:
      return "argon2id";
  }
  return "argon2id";
}

bool parse_params(std::string_view field, Phc& phc) {
  bool m = false, t = false, p = false;
  for (std::string_view item : split(field, ',')) {
    auto eq = item.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view name = item.substr(0, eq);
    std::string_view value = item.substr(eq + 1);
    auto cost = [&](bool& seen, std::uint32_t& out) {
      if (seen) return false;
      seen = true;
      auto n = decimal(value);
      if (n) out = *n;
      return n.has_value();
    };
    auto bytes = [&](std::optional<Bytes>& out) {
      if (out) return false;
      out = decode_b64(value);
      return out.has_value();
    };
    bool ok = name == "m"       ? cost(m, phc.m)
              : name == "t"     ? cost(t, phc.t)
              : name == "p"     ? cost(p, phc.p)
              : name == "keyid" ? bytes(phc.keyid)
              : name == "data"  ? bytes(phc.data)
                                : false;
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<Phc> parse_phc(std::string_view text) {
  auto fields = split(text, '$');
  // The string begins with '$', so the first field is empty.
  if (fields.size() < 4 || !fields[0].empty()) return std::nullopt;
  Phc phc;
  auto v = variant(fields[1]);
  if (!v) return std::nullopt;
  phc.variant = *v;

  std::size_t i = 2;
  if (fields[i].starts_with("v=")) {
    auto version = decimal(fields[i].substr(2));
    if (!version) return std::nullopt;
    phc.version = *version;
    ++i;
  }
  // Base64 never holds '=' unpadded, so a field with one is the parameters.
  if (i < fields.size() && fields[i].find('=') != std::string_view::npos) {
    if (!parse_params(fields[i], phc)) return std::nullopt;
    ++i;
  }
  // Exactly a salt and a hash remain.
  if (fields.size() - i != 2) return std::nullopt;
  auto salt = decode_b64(fields[i]);
  auto hash = decode_b64(fields[i + 1]);
  if (!salt || !hash) return std::nullopt;
  phc.salt = std::move(*salt);
  phc.hash = std::move(*hash);
  return phc;
}

std::string format_phc(const Phc& phc) {
  std::string out = "$";
  out += variant_name(phc.variant);
  out += "$v=" + std::to_string(phc.version);
  out += "$m=" + std::to_string(phc.m) + ",t=" + std::to_string(phc.t) + ",p=" + std::to_string(phc.p);
  if (phc.keyid) out += ",keyid=" + encode_b64(*phc.keyid);
  if (phc.data) out += ",data=" + encode_b64(*phc.data);
  out += "$" + encode_b64(phc.salt);
  out += "$" + encode_b64(phc.hash);
  return out;
}

std::string encode_b64(const Bytes& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), kB64), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), kB64);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<Bytes> decode_b64(std::string_view text) {
  // libsodium 1.0.18 reads a byte from 0x80 up as some symbol instead of
  // refusing it; no alphabet holds such a byte.
  if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0x80; })) return std::nullopt;
  Bytes out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  // No end pointer: anything after the last base64 character is an error.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr, kB64) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

}  // namespace vaxel::pin
