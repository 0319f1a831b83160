// PHC strings made by other Argon2 tools verify by their own parameters, and
// the two computations (libsodium, libargon2) agree wherever both apply.
#include "pin/phc.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "pin/kdf.hpp"
#include "pin/pin.hpp"
#include "support/tempdir.hpp"

namespace vaxel::pin {
namespace {

// Made once with the Debian `argon2` command-line tool (libargon2's own
// encoder), password "2468", e.g.
//   echo -n 2468 | argon2 saltsaltsaltsalt -i -t 3 -k 4096 -p 1 -l 32 -e
constexpr const char* kArgon2iT3 =
    "$argon2i$v=19$m=4096,t=3,p=1$c2FsdHNhbHRzYWx0c2FsdA$4/PCTDrPVPttSFm1E/7hrhPYCof5b3rb9tVXrZXMJiQ";
constexpr const char* kArgon2iT1 =  // one pass: below libsodium's argon2i minimum
    "$argon2i$v=19$m=1024,t=1,p=1$c2FsdHNhbHRzYWx0c2FsdA$yKy3v1YP1HM9eCTjGWPbDmArv5F5gcCoSxihI/1h6Gg";
constexpr const char* kArgon2dP2 =  // 12-byte salt, 24-byte output
    "$argon2d$v=19$m=1024,t=2,p=2$cGVwcGVycGVwcGVy$lo0L7B8BtqLcA28jdyhACJSflC/esqqz";
constexpr const char* kArgon2idV16 =  // -v 10
    "$argon2id$v=16$m=1024,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$bhqqoCy2SYWhuJSjBfy0ckKnSJAVo419G9A6J7mOZlw";
constexpr const char* kArgon2idP4 =  // 8-byte salt, 16-byte output
    "$argon2id$v=19$m=2048,t=3,p=4$c2hvcnRzYWw$UFO4nSoG3h5Ur5FzzEc7rA";
constexpr const char* kArgon2idStore =  // the store's own parameters
    "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$rqJy/1eXB/fgCDw3O7xCm0ECJQM3E5oL1D2ozz4OgKA";
constexpr const char* kArgon2idTiny =  // least memory, 64-byte output
    "$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHRzYWx0c2FsdA$"
    "ORmUnB04HcR5P60lFLhkjGFfWEPkYxITC52pX+AOCOJ+VgTi80Tav1EqSloFPvUeSOBa4HWXeMb/6uaPnN6kRQ";
// kArgon2idStore with "v=19$" taken out: no version field means 0x13.
constexpr const char* kNoVersion =
    "$argon2id$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$rqJy/1eXB/fgCDw3O7xCm0ECJQM3E5oL1D2ozz4OgKA";
// The same with the parameters left out too: they default to the store's.
constexpr const char* kNoVersionNoParams =
    "$argon2id$c2FsdHNhbHRzYWx0c2FsdA$rqJy/1eXB/fgCDw3O7xCm0ECJQM3E5oL1D2ozz4OgKA";
// Associated data "device-7" (base64 ZGV2aWNlLTc); the tool cannot set it, so
// this one came from libargon2's argon2_ctx (argon2id, t=2, m=1024, p=1).
constexpr const char* kWithData =
    "$argon2id$v=19$m=1024,t=2,p=1,data=ZGV2aWNlLTc$c2FsdHNhbHRzYWx0c2FsdA$YRSigoHcIGqp6srhhVumj9i1/"
    "MN5IkwzfwCugOVXM1s";
// kArgon2iT3 with a keyid: it names a secret key the store does not hold, so
// the output is computed without one and the string still verifies.
constexpr const char* kWithKeyid =
    "$argon2i$v=19$m=4096,t=3,p=1,keyid=a2V5LTE$c2FsdHNhbHRzYWx0c2FsdA$4/PCTDrPVPttSFm1E/"
    "7hrhPYCof5b3rb9tVXrZXMJiQ";

PinCheck check(std::string_view stored, std::string_view pin) {
  test::TempDir tmp;
  config::AgentPaths paths{tmp.path(), tmp / "config.json", tmp / "device.key"};
  test::write_file(tmp / "pin.hash", stored);
  return verify_pin(paths, pin);
}

TEST(PhcFixtures, VerifyByTheirOwnParameters) {
  for (const char* stored : {kArgon2iT3, kArgon2iT1, kArgon2dP2, kArgon2idV16, kArgon2idP4, kArgon2idStore,
                             kArgon2idTiny, kNoVersion, kNoVersionNoParams, kWithData, kWithKeyid}) {
    EXPECT_EQ(check(stored, "2468"), PinCheck::Passed) << stored;
    EXPECT_EQ(check(stored, "2469"), PinCheck::Incorrect) << stored;
  }
}

TEST(PhcFixtures, EveryParameterCounts) {
  // Each string differs from a fixture above in one field the hash depends on.
  const char* altered[] = {
      // version 0x10 hash read as 0x13 once its version field is gone
      "$argon2id$m=1024,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$bhqqoCy2SYWhuJSjBfy0ckKnSJAVo419G9A6J7mOZlw",
      // argon2i hash relabelled argon2id
      "$argon2id$v=19$m=4096,t=3,p=1$c2FsdHNhbHRzYWx0c2FsdA$4/PCTDrPVPttSFm1E/7hrhPYCof5b3rb9tVXrZXMJiQ",
      // one pass more
      "$argon2i$v=19$m=4096,t=4,p=1$c2FsdHNhbHRzYWx0c2FsdA$4/PCTDrPVPttSFm1E/7hrhPYCof5b3rb9tVXrZXMJiQ",
      // the associated data left out
      "$argon2id$v=19$m=1024,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$YRSigoHcIGqp6srhhVumj9i1/MN5IkwzfwCugOVXM1s",
      // unsupported version
      "$argon2id$v=20$m=1024,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$bhqqoCy2SYWhuJSjBfy0ckKnSJAVo419G9A6J7mOZlw",
  };
  for (const char* stored : altered) EXPECT_EQ(check(stored, "2468"), PinCheck::Incorrect) << stored;
}

TEST(PhcParse, CanonicalStringsRoundTrip) {
  for (const char* s : {kArgon2iT3, kArgon2iT1, kArgon2dP2, kArgon2idV16, kArgon2idP4, kArgon2idTiny,
                        kWithData, kWithKeyid}) {
    auto phc = parse_phc(s);
    ASSERT_TRUE(phc) << s;
    EXPECT_EQ(format_phc(*phc), s);
  }
  auto phc = parse_phc(kNoVersionNoParams);
  ASSERT_TRUE(phc);
  EXPECT_EQ(format_phc(*phc), kArgon2idStore);
}

TEST(PhcParse, Refused) {
  const char* salt_hash = "$c2FsdHNhbHRzYWx0c2FsdA$rqJy/1eXB/fgCDw3O7xCm0ECJQM3E5oL1D2ozz4OgKA";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"no leading $", std::string("argon2id$v=19$m=8,t=1,p=1") + salt_hash},
      {"unknown algorithm", std::string("$argon2x$v=19$m=8,t=1,p=1") + salt_hash},
      {"upper-case algorithm", std::string("$Argon2id$v=19$m=8,t=1,p=1") + salt_hash},
      {"unknown parameter", std::string("$argon2id$v=19$m=8,t=1,p=1,x=1") + salt_hash},
      {"repeated parameter", std::string("$argon2id$v=19$m=8,t=1,m=8") + salt_hash},
      {"parameter without value", std::string("$argon2id$v=19$m=8,t,p=1") + salt_hash},
      {"empty parameter value", std::string("$argon2id$v=19$m=,t=1,p=1") + salt_hash},
      {"leading zero", std::string("$argon2id$v=19$m=08,t=1,p=1") + salt_hash},
      {"sign", std::string("$argon2id$v=19$m=+8,t=1,p=1") + salt_hash},
      {"cost over 32 bits", std::string("$argon2id$v=19$m=4294967296,t=1,p=1") + salt_hash},
      {"bad version", std::string("$argon2id$v=1a$m=8,t=1,p=1") + salt_hash},
      {"missing hash", "$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHRzYWx0c2FsdA"},
      {"missing salt and hash", "$argon2id$v=19$m=8,t=1,p=1"},
      {"extra field", std::string("$argon2id$v=19$m=8,t=1,p=1") + salt_hash + "$AAAA"},
      {"padded salt", "$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHRzYWx0c2FsdA==$AAAAAAAAAAAAAAAAAAAAAA"},
      {"url-safe alphabet", "$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHRzYWx0c2FsdA$_-AAAAAAAAAAAAAAAAAAAA"},
      {"non-zero unused bits", "$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHRzYWx0c2FsdB$AAAAAAAAAAAAAAAAAAAAAA"},
      {"white space inside", std::string("$argon2id$v=19$m=8, t=1,p=1") + salt_hash},
      {"bad keyid", std::string("$argon2id$v=19$m=8,t=1,p=1,keyid=!!") + salt_hash},
      {"non-ASCII byte in the salt", "$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHRzYWx0c2Fs\x85w$AAAAAAAAAAAAAAAAAAAAAA"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(parse_phc(c.text)) << c.name;
    EXPECT_EQ(check(c.text, "2468"), PinCheck::Incorrect) << c.name;
  }
}

TEST(Kdf, BothComputationsAgree) {
  // Each of these is within what libsodium computes.
  for (const char* s : {kArgon2iT3, kArgon2idStore, kArgon2idTiny, kWithKeyid}) {
    auto phc = parse_phc(s);
    ASSERT_TRUE(phc) << s;
    ASSERT_TRUE(sodium_supports(*phc)) << s;
    auto by_sodium = hash_with_sodium(*phc, "2468");
    auto by_argon2 = hash_with_libargon2(*phc, "2468");
    ASSERT_TRUE(by_sodium) << s << ": " << by_sodium.error().plain();
    ASSERT_TRUE(by_argon2) << s << ": " << by_argon2.error().plain();
    EXPECT_EQ(*by_sodium, phc->hash) << s;
    EXPECT_EQ(*by_argon2, phc->hash) << s;
  }

  // The store's own hashes, fresh salt and all.
  test::TempDir tmp;
  config::AgentPaths paths{tmp.path(), tmp / "config.json", tmp / "device.key"};
  ASSERT_TRUE(set_pin(paths, "31415926"));
  auto phc = parse_phc(test::read_file(tmp / "pin.hash"));
  ASSERT_TRUE(phc);
  auto by_argon2 = hash_with_libargon2(*phc, "31415926");
  ASSERT_TRUE(by_argon2);
  EXPECT_EQ(*by_argon2, phc->hash);
}

TEST(Kdf, LibsodiumLeavesTheRestToLibargon2) {
  for (const char* s : {kArgon2iT1, kArgon2dP2, kArgon2idV16, kArgon2idP4, kWithData}) {
    auto phc = parse_phc(s);
    ASSERT_TRUE(phc) << s;
    EXPECT_FALSE(sodium_supports(*phc)) << s;
    EXPECT_FALSE(hash_with_sodium(*phc, "2468")) << s;
    auto by_argon2 = hash_with_libargon2(*phc, "2468");
    ASSERT_TRUE(by_argon2) << s;
    EXPECT_EQ(*by_argon2, phc->hash) << s;
  }
}

TEST(Kdf, OutOfRangeParametersFailCleanly) {
  auto phc = parse_phc(kArgon2idTiny);
  ASSERT_TRUE(phc);
  phc->m = 7;  // below 8 blocks per lane
  EXPECT_FALSE(argon2_hash(*phc, "2468"));
  phc->m = 8;
  phc->t = 0;
  EXPECT_FALSE(argon2_hash(*phc, "2468"));
  phc->t = 1;
  phc->salt.resize(4);  // below the 8-byte minimum
  EXPECT_FALSE(argon2_hash(*phc, "2468"));
}

}  // namespace
}  // namespace vaxel::pin
