// The per-frame record the VP8 encoder wrapper keeps beside its libvpx
// context: what goes in before a frame (acknowledgements, rate, mode
// switches) and what comes back (numbers, references, size, quantiser, drop
// state, the frame-rate and resolution recommendation and its histories).
#pragma once

#include <cstdint>

namespace kolvane {
namespace vp8 {

constexpr int kMaxAcks = 16;

struct Vp8Record {
  // In.
  int32_t max_unacked_run = 0;
  int32_t ack_count = 0;
  int32_t acked_numbers[kMaxAcks] = {0};
  int32_t target_kbps = 0;
  double framerate = 15.0;  // also out: the adaptation rewrites it
  int64_t caller_time = 0;
  // In when mirror, else out.
  int32_t frame_number = -1;
  int32_t last_ref_number = 0;
  int32_t sync_ref_number = 0;
  int32_t mirror = 0;
  int32_t no_last_update = 0;
  // Out.
  int32_t dropped = 0;
  int32_t frame_bits = 0;
  int32_t qindex = 0;
  int32_t frame_type = 0;  // 0 key, 1 inter
  int32_t ref_kind = -1;   // 0 key, 2 acknowledged, 3 unacknowledged, 4 not kept
  int32_t resize_request = 0;
  int32_t skip_low = 0;  // the low stream leaves this frame out
  int32_t frame_count = 0;
  int32_t qindex_history[4] = {0};
  int32_t drop_history[4] = {0};
  int32_t last_buffer_level = 0;
};

// Rate-control settings of the acknowledged mode by picture size.
struct Vp8SizeSettings {
  int max_buffer_bits;
  int optimal_buffer_bits;
  int worst_qindex;
};
Vp8SizeSettings SettingsForPixels(int64_t pixels);

// Target bandwidth in bit/s for a target in kbit/s; never below 50 kbit/s.
int TargetBandwidth(int target_kbps);

// Wall-clock milliseconds in 32 bits, for frame pacing.
uint32_t vp8_time();

}  // namespace vp8
}  // namespace kolvane
