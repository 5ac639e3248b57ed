// Cost of 10 ms of output of expand, accelerate and merge at 16 and 48 kHz, and
// (counter x_libopus) its ratio to libopus concealing 10 ms at the same rate,
// timed beside it in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "modules/audio_coding/netjitter/netjitter_context.h"
#include "speech_codecs/opus/opus_interface.h"

namespace {

using TavixRTC::AudioDecoder;
using TavixRTC::AudioMultiVector;
using TavixRTC::NetJitterContext;

// Two sines at 180 and 540 Hz. Their amplitudes sum to 11000, well inside the 16-bit range.
std::vector<int16_t> Voiced(size_t n, int fs) {
  std::vector<int16_t> x(n);
  for (size_t i = 0; i < n; ++i)
    x[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 180.0 * i / fs) +
                                3000 * std::sin(2 * M_PI * 540.0 * i / fs + 1));
  return x;
}

// Holds a libopus decoder that has decoded one real 10 ms frame. Without that frame it would have
// no signal to continue and concealment would have little to do.
class OpusConcealment {
 public:
  explicit OpusConcealment(int fs) : out_(kTavixRtcOpusMaxFrameSamples) {
    TavixRtcOpus_EncoderCreate(&enc_, fs, 1, 0);
    TavixRtcOpus_DecoderCreate(&dec_, fs, 1);
    const std::vector<int16_t> x = Voiced(static_cast<size_t>(fs / 100), fs);
    uint8_t bytes[1500];
    const int len = TavixRtcOpus_Encode(enc_, x.data(), static_cast<int16_t>(x.size()),
                                        sizeof(bytes), bytes);
    int16_t type;
    TavixRtcOpus_Decode(dec_, bytes, static_cast<int16_t>(len), out_.data(), &type);
  }
  ~OpusConcealment() {
    TavixRtcOpus_EncoderFree(enc_);
    TavixRtcOpus_DecoderFree(dec_);
  }
  // Seconds libopus takes to conceal one 10 ms frame.
  double Seconds() {
    const auto start = std::chrono::steady_clock::now();
    int16_t type;
    // A null payload of length 0 tells the decoder that the frame was lost. No packet is decoded
    // between calls, so successive calls extend the same loss.
    TavixRtcOpus_Decode(dec_, nullptr, 0, out_.data(), &type);
    benchmark::DoNotOptimize(out_.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

 private:
  OpusEncInst* enc_ = nullptr;
  OpusDecInst* dec_ = nullptr;
  std::vector<int16_t> out_;
};

// Times op and one libopus concealment in turn, so a change in machine load affects both. op's
// time is divided by the blocks it produces: 90 us for three blocks is recorded as 30 us. Only
// op's share is reported as iteration time; libopus enters through the ratio alone.
template <typename Op>
void RunBeside(benchmark::State& state, int fs, double blocks_per_call, Op op) {
  OpusConcealment opus(fs);
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    op();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
        blocks_per_call;
    state.SetIterationTime(seconds);
    ours += seconds;
    theirs += opus.Seconds();
  }
  state.counters["x_libopus"] = theirs > 0 ? ours / theirs : 0;
}

// Gives the context a voiced past to work from, as many samples as the sync buffer's own size. It
// has to run before the operations are timed.
void Fill(NetJitterContext* context, int fs) {
  AudioMultiVector history(1);
  const std::vector<int16_t> x = Voiced(context->sync_buffer()->Size(), fs);
  history.PushBackInterleaved(x.data(), x.size());
  context->sync_buffer()->PushBack(history);
}

void BM_Expand(benchmark::State& state) {
  const int fs = static_cast<int>(state.range(0));
  NetJitterContext context(fs, nullptr, 2, nullptr);
  Fill(&context, fs);
  std::vector<int16_t> out(context.output_size_samples());
  RunBeside(state, fs, 1, [&] {
    // Resetting first makes each iteration start a new expansion instead of continuing the last
    // one. The samples are then played out, and all three steps are timed.
    context.expand()->Reset();
    context.DoExpand(false);
    context.PlayOut(out.data());
  });
}

void BM_Accelerate(benchmark::State& state) {
  const int fs = static_cast<int>(state.range(0));
  NetJitterContext context(fs, nullptr, 2, nullptr);
  Fill(&context, fs);
  // 30 ms is 480 samples at 16 kHz and 1440 at 48 kHz, so both fit in the 5760 samples of decoded.
  const std::vector<int16_t> block = Voiced(static_cast<size_t>(fs / 100 * 3), fs);
  std::vector<int16_t> decoded(5760);
  // One call works on 30 ms, three blocks of output.
  RunBeside(state, fs, 3, [&] {
    // DoAccelerate takes a writable buffer, so the input is restored before each call. Clearing
    // the algorithm buffer afterwards keeps output from piling up between iterations.
    std::copy(block.begin(), block.end(), decoded.begin());
    context.DoAccelerate(decoded.data(), block.size(), AudioDecoder::kSpeech, false);
    context.algorithm_buffer()->Clear();
  });
}

void BM_Merge(benchmark::State& state) {
  const int fs = static_cast<int>(state.range(0));
  NetJitterContext context(fs, nullptr, 2, nullptr);
  Fill(&context, fs);
  const std::vector<int16_t> block = Voiced(static_cast<size_t>(fs / 100), fs);
  std::vector<int16_t> decoded(block);
  RunBeside(state, fs, 1, [&] {
    // A merge joins new audio to a preceding expansion, so one is produced first and its output
    // discarded. This preparation runs inside the timed operation, so the merge figure includes an
    // expansion.
    context.expand()->Reset();
    context.expand()->Process(context.algorithm_buffer());
    context.algorithm_buffer()->Clear();
    decoded = block;
    context.DoMerge(decoded.data(), decoded.size(), AudioDecoder::kSpeech, false);
    context.algorithm_buffer()->Clear();
  });
}

}  // namespace

// RunBeside sets the iteration time itself, so these three registrations need UseManualTime;
// otherwise the libopus calls would be counted too.
BENCHMARK(BM_Expand)->Arg(16000)->Arg(48000)->UseManualTime();
BENCHMARK(BM_Accelerate)->Arg(16000)->Arg(48000)->UseManualTime();
BENCHMARK(BM_Merge)->Arg(16000)->Arg(48000)->UseManualTime();
