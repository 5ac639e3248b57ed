/*
 * Computes Reed-Solomon parity and repairs 255-symbol words with table-driven field arithmetic.
 * Symbols appear in polynomial form, where addition is XOR, and in index form (logarithms), where
 * multiplication is addition modulo 255; most steps convert between the two. The tables are
 * written once and then only read. Encoding needs a generator from gen_poly, and ErasureDecoder
 * needs Prepare before Decode. Both decoders go from syndromes through a locator to error values,
 * and Decode falls back to eras_dec_rs when a word has errors outside the prepared positions.
 */
#include "modules/rtp_rtcp/source/fec/reed_solomon.h"

#include <cstring>
#include <mutex>

namespace TavixRTC {
namespace rs {
namespace {

// Coefficients of x^8 + x^4 + x^3 + x^2 + 1 from x^0 to x^8.
const int kPp[9] = {1, 0, 1, 1, 1, 0, 0, 0, 1};

int g_alpha_to[kNN + 1];
int g_index_of[kNN + 1];
std::once_flag g_tables_once;

// Reduces modulo 255 without a division, using that 256 leaves remainder 1: 1000 becomes 745, then
// 2 + 233 = 235. The result is 0 to 254 and so never collides with kA0. A negative x comes back
// unchanged, so callers that subtract logarithms add kNN first.
inline int modnn(int x) {
  while (x >= kNN) {
    x -= kNN;
    x = (x >> 8) + (x & kNN);
  }
  return x;
}

void BuildTables() {
  int mask = 1;
  // Collects the low terms of the field polynomial, which equal alpha^8: 1 ^ 4 ^ 8 ^ 16 = 29.
  g_alpha_to[8] = 0;
  for (int i = 0; i < 8; ++i) {
    g_alpha_to[i] = mask;
    g_index_of[g_alpha_to[i]] = i;
    if (kPp[i] != 0) g_alpha_to[8] ^= mask;
    mask <<= 1;
  }
  g_index_of[g_alpha_to[8]] = 8;
  mask >>= 1;
  // Each power is the previous one doubled. When bit 7 is set, that bit is removed before the
  // shift and alpha^8 is XORed in its place: alpha^11 = 232 gives 29 ^ 208 = 205.
  for (int i = 9; i < kNN; ++i) {
    if (g_alpha_to[i - 1] >= mask)
      g_alpha_to[i] = g_alpha_to[8] ^ ((g_alpha_to[i - 1] ^ mask) << 1);
    else
      g_alpha_to[i] = g_alpha_to[i - 1] << 1;
    g_index_of[g_alpha_to[i]] = i;
  }
  g_index_of[0] = kA0;
  g_alpha_to[kNN] = 0;
}

// lambda(X) = product over the positions p of (1 + alpha^p X), polynomial form;
// lambda must hold count + 1 zeroed entries or more.
void BuildErasureLocator(const int* positions, int count, int* lambda) {
  lambda[0] = 1;
  if (count == 0) return;
  lambda[1] = g_alpha_to[positions[0]];
  for (int i = 1; i < count; ++i) {
    const int u = positions[i];
    // Multiplies by one more factor in place. Going down keeps lambda[j - 1] at its old value
    // until it has been used. Positions 0 and 1 give 1 + 3X + 2X^2.
    for (int j = i + 1; j > 0; --j) {
      const int tmp = g_index_of[lambda[j - 1]];
      if (tmp != kA0) lambda[j] ^= g_alpha_to[modnn(u + tmp)];
    }
  }
}

}  // namespace

void generate_gf() {
  std::call_once(g_tables_once, BuildTables);
}

const int* AlphaTo() {
  generate_gf();
  return g_alpha_to;
}

const int* IndexOf() {
  generate_gf();
  return g_index_of;
}

void gen_poly(int m, Generator* g) {
  generate_gf();
  const int* alpha_to = g_alpha_to;
  const int* index_of = g_index_of;
  int* gg = g->gg;
  g->m = m;
  gg[0] = alpha_to[1];
  gg[1] = 1;
  // Multiplies the polynomial by (X + alpha^i), again from the top down. For m = 2 the
  // coefficients from X^0 become 8, 6, 1, stored at the end as logarithms 3, 26, 0. gg[0] is a
  // product of nonzero powers, so it needs no zero test.
  for (int i = 2; i <= m; ++i) {
    gg[i] = 1;
    for (int j = i - 1; j > 0; --j) {
      if (gg[j] != 0)
        gg[j] = gg[j - 1] ^ alpha_to[modnn(index_of[gg[j]] + i)];
      else
        gg[j] = gg[j - 1];
    }
    gg[0] = alpha_to[modnn(index_of[gg[0]] + i)];
  }
  for (int i = 0; i <= m; ++i) gg[i] = index_of[gg[i]];
}

void init_rs(int m, Generator* g) {
  generate_gf();
  gen_poly(m, g);
}

void init_rs_dec() {
  generate_gf();
}

// Divides the shifted data by the generator with a shift register of m symbols, highest data
// symbol first; the remainder is the parity. It does not build the field tables itself but relies
// on gen_poly having done so. With m = 2, data[0] = 1 and all other data zero, parity becomes 8,
// 6.
int encode_rs(const uint8_t* data, uint8_t* parity, int m, const Generator& g) {
  const int* alpha_to = g_alpha_to;
  const int* index_of = g_index_of;
  const int* gg = g.gg;
  std::memset(parity, 0, m);
  for (int i = kNN - m - 1; i >= 0; --i) {
    const int feedback = index_of[data[i] ^ parity[m - 1]];
    if (feedback != kA0) {
      for (int j = m - 1; j > 0; --j) {
        if (gg[j] != kA0)
          parity[j] = parity[j - 1] ^ alpha_to[modnn(gg[j] + feedback)];
        else
          parity[j] = parity[j - 1];
      }
      parity[0] = alpha_to[modnn(gg[0] + feedback)];
    } else {
      for (int j = m - 1; j > 0; --j) parity[j] = parity[j - 1];
      parity[0] = 0;
    }
  }
  return 0;
}

// The symbols at lost positions may hold any filler: they enter the syndromes, and the value found
// is the difference XORed onto them. Besides the erasures, unknown errors use up two parity
// symbols each.
int eras_dec_rs(uint8_t* word, const int* erasure_positions, int erasure_count, int m) {
  if (m < 1) return 0;
  if (erasure_count > m) return -1;
  generate_gf();
  const int* alpha_to = g_alpha_to;
  const int* index_of = g_index_of;

  int recd[kNN];
  for (int j = 0; j < kNN; ++j) recd[j] = index_of[word[j]];

  // Syndromes S_i = word(alpha^i), i = 1..m, kept in index form.
  int s[kNN + 1];
  int syn_error = 0;
  for (int i = 1; i <= m; ++i) {
    int tmp = 0;
    for (int j = 0; j < kNN; ++j) {
      if (recd[j] != kA0) tmp ^= alpha_to[modnn(recd[j] + (i * j) % kNN)];
    }
    syn_error |= tmp;
    s[i] = index_of[tmp];
  }
  if (syn_error == 0) return 0;

  // Erasure locator, then Berlekamp-Massey for the remaining errors.
  int lambda[kNN + 1] = {0};
  int b[kNN + 1];
  int t[kNN + 1];
  BuildErasureLocator(erasure_positions, erasure_count, lambda);
  for (int i = 0; i <= m; ++i) b[i] = index_of[lambda[i]];

  // The locator already covers the erasures, so the iteration starts at the first syndrome beyond
  // their number. With as many erasures as parity symbols it does not run at all.
  int r = erasure_count;
  int el = erasure_count;
  while (++r <= m) {
    int discr = 0;
    for (int i = 0; i < r; ++i) {
      if (lambda[i] != 0 && s[r - i] != kA0)
        discr ^= alpha_to[modnn(index_of[lambda[i]] + s[r - i])];
    }
    discr = index_of[discr];
    if (discr == kA0) {
      for (int i = m; i > 0; --i) b[i] = b[i - 1];
      b[0] = kA0;
    } else {
      // The new locator is built in t because the old one may still be needed to refresh b below.
      t[0] = lambda[0];
      for (int i = 0; i < m; ++i) {
        if (b[i] != kA0)
          t[i + 1] = lambda[i + 1] ^ alpha_to[modnn(discr + b[i])];
        else
          t[i + 1] = lambda[i + 1];
      }
      if (2 * el <= r + erasure_count - 1) {
        el = r + erasure_count - el;
        for (int i = 0; i <= m; ++i)
          b[i] = (lambda[i] == 0) ? kA0 : modnn(index_of[lambda[i]] - discr + kNN);
      } else {
        for (int i = m; i > 0; --i) b[i] = b[i - 1];
        b[0] = kA0;
      }
      std::memcpy(lambda, t, sizeof(int) * (m + 1));
    }
  }

  int deg_lambda = 0;
  for (int i = 0; i <= m; ++i) {
    lambda[i] = index_of[lambda[i]];
    if (lambda[i] != kA0) deg_lambda = i;
  }

  // Chien search: the roots of lambda give the error positions.
  int reg[kNN + 1];
  int root[kNN];
  int loc[kNN];
  std::memcpy(&reg[1], &lambda[1], sizeof(int) * m);
  int count = 0;
  // Each pass multiplies term j by alpha^j, so pass i evaluates the locator at alpha^i. A root
  // there marks position 255 - i, its inverse; i = 255 marks position 0.
  for (int i = 1; i <= kNN; ++i) {
    int q = 1;
    for (int j = deg_lambda; j > 0; --j) {
      if (reg[j] != kA0) {
        reg[j] = modnn(reg[j] + j);
        q ^= alpha_to[reg[j]];
      }
    }
    if (q == 0) {
      if (count >= kNN) return -1;
      root[count] = i;
      loc[count] = kNN - i;
      ++count;
    }
  }
  // Fewer roots than the degree means the locator does not describe a real error pattern.
  if (deg_lambda != count) return -1;

  // Error evaluator omega = S * lambda mod X^m, in index form.
  int omega[kNN + 1];
  int deg_omega = 0;
  for (int i = 0; i < m; ++i) {
    int tmp = 0;
    for (int j = (deg_lambda < i) ? deg_lambda : i; j >= 0; --j) {
      if (s[i + 1 - j] != kA0 && lambda[j] != kA0) tmp ^= alpha_to[modnn(s[i + 1 - j] + lambda[j])];
    }
    if (tmp != 0) deg_omega = i;
    omega[i] = index_of[tmp];
  }
  omega[m] = kA0;

  // Forney: every value is computed before the word is touched, so an
  // uncorrectable word stays as received.
  uint8_t value[kNN];
  for (int j = 0; j < count; ++j) {
    int num = 0;
    for (int i = deg_omega; i >= 0; --i) {
      if (omega[i] != kA0) num ^= alpha_to[modnn(omega[i] + (i * root[j]) % kNN)];
    }
    int den = 0;
    // In this field the derivative keeps only odd powers of the locator, so i runs over even
    // numbers. The m - 1 bound keeps i + 1 within m: degree 3 with m = 4 reads lambda[3] and
    // lambda[1].
    const int top = ((deg_lambda < m - 1) ? deg_lambda : m - 1) & ~1;
    for (int i = top; i >= 0; i -= 2) {
      if (lambda[i + 1] != kA0) den ^= alpha_to[modnn(lambda[i + 1] + (i * root[j]) % kNN)];
    }
    if (den == 0) return -1;
    // The first root is alpha^1, so the numerator's extra factor is alpha^0 = 1.
    value[j] = (num != 0) ? alpha_to[modnn(index_of[num] + kNN - index_of[den])] : 0;
  }
  for (int j = 0; j < count; ++j) word[loc[j]] ^= value[j];
  // The count includes erasures whose computed value was 0.
  return count;
}

// Does the work that depends only on the lost positions, so that Decode can be const and leave the
// object unchanged between words.
void ErasureDecoder::Prepare(const int* positions, int count, int m) {
  generate_gf();
  const int* alpha_to = g_alpha_to;
  const int* index_of = g_index_of;
  m_ = m;
  count_ = count;
  std::memcpy(positions_, positions, sizeof(int) * count);
  std::memset(lambda_, 0, sizeof(lambda_));
  BuildErasureLocator(positions, count, lambda_);
  for (int i = 0; i <= m; ++i) lambda_index_[i] = index_of[lambda_[i]];
  const int top = ((count < m - 1) ? count : m - 1) & ~1;
  for (int j = 0; j < count; ++j) {
    roots_[j] = kNN - positions[j];  // root alpha^i marks position 255 - i
    int den = 0;
    for (int i = top; i >= 0; i -= 2) {
      if (lambda_index_[i + 1] != kA0)
        den ^= alpha_to[modnn(lambda_index_[i + 1] + (i * roots_[j]) % kNN)];
    }
    denominators_[j] = index_of[den];
  }
}

int ErasureDecoder::Decode(uint8_t* word) const {
  const int m = m_;
  if (m < 1) return 0;
  const int* alpha_to = g_alpha_to;
  const int* index_of = g_index_of;
  int s[kNN + 1] = {0};
  int syn_error = 0;
  for (int j = 0; j < kNN; ++j) {
    // Zero symbols add nothing to any syndrome, so zero-filled lost positions cost no time here.
    if (word[j] == 0) continue;
    int e = index_of[word[j]];
    for (int i = 1; i <= m; ++i) {
      // Both terms are at most 254, so a single subtraction reduces the sum.
      e += j;
      if (e >= kNN) e -= kNN;
      s[i] ^= alpha_to[e];
    }
  }
  for (int i = 1; i <= m; ++i) syn_error |= s[i];
  if (syn_error == 0) return 0;
  for (int i = 1; i <= m; ++i) s[i] = index_of[s[i]];

  // While every discrepancy is zero the locator stays the erasure locator.
  for (int r = count_ + 1; r <= m; ++r) {
    int discr = 0;
    for (int i = 0; i < r; ++i) {
      if (lambda_[i] != 0 && s[r - i] != kA0) discr ^= alpha_to[modnn(lambda_index_[i] + s[r - i])];
    }
    if (discr != 0) return eras_dec_rs(word, positions_, count_, m);
  }
  // A clean locator of degree 0 has no roots to correct.
  if (count_ == 0) return 0;

  int omega[kNN + 1];
  int deg_omega = 0;
  for (int i = 0; i < m; ++i) {
    int tmp = 0;
    for (int j = (count_ < i) ? count_ : i; j >= 0; --j) {
      if (s[i + 1 - j] != kA0 && lambda_index_[j] != kA0)
        tmp ^= alpha_to[modnn(s[i + 1 - j] + lambda_index_[j])];
    }
    if (tmp != 0) deg_omega = i;
    omega[i] = index_of[tmp];
  }
  for (int j = 0; j < count_; ++j) {
    int num = 0;
    int step = 0;  // i * root, kept reduced
    for (int i = 0; i <= deg_omega; ++i) {
      if (omega[i] != kA0) num ^= alpha_to[modnn(omega[i] + step)];
      step += roots_[j];
      if (step >= kNN) step -= kNN;
    }
    if (num != 0) word[positions_[j]] ^= alpha_to[modnn(index_of[num] + kNN - denominators_[j])];
  }
  return count_;
}

void BuildGeneratorTables(const Generator& g, std::vector<uint8_t>* mul) {
  generate_gf();
  mul->assign(static_cast<size_t>(g.m) * 256, 0);
  for (int j = 0; j < g.m; ++j) {
    // A zero coefficient leaves its row at 0, and column 255 stays 0 in every row for zero
    // feedback.
    if (g.gg[j] == kA0) continue;
    for (int f = 0; f < kA0; ++f)
      (*mul)[j * 256 + f] = static_cast<uint8_t>(g_alpha_to[modnn(g.gg[j] + f)]);
  }
}

}  // namespace rs
}  // namespace TavixRTC
