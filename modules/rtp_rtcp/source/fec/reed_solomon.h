// Systematic Reed-Solomon code of length 255 over GF(2^8) with a run-time number
// of parity symbols, used to repair lost packets of a video frame as erasures.
//
// The field tables are shared by the whole process and built once; the generator
// polynomial belongs to the caller, so encoders on different threads never share
// mutable state.
#pragma once

#include <cstdint>
#include <vector>

namespace TavixRTC {
namespace rs {

constexpr int kNN = 255;  // code length
constexpr int kA0 = 255;  // logarithm of zero

// Builds the field tables on first use (thread-safe); later calls do nothing.
void generate_gf();
// Alpha_to[i] = alpha^i (0 at 255) and Index_of[x] = log(x) (255 for 0).
const int* AlphaTo();
const int* IndexOf();

// g(X) = (X + alpha^1)...(X + alpha^m) in index form, m + 1 coefficients from X^0.
struct Generator {
  int m = 0;
  int gg[kNN + 1];
};
// m must be 1..254.
void gen_poly(int m, Generator* g);
// The field tables and the generator for m roots, for an encoder; the field
// tables alone, for a decoder.
void init_rs(int m, Generator* g);
void init_rs_dec();

// Encodes 255 - m data symbols into m parity symbols (data(X) X^m + parity(X) is a
// code word). |g| must be built for the same m. Returns 0.
int encode_rs(const uint8_t* data, uint8_t* parity, int m, const Generator& g);

// Corrects a 255-symbol word in place given the known lost positions. Returns the
// number of corrected symbols, 0 for a clean word, -1 when uncorrectable (the word
// is then left as it was).
int eras_dec_rs(uint8_t* word, const int* erasure_positions, int erasure_count, int m);

// Erasure decoding of many words that share one set of lost positions (the byte
// columns of one frame). Gives exactly the result of eras_dec_rs, faster: while
// a word shows no error beyond its erasures, the erasure locator, its roots and
// the Forney denominators are the same for every word and are computed once; any
// other word goes through eras_dec_rs.
class ErasureDecoder {
 public:
  // |positions| must be distinct and |count| at most |m| (1..254).
  void Prepare(const int* positions, int count, int m);
  int Decode(uint8_t* word) const;

 private:
  int m_ = 0;
  int count_ = 0;
  int positions_[kNN];
  int lambda_[kNN + 1];        // erasure locator, polynomial form
  int lambda_index_[kNN + 1];  // and index form
  int roots_[kNN];             // alpha^roots_[j] is the inverse of erasure j's locator
  int denominators_[kNN];      // index form of the locator's derivative at each root
};

// Multiplication by the generator's coefficients, m rows of 256: row j maps a
// feedback symbol in index form (255 for zero) to alpha^(gg[j] + f).
void BuildGeneratorTables(const Generator& g, std::vector<uint8_t>* mul);

}  // namespace rs
}  // namespace TavixRTC
