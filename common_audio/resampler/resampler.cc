#include "common_audio/resampler/include/resampler.h"

#include <cstring>

#include "common_audio/signal_processing/include/signal_processing_library.h"

namespace TavixRTC {

union Resampler::FilterState {
  int32_t by2[8];
  TavixRtcSpl_State16khzTo48khz up_16_48;
  TavixRtcSpl_State48khzTo16khz down_48_16;
  TavixRtcSpl_State8khzTo22khz up_8_22;
  TavixRtcSpl_State16khzTo22khz up_16_22;
  TavixRtcSpl_State22khzTo16khz down_22_16;
  TavixRtcSpl_State22khzTo8khz down_22_8;
};

namespace {

enum class Stage { kUp, kDown, k16To48, k48To16, k8To22, k16To22, k22To16, k22To8 };

// The by-2 filters take 16-bit lengths: longer inputs go in even chunks,
// which the carried state makes identical to one pass.
constexpr int kBy2Chunk = 16384;

void UpBy2(const int16_t* in, int n, int16_t* out, int32_t* state) {
  for (int pos = 0; pos < n; pos += kBy2Chunk) {
    const int len = n - pos < kBy2Chunk ? n - pos : kBy2Chunk;
    TavixRtcSpl_UpsampleBy2(in + pos, static_cast<int16_t>(len), out + 2 * pos, state);
  }
}

void DownBy2(const int16_t* in, int n, int16_t* out, int32_t* state) {
  for (int pos = 0; pos + 1 < n; pos += kBy2Chunk) {
    const int len = n - pos < kBy2Chunk ? n - pos : kBy2Chunk;
    TavixRtcSpl_DownsampleBy2(in + pos, static_cast<int16_t>(len), out + pos / 2, state);
  }
}

}  // namespace

struct Resampler::StageSpec {
  int block_in;   // samples per call of the converter (1: any length)
  int block_out;
  int scratch;    // int32 scratch words
  // Converts length_in samples (a multiple of block_in).
  void (*convert)(const int16_t* in, int length_in, int16_t* out, FilterState* state,
                  int32_t* scratch);
  void (*reset)(FilterState* state);
};

const Resampler::StageSpec& Resampler::SpecOf(int stage) {
  // A 10 ms converter of the library, run over whole blocks.
#define TAVIX_CONVERTER(in, out, scratch_words, member, run, reset_fn)                      \
  {in, out, scratch_words,                                                                 \
   [](const int16_t* src, int length_in, int16_t* dst, FilterState* st, int32_t* scratch) { \
     for (int k = 0; k < length_in / (in); k++)                                            \
       run(src + k * (in), dst + k * (out), &st->member, scratch);                          \
   },                                                                                       \
   [](FilterState* st) { reset_fn(&st->member); }}
  // In the order of Stage.
  static const StageSpec kSpecs[] = {
      // kUp, kDown: the 16-bit by-2 filters, any length.
      {1, 2, 0,
       [](const int16_t* src, int n, int16_t* dst, FilterState* st, int32_t*) {
         UpBy2(src, n, dst, st->by2);
       },
       [](FilterState*) {}},
      {2, 1, 0,
       [](const int16_t* src, int n, int16_t* dst, FilterState* st, int32_t*) {
         DownBy2(src, n, dst, st->by2);
       },
       [](FilterState*) {}},
      TAVIX_CONVERTER(160, 480, kTavixRtcSpl_Scratch16khzTo48khz, up_16_48,
                      TavixRtcSpl_Resample16khzTo48khz, TavixRtcSpl_ResetResample16khzTo48khz),
      TAVIX_CONVERTER(480, 160, kTavixRtcSpl_Scratch48khzTo16khz, down_48_16,
                      TavixRtcSpl_Resample48khzTo16khz, TavixRtcSpl_ResetResample48khzTo16khz),
      TAVIX_CONVERTER(80, 220, kTavixRtcSpl_Scratch8khzTo22khz, up_8_22,
                      TavixRtcSpl_Resample8khzTo22khz, TavixRtcSpl_ResetResample8khzTo22khz),
      TAVIX_CONVERTER(160, 220, kTavixRtcSpl_Scratch16khzTo22khz, up_16_22,
                      TavixRtcSpl_Resample16khzTo22khz, TavixRtcSpl_ResetResample16khzTo22khz),
      TAVIX_CONVERTER(220, 160, kTavixRtcSpl_Scratch22khzTo16khz, down_22_16,
                      TavixRtcSpl_Resample22khzTo16khz, TavixRtcSpl_ResetResample22khzTo16khz),
      TAVIX_CONVERTER(220, 80, kTavixRtcSpl_Scratch22khzTo8khz, down_22_8,
                      TavixRtcSpl_Resample22khzTo8khz, TavixRtcSpl_ResetResample22khzTo8khz),
  };
#undef TAVIX_CONVERTER
  return kSpecs[stage];
}

namespace {

struct ModeSpec {
  int a, b;   // reduced ratio input:output
  int block;  // input samples per push must be a multiple of this
  int stage_count;
  Stage stages[3];
};

using S = Stage;
// Mode number = index.
const ModeSpec kModes[] = {
    {1, 1, 1, 0, {}},
    {1, 2, 1, 1, {S::kUp}},
    {1, 3, 160, 1, {S::k16To48}},
    {1, 4, 1, 2, {S::kUp, S::kUp}},
    {1, 6, 80, 2, {S::kUp, S::k16To48}},
    {1, 12, 40, 3, {S::kUp, S::kUp, S::k16To48}},
    {2, 3, 160, 2, {S::k16To48, S::kDown}},
    {2, 11, 80, 2, {S::kUp, S::k8To22}},
    {4, 11, 80, 1, {S::k8To22}},
    {8, 11, 160, 1, {S::k16To22}},
    {11, 16, 110, 2, {S::kUp, S::k22To16}},
    {11, 32, 110, 3, {S::kUp, S::k22To16, S::kUp}},
    {2, 1, 1, 1, {S::kDown}},
    {3, 1, 480, 1, {S::k48To16}},
    {4, 1, 1, 2, {S::kDown, S::kDown}},
    {6, 1, 480, 2, {S::k48To16, S::kDown}},
    {12, 1, 480, 3, {S::k48To16, S::kDown, S::kDown}},
    {3, 2, 240, 2, {S::kUp, S::k48To16}},
    {11, 2, 220, 2, {S::k22To8, S::kDown}},
    {11, 4, 220, 1, {S::k22To8}},
    {11, 8, 220, 1, {S::k22To16}},
};

constexpr int kModeCount = sizeof(kModes) / sizeof(kModes[0]);

int Gcd(int a, int b) {
  while (b != 0) {
    const int t = a % b;
    a = b;
    b = t;
  }
  return a;
}

bool IsStereo(ResamplerType t) { return (t & 0xF0) == 0x20; }
bool IsAsynchronous(ResamplerType t) { return (t & 0x0F) == 0x01; }

}  // namespace

Resampler::Resampler() = default;

Resampler::Resampler(int in_hz, int out_hz, ResamplerType type) {
  Reset(in_hz, out_hz, type);
}

Resampler::~Resampler() = default;

int Resampler::ResetIfNeeded(int in_hz, int out_hz, ResamplerType type) {
  if (in_hz / 1000 == in_khz_ && out_hz / 1000 == out_khz_ && type == type_) return 0;
  return Reset(in_hz, out_hz, type);
}

int Resampler::Reset(int in_hz, int out_hz, ResamplerType type) {
  for (auto& s : state_) s.reset();
  left_.reset();
  right_.reset();
  in_buffer_.clear();
  out_buffer_.clear();
  mode_ = -1;
  type_ = type;
  in_khz_ = in_hz / 1000;
  out_khz_ = out_hz / 1000;

  const bool known_type = type == kResamplerSynchronous || type == kResamplerAsynchronous ||
                          type == kResamplerSynchronousStereo ||
                          type == kResamplerAsynchronousStereo;
  if (!known_type || in_hz <= 0 || out_hz <= 0) {
    type_ = kResamplerInvalid;
    return -1;
  }
  const int g = Gcd(in_hz, out_hz);
  const int a = in_hz / g;
  const int b = out_hz / g;

  for (int i = 0; i < kModeCount; i++) {
    if (kModes[i].a == a && kModes[i].b == b) {
      mode_ = i;
      break;
    }
  }
  if (mode_ < 0) {
    type_ = kResamplerInvalid;
    return -1;
  }

  if (IsStereo(type)) {
    // Each channel converts the reduced ratio as plain mono.
    const ResamplerType channel_type = static_cast<ResamplerType>((type & 0x0F) | 0x10);
    left_.reset(new Resampler(a, b, channel_type));
    right_.reset(new Resampler(a, b, channel_type));
  }
  const ModeSpec& mode = kModes[mode_];
  for (int i = 0; i < mode.stage_count; i++) {
    state_[i].reset(new FilterState());
    std::memset(state_[i].get(), 0, sizeof(FilterState));
    SpecOf(static_cast<int>(mode.stages[i])).reset(state_[i].get());
  }
  return 0;
}

int Resampler::Push(const int16_t* in, int length_in, int16_t* out, int max_length,
                    int& length_out) {
  if (type_ == kResamplerInvalid || IsAsynchronous(type_)) return -1;
  return PushBlocks(in, length_in, out, max_length, length_out);
}

int Resampler::PushBlocks(const int16_t* in, int length_in, int16_t* out, int max_length,
                          int& length_out) {
  if (mode_ < 0 || length_in < 0) return -1;
  if (!IsStereo(type_)) return PushMono(in, length_in, out, max_length, length_out);

  const int half = length_in / 2;
  std::vector<int16_t> left(half), right(half);
  for (int i = 0; i < half; i++) {
    left[i] = in[2 * i];
    right[i] = in[2 * i + 1];
  }
  const int half_max = max_length / 2;
  std::vector<int16_t> out_left(half_max > 0 ? half_max : 0), out_right(out_left.size());
  int len_left = 0, len_right = 0;
  if (left_->PushBlocks(left.data(), half, out_left.data(), half_max, len_left) != 0 ||
      right_->PushBlocks(right.data(), half, out_right.data(), half_max, len_right) != 0 ||
      len_left != len_right) {
    return -1;
  }
  for (int i = 0; i < len_left; i++) {
    out[2 * i] = out_left[i];
    out[2 * i + 1] = out_right[i];
  }
  length_out = 2 * len_left;
  return 0;
}

int Resampler::PushMono(const int16_t* in, int length_in, int16_t* out, int max_length,
                        int& length_out) {
  const ModeSpec& mode = kModes[mode_];
  if (length_in % mode.block != 0) return -1;
  const int64_t expected = static_cast<int64_t>(length_in) * mode.b / mode.a;
  if (max_length < expected) return -1;
  if (mode.stage_count == 0) {
    if (length_in > 0) std::memmove(out, in, sizeof(int16_t) * length_in);
    length_out = length_in;
    return 0;
  }

  // Intermediate rates live in temporary buffers; the last stage writes out.
  std::vector<int16_t> buffers[2];
  std::vector<int32_t> scratch;
  const int16_t* src = in;
  int len = length_in;
  for (int i = 0; i < mode.stage_count; i++) {
    const StageSpec& spec = SpecOf(static_cast<int>(mode.stages[i]));
    const int out_len = static_cast<int>(static_cast<int64_t>(len / spec.block_in) * spec.block_out);
    int16_t* dst = out;
    if (i + 1 < mode.stage_count) {
      buffers[i % 2].resize(out_len);
      dst = buffers[i % 2].data();
    }
    scratch.resize(spec.scratch);
    spec.convert(src, len, dst, state_[i].get(), scratch.data());
    src = dst;
    len = out_len;
  }
  length_out = len;
  return 0;
}

int Resampler::Insert(int16_t* in, int length_in) {
  if (type_ == kResamplerInvalid || !IsAsynchronous(type_) || length_in < 0) return -1;
  in_buffer_.insert(in_buffer_.end(), in, in + length_in);
  const int channels = IsStereo(type_) ? 2 : 1;
  const int block = in_khz_ * 10 * channels;
  if (block <= 0) return 0;
  const int blocks = static_cast<int>(in_buffer_.size()) / block;
  if (blocks == 0) return 0;
  const int to_convert = blocks * block;
  const int64_t room = static_cast<int64_t>(to_convert) * kModes[mode_].b / kModes[mode_].a + channels;
  std::vector<int16_t> converted(static_cast<size_t>(room));
  int produced = 0;
  if (PushBlocks(in_buffer_.data(), to_convert, converted.data(), static_cast<int>(room),
                 produced) != 0) {
    return -1;
  }
  out_buffer_.insert(out_buffer_.end(), converted.begin(), converted.begin() + produced);
  in_buffer_.erase(in_buffer_.begin(), in_buffer_.begin() + to_convert);
  return 0;
}

int Resampler::Pull(int16_t* out, int desired_length, int& length_out) {
  if (type_ == kResamplerInvalid || !IsAsynchronous(type_) || desired_length < 0) return -1;
  if (static_cast<int>(out_buffer_.size()) < desired_length) return -1;
  std::copy(out_buffer_.begin(), out_buffer_.begin() + desired_length, out);
  out_buffer_.erase(out_buffer_.begin(), out_buffer_.begin() + desired_length);
  length_out = desired_length;
  return 0;
}

}  // namespace TavixRTC
