// A fixed-size window of the latest values with their running sum; values
// are addressed by age (0 the newest).
#pragma once

#include <memory>

namespace TavixRTC {

class VadCircularBuffer {
 public:
  // Null for a size below 1.
  static VadCircularBuffer* Create(int buffer_size);
  ~VadCircularBuffer();

  bool is_full() const { return is_full_; }
  void Reset();
  void Insert(double value);
  double Oldest() const;
  double Mean();
  int BufferLevel();
  // -1 for an age that holds no value.
  int Get(int index, double* value) const;
  int Set(int index, double value);
  // Zeroes a burst of at most |width| values above |threshold| between two
  // values below it, so that it does not reach the mean; -1 on an index error.
  int RemoveTransient(int width, double threshold);

 private:
  explicit VadCircularBuffer(int buffer_size);
  int ConvertToLinearIndex(int* index) const;

  std::unique_ptr<double[]> buffer_;
  bool is_full_;
  int index_;
  int buffer_size_;
  double sum_;
};

}  // namespace TavixRTC
