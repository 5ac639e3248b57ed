// Own packets of 200 and 1200 bytes through PacketEncryption (header,
// padding, checksum, a fresh cipher start per packet) and received ones back
// through the decryption, against bare EVP aes-128-xts over the same padded
// bytes. ratio_to_bare_evp is packets/s of the filter over packets/s of EVP.
#include <openssl/evp.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "sdk/rtc/engine/packet_encryption.h"
#include "sdk/rtc/engine/tests/engine_fakes.h"

namespace {

using namespace tavix::rtc;
using namespace tavix::rtc::testing;

// Holds one filter with the loop and call context it runs in. Everything happens inside runSync on
// the loop's context: the master key is set before PacketEncryption is constructed, so the key is
// already there when the constructor runs. Teardown goes in reverse, filter before the call it was
// built from, and the loop goes last because the teardown itself runs on it.
struct Filter {
  Filter() {
    loop.reset(new ContextLoop());
    loop->runSync([&] {
      call.reset(new FakeCallContext(loop->context()));
      loop->context().parameters().setParameter("rtc.encryption.master_key", "bench");
      filter.reset(new PacketEncryption(*call));
    });
  }
  ~Filter() {
    loop->runSync([&] {
      filter.reset();
      call.reset();
    });
  }
  std::unique_ptr<ContextLoop> loop;
  std::unique_ptr<FakeCallContext> call;
  std::unique_ptr<PacketEncryption> filter;
};

// Built on first use and shared by all benchmarks here, so the bare and the filtered runs use the
// same key and IV. The object is never deleted, so ~Filter does not run at process exit.
Filter& filter() {
  static Filter* f = new Filter();
  return *f;
}

// Packets per second of bare EVP on |length| bytes padded to 16, measured
// once per size for the ratio.
double bareRate(size_t length) {
  const EVP_CIPHER* cipher = EVP_aes_128_xts();
  const std::vector<unsigned char>& key = filter().filter->key();
  const std::vector<unsigned char>& iv = filter().filter->iv();
  // Rounds up to whole 16-byte blocks: 200 gives 215 / 16 = 13 blocks, 208 bytes, while 1200 is
  // already a multiple and stays 1200.
  size_t n = (length + 15) / 16 * 16;
  std::vector<unsigned char> in(n, 7), out(n + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const int rounds = 20000;
  auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    int a = 0;
    int b = 0;
    // Initialising inside the loop charges key setup and the IV to every round, as a per-packet
    // cipher start does.
    EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data());
    EVP_EncryptUpdate(ctx, out.data(), &a, in.data(), static_cast<int>(n));
    EVP_EncryptFinal_ex(ctx, out.data() + a, &b);
    benchmark::DoNotOptimize(out.data());
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EVP_CIPHER_CTX_free(ctx);
  return rounds / seconds;
}

void BM_BareEvpXts(benchmark::State& state) {
  size_t length = static_cast<size_t>(state.range(0));
  size_t n = (length + 15) / 16 * 16;
  const std::vector<unsigned char>& key = filter().filter->key();
  const std::vector<unsigned char>& iv = filter().filter->iv();
  std::vector<unsigned char> in(n, 7), out(n + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int a = 0;
    int b = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_xts(), nullptr, key.data(), iv.data());
    EVP_EncryptUpdate(ctx, out.data(), &a, in.data(), static_cast<int>(n));
    EVP_EncryptFinal_ex(ctx, out.data() + a, &b);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.counters["packets/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_EncryptOwnPacket(benchmark::State& state) {
  size_t length = static_cast<size_t>(state.range(0));
  std::string plain(length, 'p');
  // Runs before the clock starts, so its 20000 rounds stay out of the packet timing; it also makes
  // sure the shared filter exists by then.
  double bare = bareRate(length);
  video_packet_t packet;
  auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // The filter rewrites the payload in place, so each pass restores the plain text; that copy is
    // part of the measured time. uid 0 selects the encrypting path.
    packet.uid = 0;
    packet.sequence = 1;
    packet.payload = plain;
    if (filter().filter->onFilterVideoPacket(packet) != 0) state.SkipWithError("encryption failed");
    benchmark::DoNotOptimize(packet.payload.data());
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  state.counters["packets/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // For example, 1000000 packets in 2 s are 500000 per second; against a bare rate of 1000000 the
  // ratio is 0.5. Both rates come from steady_clock.
  state.counters["ratio_to_bare_evp"] = seconds > 0 ? state.iterations() / seconds / bare : 0;
}

void BM_DecryptReceivedPacket(benchmark::State& state) {
  size_t length = static_cast<size_t>(state.range(0));
  video_packet_t own;
  own.sequence = 1;
  own.payload.assign(length, 'p');
  // Produces the encrypted payload once, outside the timed loop, with the same filter and key that
  // later decrypt it.
  filter().filter->onFilterVideoPacket(own);
  const std::string wire = own.payload;
  video_packet_t packet;
  for (auto _ : state) {
    // A nonzero uid marks the packet as received, so the filter decrypts. The payload must be
    // reset to the encrypted bytes each time, since the previous pass replaced them.
    packet.uid = 7;
    packet.sequence = 1;
    packet.payload = wire;
    if (filter().filter->onFilterVideoPacket(packet) != 0) state.SkipWithError("decryption failed");
    benchmark::DoNotOptimize(packet.payload.data());
  }
  state.counters["packets/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_BareEvpXts)->Arg(200)->Arg(1200);
BENCHMARK(BM_EncryptOwnPacket)->Arg(200)->Arg(1200);
BENCHMARK(BM_DecryptReceivedPacket)->Arg(200)->Arg(1200);

}  // namespace
