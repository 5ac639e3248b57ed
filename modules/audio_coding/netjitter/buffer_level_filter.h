// Smoothed packet-buffer level (Q8 packets) that the decisions compare with
// the delay manager's target.
#pragma once

namespace TavixRTC {

class BufferLevelFilter {
 public:
  BufferLevelFilter() { Reset(); }
  virtual ~BufferLevelFilter() {}
  BufferLevelFilter(const BufferLevelFilter&) = delete;
  BufferLevelFilter& operator=(const BufferLevelFilter&) = delete;

  virtual void Reset();
  virtual void Update(int buffer_size_packets, int time_stretched_samples, int packet_len_samples);
  // Slower smoothing for deeper targets.
  virtual void SetTargetBufferLevel(int target_buffer_level);
  virtual int filtered_current_level() const { return filtered_current_level_; }
  virtual void inc_filtered_current_level(int increment);

  int level_factor() const { return level_factor_; }

 private:
  int level_factor_;
  int filtered_current_level_;
};

}  // namespace TavixRTC
