/*
 * Runs a fixed-point second-order filter in place over the low band, with one State per output
 * channel. CreateHandle allocates the State, InitializeHandle picks its coefficients by sample
 * rate and clears its history, and ProcessCaptureAudio pairs state i with channel i and calls
 * Filter. History carries over from call to call, so blocks must arrive in order, and InitState
 * must have set ba before Filter reads it.
 */
#include "modules/audio_processing/high_pass_filter_impl.h"

#include <cstring>

#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/audio_processing_impl.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavixRTC {
namespace {

// Q12 values: 4096 stands for 1.0. The first three sum to zero (3798 - 7596 + 3798), which is what
// removes a constant offset.
const int16_t kFilterCoefficients8kHz[5] = {3798, -7596, 3798, 7807, -3733};
const int16_t kFilterCoefficients[5] = {4012, -8024, 4012, 8002, -3913};

}  // namespace

HighPassFilterImpl::HighPassFilterImpl(const AudioProcessingImpl* apm) : ProcessingComponent(apm) {}

HighPassFilterImpl::~HighPassFilterImpl() {}

void HighPassFilterImpl::InitState(State* state, int sample_rate_hz) {
  state->ba = sample_rate_hz == 8000 ? kFilterCoefficients8kHz : kFilterCoefficients;
  std::memset(state->x, 0, sizeof(state->x));
  std::memset(state->y, 0, sizeof(state->y));
}

void HighPassFilterImpl::Filter(State* state, int16_t* data, int length) {
  int16_t* y = state->y;
  int16_t* x = state->x;
  const int16_t* ba = state->ba;
  for (int i = 0; i < length; i++) {
    // y[i] = b0 x[i] + b1 x[i-1] + b2 x[i-2] - a1 y[i-1] - a2 y[i-2], the
    // output history carried as a high word and a 15-bit low word.
    int32_t t = (y[1] * ba[3] + y[3] * ba[4]) >> 15;
    t += y[0] * ba[3] + y[2] * ba[4];
    // The high word counts units of 2^13, so doubling brings the feedback to the Q12 scale of the
    // input terms.
    t *= 2;
    t += ba[0] * data[i] + ba[1] * x[0] + ba[2] * x[1];

    // The raw sample must be saved before data[i] is overwritten below, and the older entries must
    // move first.
    x[1] = x[0];
    x[0] = data[i];
    y[2] = y[0];
    y[3] = y[1];
    // The pair keeps t unrounded: 10000 is stored as 1 and 1808 << 2 = 7232.
    y[0] = static_cast<int16_t>(t >> 13);
    y[1] = static_cast<int16_t>((static_cast<uint32_t>(t) << 2) & 0x7FFC);

    // Rounding in Q12, saturated to 2^27.
    int64_t rounded = static_cast<int64_t>(t) + 2048;
    // 134217727 >> 12 is 32767, so the cast below cannot wrap.
    if (rounded > 134217727) rounded = 134217727;
    if (rounded < -134217728) rounded = -134217728;
    data[i] = static_cast<int16_t>(rounded >> 12);
  }
}

int HighPassFilterImpl::ProcessCaptureAudio(AudioBuffer* audio) {
  if (!is_component_enabled()) return AudioProcessing::kNoError;
  for (int i = 0; i < num_handles(); i++) {
    Filter(static_cast<State*>(handle(i)), audio->low_pass_split_data(i),
           audio->samples_per_split_channel());
  }
  return AudioProcessing::kNoError;
}

int HighPassFilterImpl::Enable(bool enable) {
  CriticalSectionScoped lock(apm_->crit());
  return EnableComponent(enable);
}

bool HighPassFilterImpl::is_enabled() const {
  return is_component_enabled();
}

void* HighPassFilterImpl::CreateHandle() const {
  return new State();
}

int HighPassFilterImpl::InitializeHandle(void* handle) const {
  InitState(static_cast<State*>(handle), apm_->sample_rate_hz());
  return AudioProcessing::kNoError;
}

int HighPassFilterImpl::ConfigureHandle(void* /*handle*/) const {
  return AudioProcessing::kNoError;
}

int HighPassFilterImpl::DestroyHandle(void* handle) const {
  delete static_cast<State*>(handle);
  return AudioProcessing::kNoError;
}

int HighPassFilterImpl::num_handles_required() const {
  return apm_->num_output_channels();
}

int HighPassFilterImpl::GetHandleError(void* /*handle*/) const {
  return AudioProcessing::kUnspecifiedError;
}

}  // namespace TavixRTC
