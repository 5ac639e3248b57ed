#include "common_audio/effects/time_scale_modification.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common_audio/signal_processing/include/signal_processing_library.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace TavixRTC {

namespace {

// The room the fixed design gave both buffers; larger hops grow them.
constexpr int kMinBufferSamples = 4000;
// The largest block a caller appends at once (one 10 ms frame of the
// largest audio frame).
constexpr int kMaxAppend = 3840;
constexpr int kMinCorrelationEntries = 1024;

struct Hops {
  int in;
  int out;
};

// Adaptive mode's two fixed hop pairs, as the ratio they give.
constexpr double kQuietRatio = 0.4;
constexpr double kVoiceRatio = 0.8;
// Adaptive mode spells its hops as (N/2)/0.6 × 0.4 and (N/2)/0.2 × 0.8.
Hops AdaptiveHops(int half, bool quiet) {
  const double step = quiet ? 0.6 : 0.2;
  const double ratio = quiet ? kQuietRatio : kVoiceRatio;
  const double x = half / step;
  return {static_cast<int>(x + 0.5), static_cast<int>(x * ratio + 0.5)};
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TSM_HAVE_AVX2_PATH 1
#include <immintrin.h>

// The same pairwise sums sixteen products at a time, for processors that
// have AVX2 (chosen at run time; the build itself targets plain x86-64).
__attribute__((target("avx2"))) int64_t DotProductAvx2(const int16_t* a, const int16_t* b, int n) {
  __m256i acc = _mm256_setzero_si256();
  const __m256i min32 = _mm256_set1_epi32(INT32_MIN);
  const __m256i one = _mm256_set1_epi32(1);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    const __m256i pairs = _mm256_madd_epi16(x, y);
    const __m256i fix = _mm256_and_si256(_mm256_cmpeq_epi32(pairs, min32), one);
    const __m256i high = _mm256_add_epi32(_mm256_srai_epi32(pairs, 31), fix);
    acc = _mm256_add_epi64(acc, _mm256_unpacklo_epi32(pairs, high));
    acc = _mm256_add_epi64(acc, _mm256_unpackhi_epi32(pairs, high));
  }
  int64_t lanes[4];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), acc);
  int64_t total = lanes[0] + lanes[1] + lanes[2] + lanes[3];
  for (; i < n; i++) total += static_cast<int32_t>(a[i]) * b[i];
  return total;
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

}  // namespace

int64_t TimeScaleDotProductPortable(const int16_t* a, const int16_t* b, int n) {
  int64_t total = 0;
  int i = 0;
#if defined(__SSE2__)
  // Pairs of products summed in 32 bits, widened to 64 before adding. The
  // only pair that passes 32 bits is (-32768)² + (-32768)² = 2^31, which
  // comes out as INT32_MIN, a value no other pair gives: it is put right.
  __m128i acc = _mm_setzero_si128();
  const __m128i min32 = _mm_set1_epi32(INT32_MIN);
  const __m128i one = _mm_set1_epi32(1);
  for (; i + 8 <= n; i += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i pairs = _mm_madd_epi16(x, y);
    const __m128i fix = _mm_and_si128(_mm_cmpeq_epi32(pairs, min32), one);
    const __m128i high = _mm_add_epi32(_mm_srai_epi32(pairs, 31), fix);
    acc = _mm_add_epi64(acc, _mm_unpacklo_epi32(pairs, high));
    acc = _mm_add_epi64(acc, _mm_unpackhi_epi32(pairs, high));
  }
  int64_t lanes[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), acc);
  total = lanes[0] + lanes[1];
#endif
  for (; i < n; i++) total += static_cast<int32_t>(a[i]) * b[i];
  return total;
}

int64_t TimeScaleDotProduct(const int16_t* a, const int16_t* b, int n) {
#if defined(TSM_HAVE_AVX2_PATH)
  if (HasAvx2()) return DotProductAvx2(a, b, n);
#endif
  return TimeScaleDotProductPortable(a, b, n);
}

TimeScaleModification::TimeScaleModification()
    : input_(kMinBufferSamples, 0),
      window_(kMinBufferSamples, 0),
      correlation_(kMinCorrelationEntries, 0.0f) {
  TavixRtcSpl_Init();
}

TimeScaleModification::~TimeScaleModification() = default;

void TimeScaleModification::Reserve(int max_required) {
  const size_t input_size = static_cast<size_t>(std::max(kMinBufferSamples, max_required + kMaxAppend));
  if (input_.size() < input_size) input_.resize(input_size, 0);
  const size_t window_size = static_cast<size_t>(std::max(kMinBufferSamples, max_required));
  if (window_.size() < window_size) window_.resize(window_size, 0);
  const size_t corr_size = static_cast<size_t>(std::max(kMinCorrelationEntries, max_required));
  if (correlation_.size() < corr_size) correlation_.resize(corr_size, 0.0f);
}

int TimeScaleModification::TSM_ParasCalculation(int N, float ratio, bool adaptive) {
  if (N < 2 || !std::isfinite(ratio) || ratio <= 0.0f) return -1;
  const int half = N / 2;
  const float distance = std::fabs(ratio - 1.0f);
  // Factor 1 has no hop at all (the overlap would never advance); a hop of
  // more than one second would only stall the stream, so both are refused
  // before any division.
  const double limit = sample_rate_ > 0 ? sample_rate_ : 16000;
  if (distance == 0.0f || half / static_cast<double>(distance) * std::max(1.0f, ratio) > limit)
    return -1;
  const float x = static_cast<float>(half) / distance;
  const int in_hop = static_cast<int>(x + 0.5f);
  const int out_hop = static_cast<int>(x * ratio + 0.5f);
  if (in_hop < 1 || out_hop < 1) return -1;

  const int window = N + N / 2;
  int max_out = out_hop;
  if (adaptive) {
    max_out = std::max({max_out, AdaptiveHops(half, true).out, AdaptiveHops(half, false).out});
  }
  Reserve(window + max_out);

  base_length_ = N;
  window_length_ = window;
  input_hop_ = in_hop;
  output_hop_ = out_hop;
  required_input_ = window + out_hop;
  adaptive_ = adaptive;
  max_output_hop_ = max_out;
  return 0;
}

int TimeScaleModification::TSM_PushMemory(short* buffer, short* samples, int& fill, int n) {
  if (n > 0 && samples != nullptr) std::memcpy(buffer + fill, samples, sizeof(short) * n);
  if (n > 0) fill += n;
  return 0;
}

bool TimeScaleModification::TSM_JudgeVoice(short* samples, int n) {
  int64_t sum = 0;
  for (int i = 0; i < n; i++) sum += std::abs(static_cast<int>(samples[i]));
  return sum > static_cast<int64_t>(n) * 200;
}

int TimeScaleModification::TSM_ResetState() {
  block_counter_ = 0;
  input_fill_ = 0;
  return 0;
}

int TimeScaleModification::TSM_XCorrCalculation() {
  const int W = window_length_;
  const int N = base_length_;
  float best = -1000000.0f;
  int best_lag = 0;
  for (int k = W - N + 1; k <= W - 3; k += 2) {
    // Summed exactly in integers (the products fit 31 bits, the sum 41);
    // a float sum would round and stay serial.
    const float sum =
        static_cast<float>(TimeScaleDotProduct(window_.data() + (W - k), input_.data(), k));
    correlation_[k] = sum;
    if (sum > best) {
      best = sum;
      best_lag = k;
    }
  }
  return best_lag;
}

void TimeScaleModification::TSM_CrossFade(short* input, short* window, int lag) {
  const int W = window_length_;
  const int k = lag;
  if (k > 0) {
    // A lag of 1 has nothing to fade across; its step would be 65536.
    const int16_t step = k > 1 ? static_cast<int16_t>(65536 / (k - 1)) : 0;
    for (int i = 0; i < k; i++) {
      // The weights sum to k - 1, so the product reaches 2^31: kept in 64 bits.
      const int64_t mixed = static_cast<int64_t>(window[W - k + i]) * (k - 1 - i) +
                            static_cast<int64_t>(i) * input[i];
      window[W - k + i] = static_cast<short>((mixed * step) >> 16);
    }
  }
  for (int j = 0; j < required_input_ - W; j++) window[W + j] = input[k + j];
}

void TimeScaleModification::AdaptHops() {
  int64_t energy = 0;
  for (int i = 0; i < input_fill_; i++) energy += std::abs(static_cast<int>(input_[i]));
  const bool quiet = energy <= static_cast<int64_t>(input_fill_) * 200;
  const Hops hops = AdaptiveHops(base_length_ / 2, quiet);
  window_length_ = base_length_ + base_length_ / 2;
  input_hop_ = hops.in;
  output_hop_ = hops.out;
  required_input_ = window_length_ + output_hop_;
}

bool TimeScaleModification::TSM_Process(short* in, int count, short* out, int& out_count) {
  out_count = 0;
  if (in != nullptr && count > 0) {
    // A caller appending more than the room planned for still loses nothing.
    if (static_cast<size_t>(input_fill_ + count) > input_.size())
      input_.resize(static_cast<size_t>(input_fill_ + count), 0);
    TSM_PushMemory(input_.data(), in, input_fill_, count);
  }
  // Without parameters there is no hop to make.
  if (required_input_ <= 0 || input_fill_ < required_input_) return false;

  const int W = window_length_;
  const int S_in = input_hop_;
  const int S_out = output_hop_;
  const int L = required_input_;
  if (block_counter_ == 0) {
    std::memcpy(out, input_.data(), sizeof(short) * S_out);
    std::memcpy(window_.data(), input_.data() + S_out, sizeof(short) * W);
  } else {
    const int lag = TSM_XCorrCalculation();
    TSM_CrossFade(input_.data(), window_.data(), lag);
    std::memcpy(out, window_.data(), sizeof(short) * S_out);
    std::memmove(window_.data(), window_.data() + S_out, sizeof(short) * (L - S_out));
  }
  std::memmove(input_.data(), input_.data() + S_in, sizeof(short) * (input_fill_ - S_in));
  input_fill_ -= S_in;
  const bool first = block_counter_ == 0;
  block_counter_++;
  out_count = S_out;
  if (!first && adaptive_) AdaptHops();
  return input_fill_ >= required_input_;
}

}  // namespace TavixRTC
