// Test data shared by every subsystem's tests: where the speech and noise files are,
// a reader for them, and a check that a file holds the exact bytes a value was pinned on.
//
// The files come from the shared folder beside the clone when it is there, otherwise
// from the ones `./run setup` makes by the same recipe (scripts/make_test_speech.sh).
// Bounds are checked on either; a value pinned on the exact bytes of one file is
// checked only when HasPinnedBytes() says the file is that one.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kolvane {
namespace test {

inline bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file's bytes, or none when it cannot be read.
inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::vector<uint8_t> b;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return b;
  int c;
  while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return b;
}

// The folder holding en_male_16k.wav and its siblings, or "" when there is none:
// $KOLVANE_SPEECH_DIR, then the shared folder, then our own.
inline std::string SpeechDir() {
  // A folder named by the environment comes first, so that the tests can be run on
  // another making of the same files.
  if (const char* chosen = std::getenv("KOLVANE_SPEECH_DIR")) {
    if (FileExists(std::string(chosen) + "/en_male_16k.wav")) return chosen;
  }
#ifdef KOLVANE_SHARED_DIR
  const std::string shared = std::string(KOLVANE_SHARED_DIR) + "/data/speech";
  if (FileExists(shared + "/en_male_16k.wav")) return shared;
#endif
#ifdef KOLVANE_SOURCE_DIR
  const std::string own = std::string(KOLVANE_SOURCE_DIR) + "/build/test-data/speech";
  if (FileExists(own + "/en_male_16k.wav")) return own;
#endif
  return "";
}

// Full path of one file ("en_female_16k.wav"), or "" when no speech folder exists.
inline std::string SpeechFile(const std::string& name) {
  const std::string dir = SpeechDir();
  return dir.empty() ? std::string() : dir + "/" + name;
}

struct Wav {
  int sample_rate = 0;
  int channels = 0;
  std::vector<int16_t> samples;  // interleaved
};

// Reads a 16-bit PCM WAV file; false when it is missing or not 16-bit PCM.
inline bool ReadWav(const std::string& path, Wav* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<uint8_t> bytes;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  auto u32 = [&](size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
  };
  auto u16 = [&](size_t at) { return uint16_t(bytes[at] | bytes[at + 1] << 8); };
  if (bytes.size() < 12 || std::memcmp(&bytes[0], "RIFF", 4) || std::memcmp(&bytes[8], "WAVE", 4))
    return false;
  bool have_format = false;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = u32(at + 4);
    const size_t body = at + 8;
    if (size > bytes.size() - body) return false;
    if (!std::memcmp(&bytes[at], "fmt ", 4) && size >= 16) {
      if (u16(body) != 1 || u16(body + 14) != 16) return false;
      out->channels = u16(body + 2);
      out->sample_rate = int(u32(body + 4));
      have_format = true;
    } else if (!std::memcmp(&bytes[at], "data", 4) && have_format) {
      out->samples.resize(size / 2);
      for (size_t i = 0; i < out->samples.size(); ++i)
        out->samples[i] = int16_t(u16(body + 2 * i));
      return out->channels > 0;
    }
    at = body + size + (size & 1);
  }
  return false;
}

// Writes 16-bit PCM (interleaved when channels > 1) as a WAV file.
inline bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, int rate,
                     int channels = 1) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
  auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
  const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
  std::fwrite("RIFF", 1, 4, f);
  u32(36 + bytes);
  std::fwrite("WAVEfmt ", 1, 8, f);
  u32(16);
  u16(1);
  u16(static_cast<uint16_t>(channels));
  u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate * channels * 2));
  u16(static_cast<uint16_t>(channels * 2));
  u16(16);
  std::fwrite("data", 1, 4, f);
  u32(bytes);
  std::fwrite(samples.data(), 2, samples.size(), f);
  return std::fclose(f) == 0;
}

// Lower-case hex SHA-256 of a file's bytes, "" when it cannot be read.
inline std::string FileSha256(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "";
  static const uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  auto block = [&](const uint8_t* p) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 |
             uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f2 = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      const uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f2) ^ (~e & g)) +
                          k[i] + w[i];
      const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      hh = g; g = f2; f2 = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
    }
    h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f2; h[6] += g; h[7] += hh;
  };
  uint8_t buf[64];
  uint64_t total = 0;
  size_t n;
  while ((n = std::fread(buf, 1, 64, f)) == 64) {
    block(buf);
    total += 64;
  }
  std::fclose(f);
  total += n;
  uint8_t tail[128] = {0};
  std::memcpy(tail, buf, n);
  tail[n] = 0x80;
  const size_t len = n < 56 ? 64 : 128;
  const uint64_t bits = total * 8;
  for (int i = 0; i < 8; ++i) tail[len - 1 - i] = uint8_t(bits >> (8 * i));
  block(tail);
  if (len == 128) block(tail + 64);
  char hex[65];
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 8 * i, 9, "%08x", h[i]);
  return std::string(hex, 64);
}

// True when the file holds exactly the bytes whose SHA-256 is `sha256_hex`.
inline bool HasPinnedBytes(const std::string& path, const char* sha256_hex) {
  return FileSha256(path) == sha256_hex;
}

}  // namespace test
}  // namespace kolvane
