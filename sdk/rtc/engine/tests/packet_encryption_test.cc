// Media packet encryption in the peers' format, checked against bare OpenSSL
// and pinned header bytes.
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/rtc/engine/packet_encryption.h"
#include "sdk/rtc/engine/tests/engine_fakes.h"

namespace tavix {
namespace rtc {
namespace testing {
namespace {

// First part of the key password that the tests rebuild. SetUp doesn't hand it to the call
// context, so the derived keys match only while FakeCallContext reports this same id.
constexpr const char* kAppId = "0123456789abcdef0123456789abcdef";

struct Cipher {
  // Used both as the mode parameter and for EVP_get_cipherbyname, so it must be spelled as OpenSSL
  // spells it.
  const char* name;
  // In bytes. XTS takes two AES keys back to back, hence 32 for AES-128 and 64 for AES-256.
  size_t keyLength;
};

class PacketEncryptionTest : public ::testing::TestWithParam<Cipher> {
 protected:
  void SetUp() override {
    loop_.reset(new ContextLoop(&handler_, true));
    loop_->runSync([&] {
      RtcContext& c = loop_->context();
      call_.reset(new FakeCallContext(c));
      call_->channel = "room-7";
      // With the local time below, this fixes the server clock: server time is 5000000 at local
      // 1000, so a packet's header time depends on its sent_ts and not on when the test runs.
      call_->serverMs = 5000000;
      call_->serverLocalMs = 1000;
      c.parameters().setParameter("rtc.encryption.mode", GetParam().name);
      c.parameters().setParameter("rtc.encryption.master_key", "secret!");
      filter_.reset(new PacketEncryption(*call_));
    });
    // Asserted outside the lambda, because a failing ASSERT returns only from the function it
    // stands in.
    ASSERT_TRUE(filter_->hasAdapter());
    ASSERT_TRUE(filter_->hasCipher());
  }
  // Takes things down in reverse: the filter refers to the call, and the call to the loop's
  // context. Both go on the loop, which must still be running then.
  void TearDown() override {
    loop_->runSync([&] {
      filter_.reset();
      call_.reset();
    });
    loop_.reset();
  }

  // Builds an outgoing packet: uid 0 makes the filter encrypt, and vad 1 marks the audio as one to
  // protect. Tests turn the result into a received packet by setting a nonzero uid.
  static audio_packet_t ownAudio(const std::string& payload, uint16_t sequence) {
    audio_packet_t p;
    p.uid = 0;
    p.vad = 1;
    p.sequence = sequence;
    p.sent_ts = 3000;
    p.payload = payload;
    p.length = static_cast<uint16_t>(payload.size());
    return p;
  }

  int errorReports() const {
    int n = 0;
    // rfind with position 0 is a prefix test, so a line that merely mentions the text further on
    // isn't counted.
    for (const auto& line : handler_.lines()) n += line.rfind("onError(120", 0) == 0;
    return n;
  }

  // Declared first and so destroyed last, since the loop keeps a pointer to it.
  RecordingHandler handler_;
  std::unique_ptr<ContextLoop> loop_;
  std::unique_ptr<FakeCallContext> call_;
  std::unique_ptr<PacketEncryption> filter_;
};

TEST_P(PacketEncryptionTest, KeyIsDerivedFromAppChannelAndSecret) {
  const EVP_CIPHER* cipher = EVP_get_cipherbyname(GetParam().name);
  ASSERT_NE(cipher, nullptr);
  std::string password = std::string(kAppId) + "room-7" + "secret!";
  std::vector<unsigned char> key(EVP_CIPHER_key_length(cipher)), iv(EVP_CIPHER_iv_length(cipher));
  // No salt and one iteration. SHA-1 yields 20 bytes at a time, so the 32-byte key and 16-byte IV
  // take three chained digests, the 64-byte key with its IV four.
  EVP_BytesToKey(cipher, EVP_sha1(), nullptr, reinterpret_cast<const unsigned char*>(password.data()),
                 static_cast<int>(password.size()), 1, key.data(), iv.data());
  EXPECT_EQ(key.size(), GetParam().keyLength);
  EXPECT_EQ(filter_->key(), key);
  EXPECT_EQ(filter_->iv(), iv);
}

TEST_P(PacketEncryptionTest, OwnPacketsGrowByHeaderAndPadding) {
  // Output is a 10-byte header plus the text rounded up to 16: 17 gives 32 + 10 = 42, and 1416
  // gives 1424 + 10 = 1434. 1417 would round up to 1424 as well, so the limit is on the plain
  // length. A refused payload keeps its size.
  struct Case {
    size_t length;
    int result;
    size_t out;
  } cases[] = {{1, 0, 26}, {16, 0, 26}, {17, 0, 42}, {1416, 0, 1434}, {1417, -1, 1417}};
  LogCapture log;
  for (const Case& c : cases) {
    audio_packet_t p = ownAudio(std::string(c.length, 'a'), 1);
    EXPECT_EQ(filter_->onFilterAudioPacket(p), c.result) << c.length;
    EXPECT_EQ(p.payload.size(), c.out) << c.length;
    if (c.result == 0) {
      EXPECT_EQ(p.length, c.out);
    }
  }
  // The oversized one is stopped silently.
  EXPECT_FALSE(log.contains("packet encrypt error"));
  // Empty input is refused with the same -1 but does log, so it must come after the check that the
  // log is still silent.
  audio_packet_t empty = ownAudio("", 1);
  EXPECT_EQ(filter_->onFilterAudioPacket(empty), -1);
  EXPECT_TRUE(log.contains("packet encrypt error: roundup_length/encrypt_length: 0/0"));
}

TEST_P(PacketEncryptionTest, HeaderBytesAndBareOpenSslDecryption) {
  std::string plain = "hello, peers";
  audio_packet_t p = ownAudio(plain, 0x1234);
  ASSERT_EQ(filter_->onFilterAudioPacket(p), 0);
  ASSERT_EQ(p.payload.size(), 26u);
  // (5000000 + 3000 - 1000) / 1000 = 5002 seconds; the byte sum of the text.
  unsigned sum = 0;
  for (unsigned char ch : plain) sum += ch;
  // Big-endian fields: time 5002 = 0x138A, the sequence, the unpadded length 12, and the low 16
  // bits of the byte sum, here 1151 = 0x047F.
  const unsigned char header[10] = {0x00, 0x00, 0x13, 0x8A, 0x12, 0x34, 0x00, 0x0C,
                                    static_cast<unsigned char>(sum >> 8), static_cast<unsigned char>(sum)};
  EXPECT_EQ(p.payload.substr(0, 10), std::string(reinterpret_cast<const char*>(header), 10));

  const EVP_CIPHER* cipher = EVP_get_cipherbyname(GetParam().name);
  // Derived afresh instead of taken from the filter, so the decryption below shows that a peer
  // knowing just the three texts can read the packet.
  std::string password = std::string(kAppId) + "room-7" + "secret!";
  std::vector<unsigned char> key(EVP_CIPHER_key_length(cipher)), iv(EVP_CIPHER_iv_length(cipher));
  EVP_BytesToKey(cipher, EVP_sha1(), nullptr, reinterpret_cast<const unsigned char*>(password.data()),
                 static_cast<int>(password.size()), 1, key.data(), iv.data());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ASSERT_EQ(EVP_DecryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data()), 1);
  unsigned char out[32];
  int n = 0;
  int m = 0;
  ASSERT_EQ(EVP_DecryptUpdate(ctx, out, &n, reinterpret_cast<const unsigned char*>(p.payload.data()) + 10, 16), 1);
  ASSERT_EQ(EVP_DecryptFinal_ex(ctx, out + n, &m), 1);
  EVP_CIPHER_CTX_free(ctx);
  ASSERT_EQ(n + m, 16);
  // XTS adds no padding of its own, so the packet's zero fill up to 16 bytes is still there after
  // decryption. The header's length field tells the receiver to keep 12.
  std::string padded = plain + std::string(4, '\0');
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 16), padded);
}

TEST_P(PacketEncryptionTest, RoundTripOfAudioAndVideo) {
  std::mt19937 random(7);
  for (size_t length : {1u, 15u, 16u, 100u, 1200u, 1416u}) {
    std::string plain(length, '\0');
    for (char& ch : plain) ch = static_cast<char>(random());
    audio_packet_t a = ownAudio(plain, 40);
    ASSERT_EQ(filter_->onFilterAudioPacket(a), 0);
    // A nonzero uid sends the same packet down the receive path, which must undo what the previous
    // call did.
    a.uid = 9;
    a.recv_ts = 10;
    ASSERT_EQ(filter_->onFilterAudioPacket(a), 0);
    EXPECT_EQ(a.payload, plain);
    EXPECT_EQ(a.length, length);

    video_packet_t v;
    // The highest 16-bit sequence, to show that the header carries it whole.
    v.sequence = 65535;
    v.payload = plain;
    ASSERT_EQ(filter_->onFilterVideoPacket(v), 0);
    v.uid = 9;
    ASSERT_EQ(filter_->onFilterVideoPacket(v), 0);
    EXPECT_EQ(v.payload, plain);
  }
  EXPECT_EQ(errorReports(), 0);
  EXPECT_GT(filter_->audioSent.packets.load(), 0u);
  EXPECT_GT(filter_->videoRecv.packets.load(), 0u);
}

TEST_P(PacketEncryptionTest, UnprotectedAudioPassesUntouched) {
  audio_packet_t p = ownAudio("silence", 3);
  p.vad = 0;
  EXPECT_EQ(filter_->onFilterAudioPacket(p), 0);
  EXPECT_EQ(p.payload, "silence");
  // The receive side must skip it too: these 7 bytes are shorter than a header and would be
  // refused as malformed.
  p.uid = 4;
  EXPECT_EQ(filter_->onFilterAudioPacket(p), 0);
  EXPECT_EQ(p.payload, "silence");
}

TEST_P(PacketEncryptionTest, ReceiveFailuresAreStoppedAndReportedAtMostEvery2s) {
  LogCapture log;
  audio_packet_t bad;
  bad.uid = 5;
  bad.vad = 1;
  // One byte short of the smallest packet, 10 + 16. The 27 used further down is long enough but
  // leaves 17 bytes of ciphertext, not a multiple of 16.
  bad.payload = std::string(25, 'x');
  bad.recv_ts = 0;
  EXPECT_EQ(filter_->onFilterAudioPacket(bad), 1);
  EXPECT_TRUE(handler_.waitFor(1));
  EXPECT_EQ(errorReports(), 1);
  // No line for a malformed size.
  EXPECT_FALSE(log.contains("packet decrypt error"));
  bad.payload = std::string(27, 'x');
  // Report spacing follows recv_ts, not the wall clock. 1500 is within 2000 of the report at 0 and
  // stays quiet; 2500 is past it, so three failures give two reports.
  bad.recv_ts = 1500;
  EXPECT_EQ(filter_->onFilterAudioPacket(bad), 1);
  bad.recv_ts = 2500;
  EXPECT_EQ(filter_->onFilterAudioPacket(bad), 1);
  EXPECT_TRUE(handler_.waitFor(2));
  EXPECT_EQ(errorReports(), 2);

  // A header whose sequence is another packet's: "verify failed".
  audio_packet_t own = ownAudio("payload", 10);
  ASSERT_EQ(filter_->onFilterAudioPacket(own), 0);
  own.uid = 5;
  // The header still says 10 from sealing. The log line names the header's sequence first, then
  // the packet's.
  own.sequence = 11;
  own.recv_ts = 10000;
  EXPECT_EQ(filter_->onFilterAudioPacket(own), 1);
  EXPECT_TRUE(log.contains("packet decrypt error: verify failed, seq: 10 11"));

  // A changed ciphertext fails the checksum (or the length) and is stopped.
  audio_packet_t tampered = ownAudio(std::string(40, 'q'), 12);
  ASSERT_EQ(filter_->onFilterAudioPacket(tampered), 0);
  tampered.uid = 5;
  // Byte 20 lies in the first cipher block, bytes 10 to 25, so the header stays intact and the
  // sequence check passes. XTS garbles the whole 16-byte block for one changed bit.
  tampered.payload[20] ^= 1;
  tampered.recv_ts = 20000;
  EXPECT_EQ(filter_->onFilterAudioPacket(tampered), 1);
  // Three malformed sizes, one wrong sequence and one changed ciphertext. Drops are counted even
  // when the report is held back.
  EXPECT_EQ(filter_->audioRecv.dropped.load(), 5u);
}

// A path is one thread's. Two threads that feed the video receive path at
// once: every packet either decrypts to its own plaintext or is refused and
// counted; none is decrypted in the other's buffer (which failed its checksum
// and reported error 120) and no second cipher context is made and lost.
TEST_P(PacketEncryptionTest, APathFedFromTwoThreadsRefusesTheSecondAndCorruptsNothing) {
  constexpr int kPackets = 4000;
  std::mt19937 random(11);
  std::vector<std::string> plain(kPackets);
  std::vector<video_packet_t> sealed(kPackets);
  for (int i = 0; i < kPackets; ++i) {
    plain[i].resize(1200);
    for (char& ch : plain[i]) ch = static_cast<char>(random());
    sealed[i].sequence = static_cast<uint16_t>(i);
    sealed[i].payload = plain[i];
    ASSERT_EQ(filter_->onFilterVideoPacket(sealed[i]), 0);
    sealed[i].uid = 9;
  }
  LogCapture log;
  std::atomic<int> ready{0};
  std::atomic<int> passed{0}, refused{0}, corrupted{0};
  auto feed = [&] {
    // Decryption works in place, so each thread needs its own copy. It is made before the thread
    // reports ready, so that copying doesn't keep the two loops from overlapping.
    std::vector<video_packet_t> mine = sealed;
    ++ready;
    while (ready.load() < 2) {
    }
    for (int i = 0; i < kPackets; ++i) {
      if (filter_->onFilterVideoPacket(mine[i]) != 0) {
        ++refused;
      } else if (mine[i].payload == plain[i]) {
        ++passed;
      } else {
        ++corrupted;
      }
    }
  };
  std::thread first(feed), second(feed);
  first.join();
  second.join();
  std::printf("%d packets decrypted, %d refused while the other thread was in the path\n", passed.load(),
              refused.load());
  EXPECT_EQ(corrupted.load(), 0);
  EXPECT_EQ(passed + refused, 2 * kPackets);
  EXPECT_GT(passed.load(), 0);
  // Ties the nonzero results to the filter's own count, so a decryption failure can't pass as a
  // refusal.
  EXPECT_EQ(static_cast<uint32_t>(refused.load()), filter_->refused(false, false));
  EXPECT_EQ(errorReports(), 0) << "a packet failed to decrypt";
  EXPECT_FALSE(log.contains("packet decrypt error"));
  // Overlap depends on scheduling. With no refusal the warning must be absent, so the two are
  // compared rather than required.
  EXPECT_EQ(refused.load() > 0, log.contains("the video receive path is in use by another thread"));
}

INSTANTIATE_TEST_SUITE_P(BothCiphers, PacketEncryptionTest,
                         ::testing::Values(Cipher{"aes-128-xts", 32}, Cipher{"aes-256-xts", 64}),
                         [](const ::testing::TestParamInfo<Cipher>& info) {
                           // gtest doesn't allow hyphens in test names, so the cipher names can't
                           // be used directly.
                           return info.param.keyLength == 32 ? std::string("Aes128Xts") : std::string("Aes256Xts");
                         });

// Seeded random and mutated payloads into the receive path: never a crash,
// never a payload longer than what came in.
TEST(PacketEncryptionFuzz, RandomAndMutatedPayloads) {
  RecordingHandler handler;
  ContextLoop loop(&handler, true);
  std::unique_ptr<FakeCallContext> call;
  std::unique_ptr<PacketEncryption> filter;
  loop.runSync([&] {
    call.reset(new FakeCallContext(loop.context()));
    loop.context().parameters().setParameter("rtc.encryption.master_key", "k");
    filter.reset(new PacketEncryption(*call));
  });
  std::mt19937 random(1115);
  std::vector<std::string> seeds;
  for (size_t length : {1u, 30u, 500u}) {
    audio_packet_t p;
    // Without this the audio would pass unencrypted and the seeds would be plain text.
    p.vad = 1;
    p.sequence = 77;
    p.payload.assign(length, 'z');
    ASSERT_EQ(filter->onFilterAudioPacket(p), 0);
    seeds.push_back(p.payload);
  }
  for (int i = 0; i < 20000; ++i) {
    video_packet_t v;
    v.uid = 3;
    // Same sequence as the seeds, so mutated packets with an intact sequence field get past that
    // check to the later steps.
    v.sequence = 77;
    v.recv_ts = static_cast<uint64_t>(i) * 100;
    if (i % 2 == 0) {
      v.payload.resize(random() % 1500);
      for (char& ch : v.payload) ch = static_cast<char>(random());
    } else {
      v.payload = seeds[random() % seeds.size()];
      int flips = 1 + random() % 4;
      // The mask is 1 to 255, never zero, so a flip always changes its byte.
      for (int f = 0; f < flips; ++f) v.payload[random() % v.payload.size()] ^= static_cast<char>(1 + random() % 255);
      // Cuts the packet, possibly to nothing, or extends it by up to 19 zero bytes.
      if (random() % 5 == 0) v.payload.resize(random() % (v.payload.size() + 20));
    }
    size_t before = v.payload.size();
    int r = filter->onFilterVideoPacket(v);
    ASSERT_TRUE(r == 0 || r == 1);
    // A garbled length field in the header must not make the payload grow.
    ASSERT_LE(v.payload.size(), before);
  }
  loop.runSync([&] {
    filter.reset();
    call.reset();
  });
}

}  // namespace
}  // namespace testing
}  // namespace rtc
}  // namespace tavix
