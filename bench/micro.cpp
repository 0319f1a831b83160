// Micro-benchmarks of the agent's hot inner pieces: key generation, signing,
// the tolerant base64 reader, the strict record reader (a config and a full
// 10000-device manifest) and PHC parsing.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>

#include "config/config.hpp"
#include "crypto/crypto.hpp"
#include "factory/factory.hpp"
#include "pin/phc.hpp"

namespace {

using namespace vaxel;

// A 32-byte challenge as Tolva sends it.
const std::string kChallenge = "q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA";

// Each iteration makes a fresh pair; DoNotOptimize keeps the result from being thrown away.
void BM_GenerateKeypair(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(crypto::generate_keypair());
}
BENCHMARK(BM_GenerateKeypair);

void BM_SignChallenge(benchmark::State& state) {
  // The pair is made once outside the loop, so only signing the fixed challenge is timed.
  const auto pair = crypto::generate_keypair();
  for (auto _ : state) benchmark::DoNotOptimize(crypto::sign_challenge(pair.seed, kChallenge));
}
BENCHMARK(BM_SignChallenge);

void BM_DecodeB64url(benchmark::State& state) {
  // The unpadded url-safe challenge, the common input of the tolerant reader.
  for (auto _ : state) benchmark::DoNotOptimize(crypto::decode_b64url(kChallenge));
}
BENCHMARK(BM_DecodeB64url);

// The last of the three readers is the one that takes padded standard base64.
void BM_DecodeB64urlStandardPadded(benchmark::State& state) {
  // The same challenge with one trailing '=', which sends the reader down its padded standard
  // path.
  const std::string text = "q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA=";
  for (auto _ : state) benchmark::DoNotOptimize(crypto::decode_b64url(text));
}
BENCHMARK(BM_DecodeB64urlStandardPadded);

void BM_ReadConfig(benchmark::State& state) {
  // The text comes from encode_config, so the reader is timed on exactly the layout it writes.
  const std::string text = config::encode_config(
      {"vaxel-33ef6cc5aa8b", "acme", "http://127.0.0.1:8080", "Lab kiosk", "VAXEL-000001"});
  for (auto _ : state) benchmark::DoNotOptimize(config::decode_config(text));
  // Throughput is the text's size times the number of iterations run.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadConfig);

void BM_ReadManifest10000(benchmark::State& state) {
  // Generating and encoding the 10000 records happens once, before the timed loop.
  auto manifest = factory::batch(10000, "VAXEL", "acme", "", 1);
  const std::string text = factory::encode_manifest(*manifest);
  for (auto _ : state) benchmark::DoNotOptimize(factory::decode_manifest(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// Milliseconds, since one run reads all 10000 records.
BENCHMARK(BM_ReadManifest10000)->Unit(benchmark::kMillisecond);

void BM_ParsePhc(benchmark::State& state) {
  // Only the string's fields are parsed; no Argon2 hashing is done.
  const std::string text =
      "$argon2id$v=19$m=19456,t=2,p=1$c29tZXNhbHRzb21lc2FsdA$"
      "iWh06vD8Fy27wf9npn6FXWiCX4K6pW6Ue1Bnzz07Z8A";
  for (auto _ : state) benchmark::DoNotOptimize(pin::parse_phc(text));
}
BENCHMARK(BM_ParsePhc);

// The anchors: the bare library calls the pieces above are built on.

void BM_Anchor_crypto_sign_keypair(benchmark::State& state) {
  // The anchors call libsodium directly and so start it themselves; a failed start marks the
  // benchmark skipped with that error.
  if (sodium_init() < 0) state.SkipWithError("sodium_init");
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk;
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk;
  for (auto _ : state) {
    crypto_sign_keypair(pk.data(), sk.data());
    benchmark::DoNotOptimize(pk);
  }
}
BENCHMARK(BM_Anchor_crypto_sign_keypair);

void BM_Anchor_crypto_sign_detached(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init");
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk;
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk;
  crypto_sign_keypair(pk.data(), sk.data());
  // A zeroed 32-byte message, the size of a decoded challenge.
  std::array<unsigned char, 32> message{};
  std::array<unsigned char, crypto_sign_BYTES> signature;
  for (auto _ : state) {
    // The signature goes to its own buffer of crypto_sign_BYTES; the length output is not asked
    // for.
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), sk.data());
    benchmark::DoNotOptimize(signature);
  }
}
BENCHMARK(BM_Anchor_crypto_sign_detached);

void BM_Anchor_sodium_base642bin(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init");
  std::array<unsigned char, 64> out;
  std::size_t len = 0;
  for (auto _ : state) {
    // The same text and the url-safe unpadded variant, with no characters to ignore; 43 characters
    // decode to 32 bytes, well inside the 64-byte buffer.
    sodium_base642bin(out.data(), out.size(), kChallenge.data(), kChallenge.size(), nullptr, &len, nullptr,
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Anchor_sodium_base642bin);

void BM_Anchor_json_parse_config(benchmark::State& state) {
  const std::string text = config::encode_config(
      {"vaxel-33ef6cc5aa8b", "acme", "http://127.0.0.1:8080", "Lab kiosk", "VAXEL-000001"});
  // General parsing of the same text as BM_ReadConfig, as its baseline.
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Anchor_json_parse_config);

void BM_Anchor_json_parse_manifest(benchmark::State& state) {
  // The same 10000-device manifest as BM_ReadManifest10000, so the two are directly comparable.
  auto manifest = factory::batch(10000, "VAXEL", "acme", "", 1);
  const std::string text = factory::encode_manifest(*manifest);
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Anchor_json_parse_manifest)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs every registered benchmark.
BENCHMARK_MAIN();
