// Base64 and AES-256 throughput beside their peers, in one run:
//   encode/decode: ours (best path and scalar), OpenSSL's EVP_EncodeBlock/EVP_DecodeBlock,
//   GLib's g_base64_encode/g_base64_decode, and memcpy as the ceiling;
//   AES-256-CBC: our operations against a bare EVP loop.
// Encode rates count input bytes; decode rates count Base64 text bytes read.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "encoding/aesAdditions.h"
#include "encoding/base64.h"
#include "encoding/base64Codec.h"
#include "support/ratioReport.h"

namespace {

using corva::Bytes;
using corva::base64::Path;

// 1 << 20 is 1,048,576 bytes; every Base64 benchmark below runs once at each of the two sizes, 1
// MiB and 64 MiB.
constexpr std::int64_t kMiB = 1 << 20;
constexpr std::int64_t kSizes[] = {kMiB, 64 * kMiB};
constexpr const char* kKey = "corvamall-bench-key";

// The same random input in three forms; both texts come from our encoder and are checked against
// the peers before use.
struct Fixture {
  Bytes bytes;
  std::string text;     // one line
  std::string wrapped;  // 76-character lines, CR LF
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "base64_bench: %s\n", what);
  std::exit(1);
}

// Every peer must agree with us on the input before any of them is timed.
void checkAgreement(const Fixture& f) {
  // EVP_EncodeBlock writes a terminating NUL after the text, hence the extra byte; n is the text
  // length without it.
  std::vector<unsigned char> out(f.text.size() + 1);
  const int n = EVP_EncodeBlock(out.data(), f.bytes.data(), static_cast<int>(f.bytes.size()));
  if (std::string(reinterpret_cast<char*>(out.data()), n) != f.text)
    fail("OpenSSL encodes differently");
  // The GLib string is freed before a mismatch can exit.
  gchar* g = g_base64_encode(f.bytes.data(), f.bytes.size());
  const bool glibSame = f.text == g;
  g_free(g);
  if (!glibSame) fail("GLib encodes differently");
  // Both decoder paths must turn both the one-line and the wrapped text back into the input: four
  // round trips per fixture.
  for (Path path : {Path::scalar, Path::avx2}) {
    for (const std::string* text : {&f.text, &f.wrapped}) {
      Bytes back(corva::base64::decodedCapacity(text->size()));
      // decodedCapacity is a bound; the vector is cut to the count decode returns before
      // comparing.
      back.resize(corva::base64::decode(text->data(), text->size(), back.data(), path));
      if (back != f.bytes) fail("decoding does not give the input back");
    }
  }
}

// Fixtures are built once per size and kept for the whole run; the first benchmark at a size pays
// for building and checking, outside its timed loop.
const Fixture& fixture(std::int64_t size) {
  static std::map<std::int64_t, Fixture> cache;
  auto [it, fresh] = cache.try_emplace(size);
  Fixture& f = it->second;
  if (fresh) {
    // Seeded with the size, so a size's bytes are the same on every run.
    std::mt19937_64 rng(size);
    f.bytes.resize(static_cast<std::size_t>(size));
    for (auto& b : f.bytes) b = static_cast<std::uint8_t>(rng());
    f.text = *corva::base64EncodedString(f.bytes);
    f.wrapped = *corva::base64EncodedStringWithWrapWidth(f.bytes, 76);
    checkAgreement(f);
  }
  return f;
}

// The ceiling: one plain copy of the input per iteration; ClobberMemory keeps the copy from being
// dropped.
void BM_Memcpy(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  Bytes out(f.bytes.size());
  for ([[maybe_unused]] auto _ : state) {
    std::memcpy(out.data(), f.bytes.data(), f.bytes.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// --- Encoding ---

void encodeOurs(benchmark::State& state, Path path) {
  const Fixture& f = fixture(state.range(0));
  // Wrap width 0 gives the one-line length, and the buffer is made once so only the encoding is
  // timed.
  std::string out(corva::base64::encodedLength(f.bytes.size(), 0), '\0');
  for ([[maybe_unused]] auto _ : state) {
    benchmark::DoNotOptimize(
        corva::base64::encode(f.bytes.data(), f.bytes.size(), out.data(), 0, path));
    benchmark::ClobberMemory();
  }
  // Counted as input bytes: 1 MiB in is 1,048,576 bytes even though the text written is 349,526
  // groups of 4, 1,398,104 characters.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
void BM_EncodeOurs(benchmark::State& state) { encodeOurs(state, Path::best); }
void BM_EncodeOursScalar(benchmark::State& state) { encodeOurs(state, Path::scalar); }

void BM_EncodeOpenSSL(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  // One byte more for the NUL EVP_EncodeBlock appends.
  std::vector<unsigned char> out(f.text.size() + 1);
  for ([[maybe_unused]] auto _ : state) {
    benchmark::DoNotOptimize(
        EVP_EncodeBlock(out.data(), f.bytes.data(), static_cast<int>(f.bytes.size())));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_EncodeGLib(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  for ([[maybe_unused]] auto _ : state) {
    // GLib allocates its result on every call, so this figure includes malloc and free.
    gchar* text = g_base64_encode(f.bytes.data(), f.bytes.size());
    benchmark::DoNotOptimize(text);
    g_free(text);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The app-facing operation, allocation of the result included (as with GLib).
void BM_EncodeOursApi(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  for ([[maybe_unused]] auto _ : state)
    benchmark::DoNotOptimize(corva::base64EncodedString(f.bytes));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// --- Decoding ---

void decodeOurs(benchmark::State& state, Path path, bool wrapped) {
  const Fixture& f = fixture(state.range(0));
  const std::string& text = wrapped ? f.wrapped : f.text;
  // Allocated once outside the loop, as with encoding.
  Bytes out(corva::base64::decodedCapacity(text.size()));
  for ([[maybe_unused]] auto _ : state) {
    benchmark::DoNotOptimize(corva::base64::decode(text.data(), text.size(), out.data(), path));
    benchmark::ClobberMemory();
  }
  // Decode rates count the text read, so the wrapped text's CR LF bytes add to its count.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
void BM_DecodeOurs(benchmark::State& state) { decodeOurs(state, Path::best, false); }
void BM_DecodeOursScalar(benchmark::State& state) { decodeOurs(state, Path::scalar, false); }
void BM_DecodeOursWrapped(benchmark::State& state) { decodeOurs(state, Path::best, true); }

void BM_DecodeOpenSSL(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  // The text length is more than the three quarters of it that decoding can produce.
  std::vector<unsigned char> out(f.text.size());
  for ([[maybe_unused]] auto _ : state) {
    benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(),
                                             reinterpret_cast<const unsigned char*>(f.text.data()),
                                             static_cast<int>(f.text.size())));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.text.size()));
}

void decodeGLib(benchmark::State& state, bool wrapped) {
  const Fixture& f = fixture(state.range(0));
  const std::string& text = wrapped ? f.wrapped : f.text;
  for ([[maybe_unused]] auto _ : state) {
    gsize length = 0;
    // g_base64_decode reads up to the NUL, hence c_str rather than data.
    guchar* bytes = g_base64_decode(text.c_str(), &length);
    benchmark::DoNotOptimize(bytes);
    g_free(bytes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
void BM_DecodeGLib(benchmark::State& state) { decodeGLib(state, false); }
void BM_DecodeGLibWrapped(benchmark::State& state) { decodeGLib(state, true); }

void BM_DecodeOursApi(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  // Includes allocating the returned bytes, to set beside GLib's decode.
  for ([[maybe_unused]] auto _ : state)
    benchmark::DoNotOptimize(corva::dataWithBase64EncodedString(f.text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.text.size()));
}

// --- AES-256-CBC ---

void BM_AesEncryptOurs(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  for ([[maybe_unused]] auto _ : state)
    benchmark::DoNotOptimize(corva::AES256EncryptWithKey(f.bytes, kKey));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_AesDecryptOurs(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  // Encrypted once before the loop so only decryption is timed.
  const Bytes ciphertext = *corva::AES256EncryptWithKey(f.bytes, kKey);
  for ([[maybe_unused]] auto _ : state)
    benchmark::DoNotOptimize(corva::AES256DecryptWithKey(ciphertext, kKey));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The bare EVP loop: what the operations cost at the least. `freshResult` allocates the result
// on every call, as the operations must; otherwise one buffer is reused.
void evpLoop(benchmark::State& state, int encrypt, bool freshResult) {
  const Fixture& f = fixture(state.range(0));
  // A 32-byte key of kKey's bytes with the rest zero, and an IV of zeros.
  unsigned char key[32] = {};
  std::memcpy(key, kKey, std::strlen(kKey));
  const unsigned char iv[16] = {};
  // For decryption the input is the operation's own ciphertext; if EVP rejects its padding at the
  // final step, the run exits through fail.
  const Bytes input = encrypt ? f.bytes : *corva::AES256EncryptWithKey(f.bytes, kKey);
  // CBC with padding adds up to one 16-byte block: 1,048,576 bytes, a multiple of 16, encrypt to
  // 1,048,592.
  Bytes reused(input.size() + 16);
  for ([[maybe_unused]] auto _ : state) {
    // Zero-sized when the reused buffer is chosen, so that case allocates nothing per iteration.
    Bytes fresh(freshResult ? input.size() + 16 : 0);
    Bytes& out = freshResult ? fresh : reused;
    // The context is made and freed on every iteration, so that cost is counted in both variants.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, m = 0;
    EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv, encrypt);
    EVP_CipherUpdate(ctx, out.data(), &n, input.data(), static_cast<int>(input.size()));
    if (EVP_CipherFinal_ex(ctx, out.data() + n, &m) != 1) fail("EVP loop failed");
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Both directions count plaintext bytes, so encrypt and decrypt rates compare directly.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
void BM_AesEncryptEvp(benchmark::State& state) { evpLoop(state, 1, false); }
void BM_AesDecryptEvp(benchmark::State& state) { evpLoop(state, 0, false); }
void BM_AesEncryptEvpAlloc(benchmark::State& state) { evpLoop(state, 1, true); }
void BM_AesDecryptEvpAlloc(benchmark::State& state) { evpLoop(state, 0, true); }

// Registers one run per entry of kSizes.
void sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t size : kSizes) b->Arg(size);
}

BENCHMARK(BM_Memcpy)->Apply(sizes);
BENCHMARK(BM_EncodeOurs)->Apply(sizes);
BENCHMARK(BM_EncodeOursScalar)->Apply(sizes);
BENCHMARK(BM_EncodeOpenSSL)->Apply(sizes);
BENCHMARK(BM_EncodeGLib)->Apply(sizes);
BENCHMARK(BM_EncodeOursApi)->Apply(sizes);
BENCHMARK(BM_DecodeOurs)->Apply(sizes);
BENCHMARK(BM_DecodeOursScalar)->Apply(sizes);
BENCHMARK(BM_DecodeOpenSSL)->Apply(sizes);
BENCHMARK(BM_DecodeGLib)->Apply(sizes);
BENCHMARK(BM_DecodeOursApi)->Apply(sizes);
BENCHMARK(BM_DecodeOursWrapped)->Apply(sizes);
BENCHMARK(BM_DecodeGLibWrapped)->Apply(sizes);
// AES is measured at 1 MiB only, so its ratios below name only that size.
BENCHMARK(BM_AesEncryptOurs)->Arg(kMiB);
BENCHMARK(BM_AesEncryptEvp)->Arg(kMiB);
BENCHMARK(BM_AesEncryptEvpAlloc)->Arg(kMiB);
BENCHMARK(BM_AesDecryptOurs)->Arg(kMiB);
BENCHMARK(BM_AesDecryptEvp)->Arg(kMiB);
BENCHMARK(BM_AesDecryptEvpAlloc)->Arg(kMiB);

// Each ratio pairs a label with two benchmark names as Google Benchmark prints them, name then "/"
// then the argument, e.g. "BM_EncodeOurs/1048576"; a name that does not match a registered run is
// left to runAndReport.
std::vector<corva::bench::Ratio> ratios() {
  std::vector<corva::bench::Ratio> out;
  for (std::int64_t size : kSizes) {
    const std::string s = "/" + std::to_string(size);
    // 64 * kMiB / kMiB gives the " 64 MiB" in the label.
    const std::string mib = " " + std::to_string(size / kMiB) + " MiB";
    out.push_back({"encode ours / OpenSSL" + mib, "BM_EncodeOurs" + s, "BM_EncodeOpenSSL" + s});
    out.push_back({"encode ours / GLib" + mib, "BM_EncodeOurs" + s, "BM_EncodeGLib" + s});
    out.push_back({"encode ours / memcpy" + mib, "BM_EncodeOurs" + s, "BM_Memcpy" + s});
    out.push_back(
        {"encode scalar / OpenSSL" + mib, "BM_EncodeOursScalar" + s, "BM_EncodeOpenSSL" + s});
    out.push_back({"encode API / GLib" + mib, "BM_EncodeOursApi" + s, "BM_EncodeGLib" + s});
    out.push_back({"decode ours / OpenSSL" + mib, "BM_DecodeOurs" + s, "BM_DecodeOpenSSL" + s});
    out.push_back({"decode ours / GLib" + mib, "BM_DecodeOurs" + s, "BM_DecodeGLib" + s});
    out.push_back({"decode ours / memcpy" + mib, "BM_DecodeOurs" + s, "BM_Memcpy" + s});
    out.push_back(
        {"decode scalar / OpenSSL" + mib, "BM_DecodeOursScalar" + s, "BM_DecodeOpenSSL" + s});
    out.push_back({"decode API / GLib" + mib, "BM_DecodeOursApi" + s, "BM_DecodeGLib" + s});
    out.push_back({"decode 76-col ours / GLib" + mib, "BM_DecodeOursWrapped" + s,
                   "BM_DecodeGLibWrapped" + s});
  }
  // The AES benchmarks were registered with kMiB only, so their names carry "/1048576".
  const std::string s = "/" + std::to_string(kMiB);
  for (const char* op : {"Encrypt", "Decrypt"}) {
    const std::string ours = std::string("BM_Aes") + op + "Ours" + s;
    // "Encrypt" and "Decrypt" differ in their first letter, which picks the lower-case label.
    const std::string label = std::string("AES ") + (op[0] == 'E' ? "encrypt" : "decrypt");
    out.push_back({label + " ours / EVP loop 1 MiB", ours, std::string("BM_Aes") + op + "Evp" + s});
    out.push_back(
        {label + " ours / EVP+alloc 1 MiB", ours, std::string("BM_Aes") + op + "EvpAlloc" + s});
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // Printed before the benchmarks so the results can be read against whether this machine has
  // AVX2.
  std::printf("AVX2 path: %s\n", corva::base64::avx2Available() ? "yes" : "no (scalar only)");
  return corva::bench::runAndReport(argc, argv, ratios());
}
