/*
 * Tests the crypto module: Ed25519 key derivation and challenge signing, random UUIDs, and base64
 * decoding. Known-answer vectors check public keys and signatures byte for byte. Signatures are
 * compared as unpadded url-safe base64 text, the form sign_challenge returns. The challenge tests
 * show that sign_challenge reads its text by the same rules and with the same error as
 * decode_b64url, so every accepted spelling of the same bytes gives one signature. The base64
 * tests pin which forms are accepted and the exact reason for each refusal. They also enumerate
 * every short string to check that standard_b64_reject_reason agrees with libsodium's
 * original-alphabet reader.
 */
#include "crypto/crypto.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "crypto/base64_reason.hpp"

namespace vaxel::crypto {
namespace {

// Reads two hex digits per byte. A trailing odd digit is dropped by the i + 1 bound, and an empty
// string yields no bytes, which is how the empty message is given.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// The table seeds are 64 hex digits, which fill the 32-byte seed exactly.
Seed seed_from_hex(std::string_view hex) {
  Seed seed;
  auto bytes = from_hex(hex);
  std::memcpy(seed.data(), bytes.data(), seed.size());
  return seed;
}

// Copies the secret bytes into a string so they can be compared with EXPECT_EQ.
std::string bytes_of(const SecretBytes& b) { return std::string(b.span().begin(), b.span().end()); }

// From RFC 8032 section 7.1, TEST 1 to TEST 3.
struct Rfc8032Case {
  const char* name;
  const char* seed;
  const char* public_key;
  const char* message;
  const char* signature;
} const kRfc8032[] = {
    {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f"
     "0"
     "595bbe24655141438e7a100b"},
    {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2ea"
     "e"
     "b4302aeeb00d291612bb0c00"},
    {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e"
     "9"
     "716ed28dc027beceea1ec40a"},
};

TEST(Ed25519, Rfc8032Vectors) {
  for (const auto& c : kRfc8032) {
    Seed seed = seed_from_hex(c.seed);
    auto pk = public_key_from_seed(seed);
    EXPECT_EQ(std::vector<std::uint8_t>(pk.begin(), pk.end()), from_hex(c.public_key)) << c.name;

    // The message is passed as base64 text because sign_challenge takes text.
    auto signature = sign_challenge(seed, encode_b64url(from_hex(c.message)));
    ASSERT_TRUE(signature.ok()) << c.name << ": " << signature.error().plain();
    // A 64-byte signature encodes to 86 unpadded characters: 63 bytes give 84, and the last byte
    // gives 2 more.
    EXPECT_EQ(signature->size(), 86u) << c.name;
    EXPECT_EQ(*signature, encode_b64url(from_hex(c.signature))) << c.name;
  }
}

TEST(Ed25519, EveryTextFormOfAChallengeSignsTheSameBytes) {
  Seed seed = seed_from_hex(kRfc8032[0].seed);
  // Bytes that use the two symbols where the alphabets differ.
  const std::vector<std::uint8_t> message{0xfb, 0xff, 0xbf, 0xfb, 0xff};
  // Five bytes give 7 characters: 3 bytes give 4, and the remaining 2 give 3.
  const std::string want = "-_-_-_8";
  ASSERT_EQ(encode_b64url(message), want);

  auto expected = sign_challenge(seed, want);
  ASSERT_TRUE(expected.ok());
  // The signature is decoded back to its raw 64 bytes with libsodium and checked against the raw
  // message, independently of this module's code.
  std::uint8_t raw[64];
  size_t raw_len = 0;
  ASSERT_EQ(sodium_base642bin(raw, sizeof raw, expected->data(), expected->size(), nullptr, &raw_len, nullptr,
                              sodium_base64_VARIANT_URLSAFE_NO_PADDING),
            0);
  auto pk = public_key_from_seed(seed);
  EXPECT_EQ(crypto_sign_verify_detached(raw, message.data(), message.size(), pk.data()), 0);

  // Padded, standard-alphabet, ASCII-whitespace-wrapped, and ideographic-space or
  // no-break-space-wrapped forms must all decode to the same five bytes, and so give the same
  // signature.
  for (const char* form : {"-_-_-_8=", "+/+/+/8=", "  -_-_-_8\n", "\t+/+/+/8=\r\n", "\u3000-_-_-_8\u00a0"}) {
    auto got = sign_challenge(seed, form);
    ASSERT_TRUE(got.ok()) << form;
    EXPECT_EQ(*got, *expected) << form;
  }
}

TEST(Ed25519, EmptyOrBlankChallengeSignsTheEmptyMessage) {
  Seed seed = seed_from_hex(kRfc8032[0].seed);
  // A blank challenge decodes to zero bytes, so its signature must equal TEST 1's, whose message
  // is empty.
  const std::string empty_signature = encode_b64url(from_hex(kRfc8032[0].signature));
  for (const char* challenge : {"", " ", "\r\n\t "}) {
    auto got = sign_challenge(seed, challenge);
    ASSERT_TRUE(got.ok()) << '"' << challenge << '"';
    EXPECT_EQ(*got, empty_signature);
  }
}

TEST(Ed25519, UndecodableChallengeIsNotSigned) {
  Seed seed = seed_from_hex(kRfc8032[0].seed);
  // The standard alphabet without padding is refused, and sign_challenge passes on the decoder's
  // reason.
  auto got = sign_challenge(seed, "+/8");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().plain(), "invalid base64: Invalid padding");
}

// The eight generated seeds must all differ, and each public key must match the one derived again
// from its seed.
TEST(Ed25519, GeneratedPairsAreFreshAndConsistent) {
  std::set<std::string> seeds;
  for (int i = 0; i < 8; ++i) {
    auto pair = generate_keypair();
    seeds.insert(std::string(pair.seed.span().begin(), pair.seed.span().end()));
    EXPECT_EQ(pair.public_key, public_key_from_seed(pair.seed));
    std::string text = encode_b64url(pair.public_key);
    // A 32-byte key encodes to 43 characters: 30 bytes give 40, and the last 2 give 3, with no
    // padding and no standard-alphabet symbols.
    EXPECT_EQ(text.size(), 43u);
    EXPECT_EQ(text.find_first_of("=+/"), std::string::npos) << text;
  }
  EXPECT_EQ(seeds.size(), 8u);
}

TEST(RandomUuid, HasVersion4AndVariantBits) {
  auto a = random_uuid_v4();
  auto b = random_uuid_v4();
  EXPECT_NE(a, b);
  for (const auto& id : {a, b}) {
    // The high nibble of byte 6 must be 4 (the version), and the top two bits of byte 8 must be
    // binary 10 (the variant).
    EXPECT_EQ(id.bytes[6] >> 4, 4);
    EXPECT_EQ(id.bytes[8] >> 6, 2);
  }
}

// From RFC 4648 section 10, in the three accepted forms.
struct Rfc4648Case {
  const char* bytes;
  const char* unpadded;
  const char* padded;
} const kRfc4648[] = {
    {"", "", ""},
    {"f", "Zg", "Zg=="},
    {"fo", "Zm8", "Zm8="},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg", "Zm9vYg=="},
    {"fooba", "Zm9vYmE", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
};

TEST(Base64, Rfc4648Vectors) {
  for (const auto& c : kRfc4648) {
    std::string_view bytes(c.bytes);
    // Each vector must encode to the unpadded form, and both forms must decode back. None of the
    // vectors contains '+' or '/', so the two alphabets agree on all of them.
    EXPECT_EQ(encode_b64url({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}), c.unpadded);
    for (const char* form : {c.unpadded, c.padded}) {
      auto got = decode_b64url(form);
      ASSERT_TRUE(got.ok()) << form << ": " << got.error().plain();
      EXPECT_EQ(bytes_of(*got), bytes) << form;
    }
  }
}

TEST(Base64, AlphabetsAndWhiteSpace) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::uint8_t> want;
  } const cases[] = {
      {"url-safe unpadded (a)", "-_8", {0xfb, 0xff}},
      {"url-safe padded (b)", "-_8=", {0xfb, 0xff}},
      {"standard padded (c)", "+/8=", {0xfb, 0xff}},
      {"surrounding ASCII white space", " \t-_8\r\n", {0xfb, 0xff}},
      {"surrounding Unicode white space", "\u2003\u00a0Zm8\u2028", {'f', 'o'}},
      {"only white space", " \n ", {}},
  };
  // Accepted forms are url-safe with or without padding and standard with padding. Whitespace is
  // allowed only at the ends, and text that is only whitespace decodes to nothing.
  for (const auto& c : cases) {
    auto got = decode_b64url(c.text);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().plain();
    EXPECT_EQ(std::vector<std::uint8_t>(got->span().begin(), got->span().end()), c.want) << c.name;
  }
}

TEST(Base64, RejectionsReportTheStandardReadersReason) {
  struct Case {
    const char* name;
    const char* text;
    const char* reason;
  } const cases[] = {
      {"byte outside every alphabet", "Zm9v!A==", "Invalid symbol 33, offset 4."},
      {"mixed alphabets", "-/8=", "Invalid symbol 45, offset 0."},
      {"url-safe symbol, no padding", "Zm_", "Invalid symbol 95, offset 2."},
      {"inner white space", "Zm 9v", "Invalid symbol 32, offset 2."},
      {"padding inside the text", "Zm=9", "Invalid symbol 61, offset 2."},
      {"non-ASCII byte", "Zm9v\xc3\xa9", "Invalid symbol 195, offset 4."},
      // libsodium alone would read these bytes as symbols and decode them.
      {"non-ASCII byte with clear low bits after it", "\x85w", "Invalid symbol 133, offset 0."},
      {"non-ASCII byte, padded", "Zm9v\xff\x80==", "Invalid symbol 255, offset 4."},
      {"one symbol too many", "Zm9vY", "Invalid input length: 5"},
      {"lone symbol", "Z", "Invalid input length: 1"},
      {"standard alphabet unpadded", "+/8", "Invalid padding"},
      {"padding too short", "Zg=", "Invalid padding"},
      {"padding too long", "Zm9vYg===", "Invalid padding"},
      {"padding where none belongs", "Zm9v=", "Invalid padding"},
      {"padding only", "====", "Invalid padding"},
      {"padding after a lone symbol", "Zm9vY===", "Invalid padding"},
      // (a) refuses the set low bits; (b) and (c) want padding.
      {"unpadded with unused bits set", "Zh", "Invalid padding"},
      {"padded with two unused bits set", "Zm9=", "Invalid last symbol 57, offset 2."},
      {"padded with four unused bits set", "Zh==", "Invalid last symbol 104, offset 1."},
  };
  // Each reason gives the offending byte's value in decimal and its offset, or the symbol count
  // when the length is wrong. For example, '!' at offset 4 of "Zm9v!A==" gives symbol 33, offset
  // 4.
  for (const auto& c : cases) {
    auto got = decode_b64url(c.text);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().plain(), std::string("invalid base64: ") + c.reason) << c.name;
  }
}

bool standard_reader_accepts(const std::string& text) {
  // text.size() + 3 bytes is more than any decode of that text needs. The reader returns 0 only
  // when it accepts the whole text.
  std::vector<unsigned char> out(text.size() + 3);
  size_t len = 0;
  return sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                           sodium_base64_VARIANT_ORIGINAL) == 0;
}

// The reason is worked out apart from the decoder; every text the decoder
// refuses must get one, and no text it accepts may.
TEST(Base64, ReasonAgreesWithTheStandardReader) {
  // libsodium must be initialised before its decoder is called here.
  ASSERT_GE(sodium_init(), 0);
  const std::string symbols = "AQBw/-=!";  // zero and non-zero low bits, both alphabets, pad, junk
  std::vector<std::size_t> digits;
  // Covers every string of length 0 to 6 over the eight symbols: 1 + 8 + 64 + 512 + 4096 + 32768 +
  // 262144 = 299593 texts.
  for (std::size_t length = 0; length <= 6; ++length) {
    digits.assign(length, 0);
    while (true) {
      std::string text;
      for (auto d : digits) text += symbols[d];
      // A reason must be produced exactly when the reference reader refuses the text.
      EXPECT_EQ(standard_b64_reject_reason(text).has_value(), !standard_reader_accepts(text)) << text;
      // digits counts in base 8 with the first position lowest. Each position that overflows
      // resets to 0 and carries into the next.
      std::size_t i = 0;
      while (i < length && ++digits[i] == symbols.size()) digits[i++] = 0;
      // A carry out of the last position means every string of this length has been checked. For
      // length 0, only the empty string is checked.
      if (i == length) break;
    }
  }
}

}  // namespace
}  // namespace vaxel::crypto
