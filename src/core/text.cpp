/*
 * Decodes UTF-8 against the table of well-formed sequences and builds trimming, validation, lossy
 * repair and debug quoting on that one decoder. Each public function walks its input with decode
 * and advances by the returned length, so an ill-formed sequence is consumed as one maximal
 * subpart. debug_quote also uses is_printable, which looks code points up in the kNotPrintable
 * ranges, and append_utf8 to re-encode them.
 */
#include "core/text.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "core/unicode_tables.hpp"

namespace vaxel::text {
namespace {

// One decoded character: its code point, or kInvalid for an ill-formed
// sequence whose maximal subpart is `length` bytes long.
constexpr char32_t kInvalid = 0xFFFFFFFF;
struct Decoded {
  char32_t cp;
  std::size_t length;
};

// UTF-8 decoding by the table of well-formed byte sequences; no library here
// reports maximal subparts, which decide how many U+FFFD a bad sequence gives.
Decoded decode(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t n;            // continuation bytes
  unsigned char lo = 0x80;  // range of the first continuation byte
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 2;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 3;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {kInvalid, 1};
  }
  // Keeps the payload bits of the lead byte: 0x1F for two-byte, 0x0F for three-byte and 0x07 for
  // four-byte sequences.
  char32_t cp = b0 & (0x3F >> n);
  for (std::size_t k = 1; k <= n; ++k) {
    // A sequence cut off by the end of the input is invalid, and the k bytes read so far form its
    // maximal subpart.
    if (i + k >= s.size()) return {kInvalid, k};
    const auto b = static_cast<unsigned char>(s[i + k]);
    // A byte outside the allowed range is not consumed, so it starts the next decode; for example,
    // E0 80 gives two invalid results of length 1.
    if (b < lo || b > hi) return {kInvalid, k};
    cp = (cp << 6) | (b & 0x3F);
    // Only the first continuation byte has a narrowed range; the later ones take the full range 80
    // to BF.
    lo = 0x80;
    hi = 0xBF;
  }
  return {cp, n + 1};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_printable(char32_t c) {
  const auto& table = detail::kNotPrintable;
  // Finds the first range that starts above c; c is unprintable only if it lies inside the range
  // before that one, so the table must be sorted by first and non-overlapping.
  auto it = std::upper_bound(std::begin(table), std::end(table), c,
                             [](char32_t v, const detail::CodeRange& r) { return v < r.first; });
  return it == std::begin(table) || c > std::prev(it)->last;
}

// Takes code points up to U+10FFFF, which is all that decode or the U+FFFD substitution produce.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string_view trim(std::string_view s) {
  // begin starts past the end and end starts at zero, so empty or all-white input leaves begin >=
  // end and gives an empty view; "  a b " gives begin 2 and end 5.
  std::size_t begin = s.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = decode(s, i);
    // An ill-formed sequence counts as content, so trimming stops at it.
    if (d.cp == kInvalid || !is_white_space(d.cp)) {
      begin = std::min(begin, i);
      end = i + d.length;
    }
    i += d.length;
  }
  return begin < end ? s.substr(begin, end - begin) : std::string_view();
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Decoded d = decode(bytes, i);
    if (d.cp == kInvalid) return false;
    i += d.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Decoded d = decode(bytes, i);
    if (d.cp == kInvalid) {
      // Writes one U+FFFD per maximal subpart, as its three UTF-8 bytes.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(i, d.length));
    }
    i += d.length;
  }
  return out;
}

std::string debug_quote(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < utf8.size();) {
    Decoded d = decode(utf8, i);
    i += d.length;
    if (d.cp == kInvalid) d.cp = 0xFFFD;  // shown as the lossy form would show it
    switch (d.cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (is_printable(d.cp)) {
      append_utf8(out, d.cp);
      continue;
    }
    out += "\\u{";
    int shift = 20;
    while (shift > 0 && (d.cp >> shift) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) out += kHex[(d.cp >> shift) & 0xF];
    out += '}';
  }
  out += '"';
  return out;
}

}  // namespace vaxel::text
