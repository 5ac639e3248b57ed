// The coder's saturating operators: the edge cases that decide bit-exactness,
// every operator against the golden vectors of our Python reference (result
// and flags), the out-of-range division and shift rules, and flags kept per
// thread.
#include "speech_codecs/g7221c/basic_op.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "speech_codecs/tests/g7221c_basic_op_golden.h"

namespace {

using g7221c_golden::OpCase;

// Resets the calling thread's flags only. An expected 1 proves nothing unless the flag was 0
// before the call.
void ClearFlags() {
  g7221c_overflow = 0;
  g7221c_carry = 0;
}

TEST(G7221CBasicOpTest, EdgeCasesThatDecideBitExactness) {
  ClearFlags();
  EXPECT_EQ(add(32767, 1), 32767);
  EXPECT_EQ(g7221c_overflow, 1);
  ClearFlags();
  EXPECT_EQ(sub(-32768, 1), -32768);
  EXPECT_EQ(g7221c_overflow, 1);
  ClearFlags();
  // The sum lands exactly on the limit: the same result as a saturated add, but the flag must stay
  // 0.
  EXPECT_EQ(add(32766, 1), 32767);
  EXPECT_EQ(g7221c_overflow, 0);
  // In Q15 this is -1 times -1, and +1 (32768) does not fit. No clear is needed first, as the line
  // above has just checked that the flag is 0.
  EXPECT_EQ(mult(-32768, -32768), 32767);
  EXPECT_EQ(g7221c_overflow, 1);
  ClearFlags();
  // L_mult doubles the product: 2 * 2^30 is 2^31, one past the largest 32-bit value.
  EXPECT_EQ(L_mult(-32768, -32768), 0x7FFFFFFF);
  EXPECT_EQ(g7221c_overflow, 1);
  ClearFlags();
  EXPECT_EQ(shr(-5, 20), -1);
  EXPECT_EQ(shl(1, 16), 32767);
  EXPECT_EQ(g7221c_overflow, 1);
  ClearFlags();
  EXPECT_EQ(shl(0, 20), 0);
  EXPECT_EQ(g7221c_overflow, 0);
  // Rounding adds 0x8000 before taking the high word, and here that sum passes the 32-bit maximum.
  EXPECT_EQ(g_round(0x7FFF8000), 32767);
  EXPECT_EQ(g7221c_overflow, 1);
  // The count is the left shift that normalises the value: 1 shifted by 14 is 16384, and -1
  // shifted by 15 is -32768. Zero can never be normalised and answers 0.
  EXPECT_EQ(norm_s(1), 14);
  EXPECT_EQ(norm_l(1), 30);
  EXPECT_EQ(norm_s(-1), 15);
  EXPECT_EQ(norm_l(-1), 31);
  EXPECT_EQ(norm_s(0), 0);
  EXPECT_EQ(norm_l(0), 0);
  EXPECT_EQ(abs_s(-32768), 32767);
  EXPECT_EQ(negate(-32768), 32767);
  EXPECT_EQ(L_abs(G7221C_MIN_32), G7221C_MAX_32);
  EXPECT_EQ(L_negate(G7221C_MIN_32), G7221C_MAX_32);
}

// Division outside its range answers the nearer end, and huge shift counts
// end in bounded time with the saturated value.
TEST(G7221CBasicOpTest, OutOfRangeDivisionAndShiftsAreBounded) {
  struct DivCase {
    int32_t a;
    int16_t b;
    int16_t div_s_out;
    int16_t div_l_out;
  };
  // A numerator or divisor that is zero or negative gives 0, even for -32768 over itself, and a
  // numerator at or above the divisor gives 32767. In range the quotient is Q15, so 1 over 2 is
  // 16384.
  const DivCase kCases[] = {
      {0, 100, 0, 0},          {-1, 100, 0, 0},         {5, 0, 0, 0},
      {5, -3, 0, 0},           {-32768, -32768, 0, 0},  {100, 100, 32767, 0},
      {200, 100, 32767, 0},    {32767, 1, 32767, 0},    {1, 2, 16384, 0},
  };
  for (const DivCase& c : kCases) {
    SCOPED_TRACE(c.a);
    EXPECT_EQ(div_s(static_cast<Word16>(c.a), c.b), c.div_s_out);
  }
  EXPECT_EQ(div_l(0, 7), 0);
  EXPECT_EQ(div_l(-5, 7), 0);
  EXPECT_EQ(div_l(5, 0), 0);
  EXPECT_EQ(div_l(5, -7), 0);
  // The result is a / (2 * b): 65536 over 4 gives 8192, while this case comes to 32768, the first
  // value that must saturate.
  EXPECT_EQ(div_l(7 * 65536, 7), 32767);
  EXPECT_EQ(div_l(G7221C_MAX_32, 1), 32767);
  EXPECT_EQ(div_l(65536, 4), 8192);

  ClearFlags();
  EXPECT_EQ(L_shl(1, 32767), G7221C_MAX_32);
  EXPECT_EQ(L_shl(-1, 32767), G7221C_MIN_32);
  EXPECT_EQ(L_shl(0, 32767), 0);
  // A negative count shifts the other way. -32768 is the hard one, since its negation does not fit
  // in 16 bits.
  EXPECT_EQ(L_shr(5, -32768), G7221C_MAX_32);
  EXPECT_EQ(LU_shl(1u, 32767), G7221C_UMAX_32);
  EXPECT_EQ(LU_shl(0u, 32767), 0u);
  EXPECT_EQ(LU_shr(0x80000000u, -32768), G7221C_UMAX_32);
  EXPECT_EQ(shl(3, 32767), 32767);
  EXPECT_EQ(shr(-3, -32768), -32768);
}

using Fn = std::function<int64_t(const int64_t*)>;

// Gives every operator one call shape, so a single loop can run them all from rows of 64-bit
// arguments. Each wrapper narrows the arguments to the operator's own types and widens the result
// back to 64 bits.
std::map<std::string, Fn> Operators() {
  auto w = [](int64_t v) { return static_cast<Word16>(v); };
  auto l = [](int64_t v) { return static_cast<Word32>(v); };
  auto u = [](int64_t v) { return static_cast<UWord32>(v); };
  std::map<std::string, Fn> m;
// The letters after OP give the operand types in order: W is Word16, L is Word32 and U is UWord32.
// The operator's name becomes the map key, which must match the name in kTables. Capturing by
// value matters because w, l and u are gone once this function returns.
#define OP2W(name) m[#name] = [=](const int64_t* a) -> int64_t { return name(w(a[0]), w(a[1])); }
#define OP1W(name) m[#name] = [=](const int64_t* a) -> int64_t { return name(w(a[0])); }
#define OP1L(name) m[#name] = [=](const int64_t* a) -> int64_t { return name(l(a[0])); }
#define OP2L(name) m[#name] = [=](const int64_t* a) -> int64_t { return name(l(a[0]), l(a[1])); }
#define OPLW(name) m[#name] = [=](const int64_t* a) -> int64_t { return name(l(a[0]), w(a[1])); }
#define OPUW(name) m[#name] = [=](const int64_t* a) -> int64_t { return name(u(a[0]), w(a[1])); }
#define OPLWW(name) \
  m[#name] = [=](const int64_t* a) -> int64_t { return name(l(a[0]), w(a[1]), w(a[2])); }
  OP2W(add); OP2W(sub); OP2W(mult); OP2W(mult_r); OP2W(i_mult); OP2W(L_mult); OP2W(L_mult0);
  OP1W(abs_s); OP1W(negate); OP1W(norm_s); OP1W(L_deposit_h); OP1W(L_deposit_l);
  OP2W(shl); OP2W(shr); OP2W(shr_r); OP2W(div_s);
  OP2L(L_add); OP2L(L_sub); OP2L(L_add_c); OP2L(L_sub_c);
  OP1L(saturate); OP1L(extract_l); OP1L(extract_h); OP1L(L_negate); OP1L(L_abs);
  OP1L(g_round); OP1L(norm_l); OP1L(L_sat);
  OPLW(L_shl); OPLW(L_shr); OPLW(L_shr_r); OPLW(L_mls); OPLW(div_l);
  OPLWW(L_mac); OPLWW(L_msu); OPLWW(L_mac0); OPLWW(L_msu0); OPLWW(mac_r); OPLWW(msu_r);
  OPLWW(L_macNs); OPLWW(L_msuNs);
  OPUW(LU_shl); OPUW(LU_shr);
#undef OP2W
#undef OP1W
#undef OP1L
#undef OP2L
#undef OPLW
#undef OPUW
#undef OPLWW
  return m;
}

struct Table {
  const char* name;
  const OpCase* cases;
  size_t count;
};

// Pastes the operator's name into the golden array's name and takes the row count from sizeof,
// which works only while that name is a true array and not a pointer.
#define G7221C_TABLE(name) {#name, g7221c_golden::k##name, sizeof(g7221c_golden::k##name) / sizeof(OpCase)}
const Table kTables[] = {
    G7221C_TABLE(add),       G7221C_TABLE(sub),       G7221C_TABLE(mult),
    G7221C_TABLE(mult_r),    G7221C_TABLE(i_mult),    G7221C_TABLE(L_mult),
    G7221C_TABLE(L_mult0),   G7221C_TABLE(abs_s),     G7221C_TABLE(negate),
    G7221C_TABLE(norm_s),    G7221C_TABLE(L_deposit_h), G7221C_TABLE(L_deposit_l),
    G7221C_TABLE(shl),       G7221C_TABLE(shr),       G7221C_TABLE(shr_r),
    G7221C_TABLE(L_add),     G7221C_TABLE(L_sub),     G7221C_TABLE(L_add_c),
    G7221C_TABLE(L_sub_c),   G7221C_TABLE(saturate),  G7221C_TABLE(extract_l),
    G7221C_TABLE(extract_h), G7221C_TABLE(L_negate),  G7221C_TABLE(L_abs),
    G7221C_TABLE(g_round),   G7221C_TABLE(norm_l),    G7221C_TABLE(L_sat),
    G7221C_TABLE(L_shl),     G7221C_TABLE(L_shr),     G7221C_TABLE(L_shr_r),
    G7221C_TABLE(L_mac),     G7221C_TABLE(L_msu),     G7221C_TABLE(L_mac0),
    G7221C_TABLE(L_msu0),    G7221C_TABLE(mac_r),     G7221C_TABLE(msu_r),
    G7221C_TABLE(L_macNs),   G7221C_TABLE(L_msuNs),   G7221C_TABLE(L_mls),
    G7221C_TABLE(div_s),     G7221C_TABLE(div_l),     G7221C_TABLE(LU_shl),
    G7221C_TABLE(LU_shr),
};
#undef G7221C_TABLE

TEST(G7221CBasicOpTest, EveryOperatorMatchesTheReferenceWithItsFlags) {
  const std::map<std::string, Fn> ops = Operators();
  // With equal sizes and each table's name looked up below, an operator added to one list but not
  // the other fails here.
  ASSERT_EQ(ops.size(), sizeof(kTables) / sizeof(kTables[0]));
  size_t checked = 0;
  for (const Table& t : kTables) {
    auto it = ops.find(t.name);
    ASSERT_NE(it, ops.end()) << t.name;
    int failures = 0;
    // Stops a table after five mismatches, so one broken operator does not flood the log.
    for (size_t i = 0; i < t.count && failures < 5; ++i) {
      const OpCase& c = t.cases[i];
      // The flags are inputs too. Loading them for each case keeps one row's result from leaking
      // into the next, and no other operator may run before they are compared.
      g7221c_overflow = c.ov_in;
      g7221c_carry = c.carry_in;
      int64_t got = it->second(c.arg);
      // Unsigned results compare as their 32-bit pattern.
      bool same = (got & 0xFFFFFFFFll) == (c.out & 0xFFFFFFFFll) &&
                  g7221c_overflow == c.ov_out && g7221c_carry == c.carry_out;
      if (!same) {
        ++failures;
        ADD_FAILURE() << t.name << "(" << c.arg[0] << ", " << c.arg[1] << ", " << c.arg[2]
                      << ") ov_in " << c.ov_in << " carry_in " << c.carry_in << ": got " << got
                      << " ov " << g7221c_overflow << " carry " << g7221c_carry << ", want "
                      << c.out << " ov " << c.ov_out << " carry " << c.carry_out;
      }
      ++checked;
    }
  }
  // Guards against golden tables that are empty or cut short, which would otherwise pass without
  // checking much.
  EXPECT_GT(checked, 10000u);
}

// One thread saturating on every call must not raise the flag another
// thread reads, and each thread sees its own saturation.
TEST(G7221CBasicOpTest, FlagsArePerThread) {
  ClearFlags();
  std::atomic<bool> stop{false};
  std::atomic<int> saturating_saw{0};
  std::atomic<long> saturating_calls{0};
  std::thread saturating([&] {
    // Starts at 1 and is ANDed on every pass, so a single missed saturation leaves it 0 for good.
    int local = 1;
    while (!stop.load()) {
      g7221c_overflow = 0;
      add(32767, 1);
      local &= g7221c_overflow;
      // Raises the carry as well, so a shared carry would show up in the main thread's check.
      g7221c_carry = 1;
      saturating_calls.fetch_add(1);
    }
    saturating_saw = local;
  });
  int seen = 0;
  // Both threads run together for a good while, however the machine
  // schedules them.
  for (long i = 0; i < 200000 || saturating_calls.load() < 100000; ++i) {
    // The mask keeps the operand at 16383 or less, so the sum never saturates and any flag seen
    // here came from the other thread.
    add(static_cast<Word16>(i & 0x3FFF), 1);
    seen |= g7221c_overflow | g7221c_carry;
  }
  // The stop must come before the join, or the join would never return. The join in turn makes
  // sure the thread's result is stored before it is read, and that the locals it captured by
  // reference outlive it.
  stop = true;
  saturating.join();
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(saturating_saw.load(), 1);
}

}  // namespace
