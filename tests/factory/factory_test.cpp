// Building a batch: serial numbers, identifiers, labels, keys, the time stamp.
#include "factory/factory.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <set>

#include "crypto/crypto.hpp"
#include "factory/rfc3339.hpp"

namespace vaxel::factory {
namespace {

// The largest counter a batch may reach.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(Batch, SerialsIdentifiersAndLabels) {
  struct Want {
    std::string serial, id, label;
  };
  // Each serial is the trimmed prefix, a hyphen and the counter padded to at least six digits, and
  // the identifier adds vaxel- in front. The label defaults to VAXEL and the serial, unless a
  // trimmed, non-blank label is given, which every device then shares. Example: start 999999 with
  // count 2 gives 999999, then 1000000, seven digits with no padding.
  struct Case {
    const char* name;
    std::uint64_t count;
    std::string prefix, label;
    std::uint64_t start;
    std::vector<Want> want;
  } cases[] = {
      {"defaults", 1, "VAXEL", "", 1, {{"VAXEL-000001", "vaxel-VAXEL-000001", "VAXEL VAXEL-000001"}}},
      {"counter grows past six digits",
       2,
       "VAXEL",
       "",
       999999,
       {{"VAXEL-999999", "vaxel-VAXEL-999999", "VAXEL VAXEL-999999"},
        {"VAXEL-1000000", "vaxel-VAXEL-1000000", "VAXEL VAXEL-1000000"}}},
      {"prefix trimmed", 1, " \t AB\u3000 ", "", 42, {{"AB-000042", "vaxel-AB-000042", "VAXEL AB-000042"}}},
      {"empty prefix", 1, "", "", 1, {{"-000001", "vaxel--000001", "VAXEL -000001"}}},
      {"blank prefix", 1, "   ", "", 0, {{"-000000", "vaxel--000000", "VAXEL -000000"}}},
      {"label trimmed and shared",
       2,
       "P",
       "  Line A, bay 3 \n",
       7,
       {{"P-000007", "vaxel-P-000007", "Line A, bay 3"}, {"P-000008", "vaxel-P-000008", "Line A, bay 3"}}},
      {"blank label", 1, "P", " \t ", 1, {{"P-000001", "vaxel-P-000001", "VAXEL P-000001"}}},
      {"largest counter",
       1,
       "P",
       "",
       kMax,
       {{"P-18446744073709551615", "vaxel-P-18446744073709551615", "VAXEL P-18446744073709551615"}}},
  };
  for (const auto& c : cases) {
    // batch takes count, prefix, tenant, label and start serial, in that order.
    auto m = batch(c.count, c.prefix, "acme", c.label, c.start);
    ASSERT_TRUE(m) << c.name << ": " << m.error().plain();
    ASSERT_EQ(m->devices.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(m->devices[i].factory_serial, c.want[i].serial) << c.name;
      EXPECT_EQ(m->devices[i].device_id, c.want[i].id) << c.name;
      EXPECT_EQ(m->devices[i].label, c.want[i].label) << c.name;
    }
    // Every batch built here is version 1.
    EXPECT_EQ(m->version, 1u);
  }
}

TEST(Batch, TenantIsTrimmedAndMayEndEmpty) {
  EXPECT_EQ(batch(1, "P", "  acme\t", "", 1)->tenant, "acme");
  // A no-break space counts as white space, so this tenant trims to empty without an error.
  EXPECT_EQ(batch(1, "P", " \u00a0 ", "", 1)->tenant, "");
}

TEST(Batch, EveryPrivateKeyDerivesItsPublicKey) {
  auto m = batch(20, "P", "t", "", 1);
  ASSERT_TRUE(m);
  // 32 raw bytes encode to 43 base64url characters without padding, since 32 × 8 / 6 rounds up to
  // 43.
  const std::regex b64url("[A-Za-z0-9_-]{43}");
  std::set<std::string> seeds;
  for (const auto& d : m->devices) {
    ASSERT_TRUE(std::regex_match(d.public_key, b64url)) << d.public_key;
    ASSERT_TRUE(std::regex_match(d.private_key, b64url));
    // The private key is the 32-byte seed itself; deriving from it must reproduce the stored
    // public key.
    auto raw = crypto::decode_b64url(d.private_key);
    ASSERT_TRUE(raw);
    ASSERT_EQ(raw->size(), 32u);
    crypto::Seed seed;
    std::copy(raw->span().begin(), raw->span().end(), seed.data());
    EXPECT_EQ(crypto::encode_b64url(crypto::public_key_from_seed(seed)), d.public_key) << d.device_id;
    seeds.insert(d.private_key);
  }
  EXPECT_EQ(seeds.size(), m->devices.size()) << "every device has its own key";
}

TEST(Batch, CounterThatWouldPassTheLargestSerialFails) {
  // A batch fits when start + count - 1 does not pass kMax. 3 from kMax - 2 ends exactly at kMax,
  // while 10000 from kMax - 9998 would need kMax + 1.
  struct Case {
    std::uint64_t count, start;
    bool ok;
  } cases[] = {
      {1, kMax, true},      {3, kMax - 2, true},         {2, kMax, false},
      {3, kMax - 1, false}, {10000, kMax - 9998, false},
  };
  for (const auto& c : cases) {
    auto m = batch(c.count, "P", "t", "", c.start);
    EXPECT_EQ(m.ok(), c.ok) << c.count << " from " << c.start;
    if (!m.ok()) {
      EXPECT_EQ(m.error().plain(), "start serial " + std::to_string(c.start) + " with count " +
                                       std::to_string(c.count) +
                                       " would pass the largest serial number 18446744073709551615");
    }
  }
}

TEST(Batch, GeneratedAtIsUtcWithOffset) {
  auto m = batch(1, "P", "t", "", 1);
  ASSERT_TRUE(m);
  // The fraction, when present, has 3, 6 or 9 digits, and the offset is always written as +00:00.
  EXPECT_TRUE(std::regex_match(
      m->generated_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << m->generated_at;
}

TEST(Rfc3339, FractionOnlyAsLongAsNeeded) {
  using namespace std::chrono;
  // 2024-02-29T23:59:07 UTC, a leap day.
  const sys_time<nanoseconds> base = sys_days{year{2024} / February / 29} + 23h + 59min + 7s;
  // The shortest of 3, 6 or 9 digits that holds the sub-second part exactly is used: 120ms keeps
  // .120, 123450us needs six digits, 1ns needs nine, and zero gives no fraction.
  struct Case {
    nanoseconds sub;
    const char* want;
  } cases[] = {
      {0ns, "2024-02-29T23:59:07+00:00"},
      {5ms, "2024-02-29T23:59:07.005+00:00"},
      {120ms, "2024-02-29T23:59:07.120+00:00"},
      {1us, "2024-02-29T23:59:07.000001+00:00"},
      {123450us, "2024-02-29T23:59:07.123450+00:00"},
      {1ns, "2024-02-29T23:59:07.000000001+00:00"},
      {999999999ns, "2024-02-29T23:59:07.999999999+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339_utc(base + c.sub), c.want) << c.sub.count();
  // The epoch prints with no fraction.
  EXPECT_EQ(rfc3339_utc(sys_time<nanoseconds>{}), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(rfc3339_utc(sys_days{year{2001} / January / 2} + 3h + 4min + 5s + 6ms),
            "2001-01-02T03:04:05.006+00:00");
}

}  // namespace
}  // namespace vaxel::factory
