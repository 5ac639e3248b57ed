/*
 * Computes 32-bit and 64-bit hashes of a byte range, choosing a routine by length. Short inputs
 * are covered by reads from both ends, which may overlap; longer ones mix in the tail first and
 * then loop over blocks from the front. The seeded forms run the 64-bit hash and mix the seeds
 * into its result. No state is kept between calls, and changing a constant, a rotation or the
 * order of steps changes the hashes callers get.
 */
#include "sdk/commons/cityhash.h"

#include <cstring>
#include <utility>

namespace tavix {
namespace commons {

namespace {

// Mixing constants of the algorithm.
constexpr uint64_t k0 = 0xc3a5c85c97cb3127ULL;
constexpr uint64_t k1 = 0xb492b66be98f4d35ULL;
constexpr uint64_t k2 = 0x9ae16a3b2f90404fULL;
constexpr uint32_t c1 = 0xcc9e2d51;
constexpr uint32_t c2 = 0x1b873593;

// Byte 0 ends up least significant: bytes 01 02 followed by six zeros give 0x0201. Reading single
// bytes also means p needs no alignment.
uint64_t fetch64(const char* p) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

uint32_t fetch32(const char* p) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

uint32_t bswap32(uint32_t v) { return __builtin_bswap32(v); }
uint64_t bswap64(uint64_t v) { return __builtin_bswap64(v); }

// A zero shift is handled apart because the other branch would then shift a 32-bit value by 32,
// which is undefined.
uint32_t rotate32(uint32_t v, int shift) { return shift == 0 ? v : ((v >> shift) | (v << (32 - shift))); }
uint64_t rotate64(uint64_t v, int shift) { return shift == 0 ? v : ((v >> shift) | (v << (64 - shift))); }

// The 32-bit finaliser.
uint32_t fmix(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85ebca6b;
  h ^= h >> 13;
  h *= 0xc2b2ae35;
  h ^= h >> 16;
  return h;
}

// Scrambles the word a, then folds it into the running hash h. The result depends on the order of
// calls, so in nested calls the innermost word is mixed first.
uint32_t mur(uint32_t a, uint32_t h) {
  a *= c1;
  a = rotate32(a, 17);
  a *= c2;
  h ^= a;
  h = rotate32(h, 19);
  return h * 5 + 0xe6546b64;
}

// Length 0 is valid: the loop is skipped, and b = 0, c = 9 and the length are still mixed.
uint32_t hash32_len0to4(const char* s, size_t len) {
  uint32_t b = 0;
  uint32_t c = 9;
  for (size_t i = 0; i < len; ++i) {
    // The bytes count as signed values.
    signed char v = static_cast<signed char>(s[i]);
    b = b * c1 + static_cast<uint32_t>(v);
    c ^= b;
  }
  return fmix(mur(b, mur(static_cast<uint32_t>(len), c)));
}

uint32_t hash32_len5to12(const char* s, size_t len) {
  uint32_t a = static_cast<uint32_t>(len);
  uint32_t b = a * 5;
  uint32_t c = 9;
  uint32_t d = b;
  a += fetch32(s);
  b += fetch32(s + len - 4);
  // The offset is 0 for lengths 5 to 7 and 4 for 8 to 12, which keeps the read inside the input:
  // at length 8 it covers bytes 4 to 7.
  c += fetch32(s + ((len >> 1) & 4));
  return fmix(mur(c, mur(b, mur(a, d))));
}

// Needs at least 13 bytes, where the read for a starts at offset 6 - 4 = 2. At 24 the six reads
// start at 0, 4, 8, 12, 16 and 20 and just cover the input; shorter inputs make them overlap.
uint32_t hash32_len13to24(const char* s, size_t len) {
  uint32_t a = fetch32(s - 4 + (len >> 1));
  uint32_t b = fetch32(s + 4);
  uint32_t c = fetch32(s + len - 8);
  uint32_t d = fetch32(s + (len >> 1));
  uint32_t e = fetch32(s);
  uint32_t f = fetch32(s + len - 4);
  uint32_t h = static_cast<uint32_t>(len);
  return fmix(mur(f, mur(e, mur(d, mur(c, mur(b, mur(a, h)))))));
}

uint64_t shift_mix(uint64_t v) { return v ^ (v >> 47); }

// The multipliers used in this file are odd, so multiplying modulo 2^64 maps different values to
// different results.
uint64_t hash_len16(uint64_t u, uint64_t v, uint64_t mul) {
  uint64_t a = (u ^ v) * mul;
  a ^= (a >> 47);
  uint64_t b = (v ^ a) * mul;
  b ^= (b >> 47);
  b *= mul;
  return b;
}

uint64_t hash_len16(uint64_t u, uint64_t v) { return hash_len16(u, v, 0x9ddfea08eb382d69ULL); }

uint64_t hash_len0to16(const char* s, size_t len) {
  if (len >= 8) {
    // k2 is odd and twice the length is even, so the multiplier varies with the length but stays
    // odd. At length 8 both reads below take the same bytes.
    uint64_t mul = k2 + len * 2;
    uint64_t a = fetch64(s) + k2;
    uint64_t b = fetch64(s + len - 8);
    uint64_t c = rotate64(b, 37) * mul + a;
    uint64_t d = (rotate64(a, 25) + b) * mul;
    return hash_len16(c, d, mul);
  }
  if (len >= 4) {
    uint64_t mul = k2 + len * 2;
    uint64_t a = fetch32(s);
    return hash_len16(len + (a << 3), fetch32(s + len - 4), mul);
  }
  if (len > 0) {
    uint8_t a = static_cast<uint8_t>(s[0]);
    // For one byte all three picks are s[0]; for two they are s[0], s[1] and s[1]; for three each
    // byte is picked once.
    uint8_t b = static_cast<uint8_t>(s[len >> 1]);
    uint8_t c = static_cast<uint8_t>(s[len - 1]);
    uint32_t y = static_cast<uint32_t>(a) + (static_cast<uint32_t>(b) << 8);
    uint32_t z = static_cast<uint32_t>(len) + (static_cast<uint32_t>(c) << 2);
    return shift_mix(y * k2 ^ z * k0) * k2;
  }
  return k2;
}

// Reads the first 16 and the last 16 bytes. At length 17 the second pair starts at offset 1; at 32
// the pairs just meet.
uint64_t hash_len17to32(const char* s, size_t len) {
  uint64_t mul = k2 + len * 2;
  uint64_t a = fetch64(s) * k1;
  uint64_t b = fetch64(s + 8);
  uint64_t c = fetch64(s + len - 8) * mul;
  uint64_t d = fetch64(s + len - 16) * k2;
  return hash_len16(rotate64(a + b, 43) + rotate64(c, 30) + d, a + rotate64(b + k2, 18) + c, mul);
}

std::pair<uint64_t, uint64_t> weak_hash_len32_with_seeds(uint64_t w, uint64_t x, uint64_t y, uint64_t z,
                                                         uint64_t a, uint64_t b) {
  a += w;
  b = rotate64(b + a + z, 21);
  // c keeps a as it stands before x and y are added, so the second result carries a different sum
  // from the first.
  uint64_t c = a;
  a += x;
  a += y;
  b += rotate64(a, 44);
  return {a + z, b + c};
}

std::pair<uint64_t, uint64_t> weak_hash_len32_with_seeds(const char* s, uint64_t a, uint64_t b) {
  return weak_hash_len32_with_seeds(fetch64(s), fetch64(s + 8), fetch64(s + 16), fetch64(s + 24), a, b);
}

// Reads the first 32 and the last 32 bytes, so it needs at least 32; the two halves overlap below
// length 64.
uint64_t hash_len33to64(const char* s, size_t len) {
  uint64_t mul = k2 + len * 2;
  uint64_t a = fetch64(s) * k2;
  uint64_t b = fetch64(s + 8);
  uint64_t c = fetch64(s + len - 24);
  uint64_t d = fetch64(s + len - 32);
  uint64_t e = fetch64(s + 16) * k2;
  uint64_t f = fetch64(s + 24) * 9;
  uint64_t g = fetch64(s + len - 8);
  uint64_t h = fetch64(s + len - 16) * mul;
  uint64_t u = rotate64(a + g, 43) + (rotate64(b, 30) + c) * 9;
  uint64_t v = ((a + g) ^ d) + f + 1;
  uint64_t w = bswap64((u + v) * mul) + h;
  uint64_t x = rotate64(e + f, 42) + c;
  uint64_t y = (bswap64((v + w) * mul) + g) * mul;
  uint64_t z = e + f + c;
  a = bswap64((x + z) * mul + y) + b;
  b = shift_mix((z + a) * mul + d + h) * mul;
  return b + x;
}

}  // namespace

uint32_t CityHash32(const char* s, size_t len) {
  if (len <= 24) {
    return len <= 12 ? (len <= 4 ? hash32_len0to4(s, len) : hash32_len5to12(s, len))
                     : hash32_len13to24(s, len);
  }
  uint32_t h = static_cast<uint32_t>(len);
  uint32_t g = c1 * h;
  uint32_t f = g;
  uint32_t a0 = rotate32(fetch32(s + len - 4) * c1, 17) * c2;
  uint32_t a1 = rotate32(fetch32(s + len - 8) * c1, 17) * c2;
  uint32_t a2 = rotate32(fetch32(s + len - 16) * c1, 17) * c2;
  uint32_t a3 = rotate32(fetch32(s + len - 12) * c1, 17) * c2;
  uint32_t a4 = rotate32(fetch32(s + len - 20) * c1, 17) * c2;
  h ^= a0;
  h = rotate32(h, 19);
  h = h * 5 + 0xe6546b64;
  h ^= a2;
  h = rotate32(h, 19);
  h = h * 5 + 0xe6546b64;
  g ^= a1;
  g = rotate32(g, 19);
  g = g * 5 + 0xe6546b64;
  g ^= a3;
  g = rotate32(g, 19);
  g = g * 5 + 0xe6546b64;
  f += a4;
  f = rotate32(f, 19);
  f = f * 5 + 0xe6546b64;
  // Lengths 25 to 40 give one round, 41 to 60 two. Between 1 and 20 bytes stay outside the rounds,
  // and the reads above have already mixed in the last 20. The count is at least 1 here, as the do
  // loop requires.
  size_t iters = (len - 1) / 20;
  do {
    uint32_t b0 = rotate32(fetch32(s) * c1, 17) * c2;
    uint32_t b1 = fetch32(s + 4);
    uint32_t b2 = rotate32(fetch32(s + 8) * c1, 17) * c2;
    uint32_t b3 = rotate32(fetch32(s + 12) * c1, 17) * c2;
    uint32_t b4 = fetch32(s + 16);
    h ^= b0;
    h = rotate32(h, 18);
    h = h * 5 + 0xe6546b64;
    f += b1;
    f = rotate32(f, 19);
    f = f * c1;
    g += b2;
    g = rotate32(g, 18);
    g = g * 5 + 0xe6546b64;
    h ^= b3 + b1;
    h = rotate32(h, 19);
    h = h * 5 + 0xe6546b64;
    g ^= b4;
    g = bswap32(g) * 5;
    h += b4 * 5;
    h = bswap32(h);
    f += b0;
    // The three lanes rotate their roles: f takes h, h takes g, g takes f.
    std::swap(f, h);
    // After this second swap f holds the old g, g the old h and h the old f, so each lane gets
    // different steps in the next round.
    std::swap(f, g);
    s += 20;
  } while (--iters != 0);
  g = rotate32(g, 11) * c1;
  g = rotate32(g, 17) * c1;
  f = rotate32(f, 11) * c1;
  f = rotate32(f, 17) * c1;
  h = rotate32(h + g, 19);
  h = h * 5 + 0xe6546b64;
  h = rotate32(h, 17) * c1;
  h = rotate32(h + f, 19);
  h = h * 5 + 0xe6546b64;
  h = rotate32(h, 17) * c1;
  return h;
}

uint64_t CityHash64(const char* s, size_t len) {
  if (len <= 32) return len <= 16 ? hash_len0to16(s, len) : hash_len17to32(s, len);
  if (len <= 64) return hash_len33to64(s, len);

  // The last 64 bytes seed x, y, z, v and w before the loop, which is why more than 64 bytes are
  // needed here.
  uint64_t x = fetch64(s + len - 40);
  uint64_t y = fetch64(s + len - 16) + fetch64(s + len - 56);
  uint64_t z = hash_len16(fetch64(s + len - 48) + len, fetch64(s + len - 24));
  std::pair<uint64_t, uint64_t> v = weak_hash_len32_with_seeds(s + len - 64, len, z);
  std::pair<uint64_t, uint64_t> w = weak_hash_len32_with_seeds(s + len - 32, y + k1, x);
  x = x * k1 + fetch64(s);

  // Whole 64-byte blocks; the tail was taken in above.
  size_t left = (len - 1) & ~static_cast<size_t>(63);
  // At 65 to 128 bytes left is 64, giving one pass; at 129 it is 128, giving two. It starts as a
  // nonzero multiple of 64, so the subtraction reaches exactly 0.
  do {
    x = rotate64(x + y + v.first + fetch64(s + 8), 37) * k1;
    y = rotate64(y + v.second + fetch64(s + 48), 42) * k1;
    x ^= w.second;
    y += v.first + fetch64(s + 40);
    z = rotate64(z + w.first, 33) * k1;
    v = weak_hash_len32_with_seeds(s, v.second * k1, x + w.first);
    w = weak_hash_len32_with_seeds(s + 32, z + w.second, y + fetch64(s + 16));
    std::swap(z, x);
    s += 64;
    left -= 64;
  } while (left != 0);
  return hash_len16(hash_len16(v.first, w.first) + shift_mix(y) * k1 + z, hash_len16(v.second, w.second) + x);
}

uint64_t CityHash64WithSeeds(const char* s, size_t len, uint64_t seed0, uint64_t seed1) {
  // The seeds enter only after the input is hashed, so the cost of reading it does not depend on
  // them.
  return hash_len16(CityHash64(s, len) - seed0, seed1);
}

uint64_t CityHash64WithSeed(const char* s, size_t len, uint64_t seed) {
  return CityHash64WithSeeds(s, len, k2, seed);
}

}  // namespace commons
}  // namespace tavix
