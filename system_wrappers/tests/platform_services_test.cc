// Aligned memory, processor facts, documents directory, sorting, the
// exponential filter, the option bag and the event-tracer hooks.
#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/foundation/foundation.h"
#include "platform/mach/mach.h"
#include "system_wrappers/interface/aligned_malloc.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/cpu_info.h"
#include "system_wrappers/interface/event_tracer.h"
#include "system_wrappers/interface/exp_filter.h"
#include "system_wrappers/interface/sort.h"

namespace TavixRTC {
namespace {

// Covers small platform helpers that share little beyond their plain calling style: memory,
// processor and directory queries, sorting, smoothing, options and trace hooks. The sort cases
// compare with the standard library or check the order directly, and use seeded random input so
// that a failure can be repeated. Some cases change process-wide state, namely the home directory
// and the installed trace hooks, and set it again before they end. Others feed bad arguments and
// check both the return value and that the caller's data is unchanged.
TEST(AlignedMallocTest, AlignsAndRejectsBadAlignments) {
  for (size_t alignment : {1u, 2u, 16u, 32u, 64u, 4096u}) {
    void* p = AlignedMalloc(100, alignment);
    ASSERT_NE(nullptr, p) << alignment;
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % alignment);
    memset(p, 0xAB, 100);  // the whole block is usable (the sanitizers check)
    AlignedFree(p);
  }
  // The alignment must be a power of two, which rules out 24 and 0. A size of zero gives null as
  // well.
  EXPECT_EQ(nullptr, AlignedMalloc(100, 24));
  EXPECT_EQ(nullptr, AlignedMalloc(100, 0));
  EXPECT_EQ(nullptr, AlignedMalloc(0, 16));
  AlignedFree(nullptr);
  // Rounds up to the next multiple: 17 becomes 32, while 16 is already aligned and stays.
  EXPECT_EQ(32u, GetRightAlign(uintptr_t{17}, 16));
  EXPECT_EQ(16u, GetRightAlign(uintptr_t{16}, 16));
  EXPECT_EQ(nullptr, GetRightAlign(nullptr, 16));
  EXPECT_EQ(nullptr, GetRightAlign(reinterpret_cast<void*>(17), 3));
  EXPECT_TRUE(ValidAlignment(8));
  EXPECT_FALSE(ValidAlignment(12));
}

TEST(CpuInfoTest, CoresFeaturesAndDocuments) {
  EXPECT_EQ(static_cast<uint32_t>(platform::ProcessorCount()), CpuInfo::DetectNumberOfCores());
  EXPECT_EQ(0xFFFFFFFFu, CpuInfo::DetectMaxNumberOfCores());
  EXPECT_EQ(0xFFFFFFFFu, CpuInfo::DetectMaxFrequency());
#if defined(__x86_64__)
  EXPECT_EQ(1, TavixRtc_GetCPUInfo(kSSE2)) << "every x86-64 processor has SSE2";
#endif
  // This variant reports 0 even for SSE2, whatever the processor has.
  EXPECT_EQ(0, TavixRtc_GetCPUInfoNoASM(kSSE2));
  EXPECT_EQ(0, TavixRtc_GetCPUInfo(static_cast<CPUFeature>(7)));

  // The z is a marker: a call that fails must leave the buffer as it was.
  char one[1] = {'z'};
  EXPECT_EQ(-1, GetDocumentDirectory(one, 1));
  EXPECT_EQ('z', one[0]);
  platform::SetHomeDirectoryForTesting("/home/tester");
  const std::string expected = platform::DocumentsDirectory();
  char buffer[256];
  ASSERT_EQ(0, GetDocumentDirectory(buffer, sizeof(buffer)));
  EXPECT_EQ(expected, buffer);
  char small[6];
  // Six bytes take five characters and the terminator. The cut is not reported, as the call
  // returns 0 just as for a full copy.
  ASSERT_EQ(0, GetDocumentDirectory(small, sizeof(small)));
  EXPECT_EQ(expected.substr(0, 5), small);
  // The two escaped bytes are the UTF-8 form of an accented e.
  platform::SetHomeDirectoryForTesting("/home/t\xc3\xa9st");
  EXPECT_EQ(-1, GetDocumentDirectory(buffer, sizeof(buffer))) << "not expressible in ASCII";
  platform::SetHomeDirectoryForTesting("");
}

// Sorts random values and compares them with std::sort. Sort learns the element type from the tag
// alone, so T and type must agree or it would read elements of the wrong width.
template <typename T>
void CheckSortMatchesStd(Type type, uint32_t n, std::mt19937& rng) {
  std::vector<T> values(n);
  for (T& v : values) {
    if constexpr (std::is_floating_point<T>::value) {
      v = static_cast<T>(std::uniform_real_distribution<double>(-1e6, 1e6)(rng));
    } else {
      // The generator yields 32-bit values. Narrower types keep the low bits, so signed types of
      // up to 32 bits get negative keys too.
      v = static_cast<T>(rng());
    }
  }
  std::vector<T> expected = values;
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(0, Sort(values.data(), n, type));
  EXPECT_EQ(expected, values) << "type " << type << " n " << n;
}

TEST(SortTest, EveryTypeBelowAndAboveTheRadixThreshold) {
  std::mt19937 rng(7);
  for (uint32_t n : {1u, 2u, 999u, 1000u, 5000u}) {
    CheckSortMatchesStd<int8_t>(TYPE_Word8, n, rng);
    CheckSortMatchesStd<uint8_t>(TYPE_UWord8, n, rng);
    CheckSortMatchesStd<int16_t>(TYPE_Word16, n, rng);
    CheckSortMatchesStd<uint16_t>(TYPE_UWord16, n, rng);
    CheckSortMatchesStd<int32_t>(TYPE_Word32, n, rng);
    CheckSortMatchesStd<uint32_t>(TYPE_UWord32, n, rng);
    CheckSortMatchesStd<int64_t>(TYPE_Word64, n, rng);
    CheckSortMatchesStd<uint64_t>(TYPE_UWord64, n, rng);
    CheckSortMatchesStd<float>(TYPE_Float32, n, rng);
    CheckSortMatchesStd<double>(TYPE_Float64, n, rng);
  }
  EXPECT_EQ(-1, Sort(nullptr, 3, TYPE_Word8));
  int32_t none = 5;
  EXPECT_EQ(0, Sort(&none, 0, TYPE_Word32));
  int8_t untouched[2] = {2, 1};
  // An unknown type returns 0 and leaves the array alone, whereas KeySort below answers -1 for the
  // same tag.
  EXPECT_EQ(0, Sort(untouched, 2, static_cast<Type>(10)));
  EXPECT_EQ(2, untouched[0]);
}

// A NaN has no place among the numbers: it must neither break the order of
// the others nor make the sort read outside the array (the sanitizers watch).
TEST(SortTest, NotANumberGoesLastAndTheRestIsSorted) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::mt19937 rng(11);
  for (uint32_t n : {20u, 2000u}) {
    std::vector<float> values(n);
    for (uint32_t i = 0; i < n; ++i) {
      // Every fifth value from index 2 on is NaN: 4 of 20, or 400 of 2000.
      values[i] = i % 5 == 2 ? nan : std::uniform_real_distribution<float>(-100, 100)(rng);
    }
    // NaN never equals itself, so the NaNs are counted with isnan and the arrays cannot simply be
    // compared.
    const size_t nans = static_cast<size_t>(std::count_if(
        values.begin(), values.end(), [](float v) { return std::isnan(v); }));
    // The keys are copied before Sort reorders values, and the data holds indices, so
    // keys[data[i]] is the key of the item that ended up at position i.
    std::vector<float> keys = values;
    std::vector<uint32_t> data(n);
    for (uint32_t i = 0; i < n; ++i) data[i] = i;
    ASSERT_EQ(0, Sort(values.data(), n, TYPE_Float32));
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end() - nans)) << n;
    EXPECT_TRUE(std::all_of(values.end() - nans, values.end(), [](float v) { return std::isnan(v); }));
    ASSERT_EQ(0, KeySort(data.data(), keys.data(), n, sizeof(uint32_t), TYPE_Float32));
    // Adding nans on the left avoids unsigned subtraction and stops before the NaN tail: with 20
    // values and 4 NaNs, i ends at 15.
    for (uint32_t i = 1; i + nans < n; ++i) {
      ASSERT_LE(keys[data[i - 1]], keys[data[i]]) << n << " at " << i;
    }
    for (uint32_t i = n - nans; i < n; ++i) EXPECT_TRUE(std::isnan(keys[data[i]]));
  }
}

TEST(KeySortTest, DataFollowsKeysWhichStay) {
  int32_t keys[] = {3, 1, 2};
  char data[] = {'A', 'B', 'C'};
  ASSERT_EQ(0, KeySort(data, keys, 3, 1, TYPE_Word32));
  // Key 1 belongs to B, 2 to C and 3 to A.
  EXPECT_EQ(0, memcmp(data, "BCA", 3));
  EXPECT_EQ(3, keys[0]);
  EXPECT_EQ(-1, KeySort(nullptr, keys, 3, 1, TYPE_Word32));
  EXPECT_EQ(-1, KeySort(data, keys, 3, 1, static_cast<Type>(10)));
  // 0x10000 items of 0x10000 bytes make 2^32, which wraps to 0 in 32 bits. The call must refuse
  // before touching data, which is only 3 bytes long.
  EXPECT_EQ(-1, KeySort(data, keys, 0x10000, 0x10000, TYPE_Word32));

  // Large signed keys go through the radix path: the data must follow them.
  std::mt19937 rng(3);
  for (uint32_t n : {999u, 4000u}) {
    std::vector<int16_t> k(n);
    std::vector<uint32_t> d(n);
    for (uint32_t i = 0; i < n; ++i) {
      k[i] = static_cast<int16_t>(rng());
      // Three times a 16-bit key fits in 32 bits and keeps the order of the keys, so the data
      // comes out ascending only if it followed them.
      d[i] = static_cast<uint32_t>(static_cast<int32_t>(k[i]) * 3);  // data derived from its key
    }
    ASSERT_EQ(0, KeySort(d.data(), k.data(), n, sizeof(uint32_t), TYPE_Word16));
    for (uint32_t i = 1; i < n; ++i) {
      ASSERT_LE(static_cast<int32_t>(d[i - 1]), static_cast<int32_t>(d[i])) << n << " at " << i;
    }
  }
}

TEST(ExpFilterTest, SmoothsCapsAndResets) {
  ExpFilter filter(0.9f);
  // The first sample passes through unchanged. The next gives 0.9 * 10 + 0.1 * 20 = 11.
  EXPECT_FLOAT_EQ(10.0f, filter.Apply(1.0f, 10.0f));
  EXPECT_FLOAT_EQ(11.0f, filter.Apply(1.0f, 20.0f));
  filter.Reset(0.9f);
  filter.Apply(1.0f, 10.0f);
  // The first argument is the exponent of the base: 0.9^2 = 0.81, so 0.81 * 10 + 0.19 * 20 = 11.9.
  EXPECT_NEAR(11.9f, filter.Apply(2.0f, 20.0f), 1e-5);
  ExpFilter capped(0.5f, 12.0f);
  capped.Apply(1.0f, 10.0f);
  // 0.5 * 10 + 0.5 * 20 = 15, which the maximum cuts to 12.
  EXPECT_FLOAT_EQ(12.0f, capped.Apply(1.0f, 20.0f));
  capped.Reset(0.5f);
  EXPECT_FLOAT_EQ(ExpFilter::kValueUndefined, capped.filtered());
  EXPECT_FLOAT_EQ(12.0f, capped.Apply(1.0f, 30.0f)) << "the maximum survives a reset";
  // With base 0 the old value has no weight, so the next sample replaces it.
  capped.UpdateBase(0.0f);
  EXPECT_FLOAT_EQ(5.0f, capped.Apply(1.0f, 5.0f));
}

struct Option {
  int value = 5;
};

TEST(ConfigTest, StoredOptionOrDefault) {
  Config config;
  EXPECT_EQ(5, config.Get<Option>().value);
  Option* stored = new Option;
  stored->value = 9;
  // Set takes the object over, so the test does not delete it. Setting null later brings back the
  // default-constructed option.
  config.Set<Option>(stored);
  EXPECT_EQ(9, config.Get<Option>().value);
  config.Set<Option>(nullptr);
  EXPECT_EQ(5, config.Get<Option>().value);
  EXPECT_EQ(nullptr, config.Context());
}

// The hooks are plain functions without a context argument, so they record into a global.
std::vector<std::string> g_events;
const unsigned char kOn = 1;

const unsigned char* CategoryHook(const char*) { return &kOn; }
void EventHook(char phase, const unsigned char*, const char* name, unsigned long long, int,
               const char**, const unsigned char*, const unsigned long long*, unsigned char) {
  g_events.push_back(std::string(1, phase) + name);
}

TEST(EventTracerTest, HooksReceiveEventsOnlyWhenInstalled) {
  g_events.clear();
  // Without hooks the result still points to a byte, which is zero, so callers can read it without
  // a null test.
  const unsigned char* off = EventTracer::GetCategoryEnabled("tavixrtc");
  ASSERT_NE(nullptr, off);
  EXPECT_EQ(0, *off);
  EventTracer::AddTraceEvent('B', off, "nowhere", 0, 0, nullptr, nullptr, nullptr, 0);
  SetupEventTracer(CategoryHook, EventHook);
  {
    // The scope object sends the E event when the block closes. The block must therefore end
    // before the hooks are removed, or that event would be lost; the matching B event is sent by
    // hand.
    trace_event_internal::TraceEndOnScopeClose scope;
    scope.Initialize(EventTracer::GetCategoryEnabled("tavixrtc"), "scope");
    EventTracer::AddTraceEvent('B', &kOn, "scope", 0, 0, nullptr, nullptr, nullptr, 0);
  }
  SetupEventTracer(nullptr, nullptr);
  EXPECT_EQ((std::vector<std::string>{"Bscope", "Escope"}), g_events);
}

}  // namespace
}  // namespace TavixRTC
