// Per-channel float (or 16-bit) containers of the block-based enhancers: one
// zeroed array of num_frames x num_channels values, addressed by channel and
// by band.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common_audio/include/audio_util.h"

namespace TavixRTC {

template <typename T>
class ChannelBuffer {
 public:
  ChannelBuffer(size_t num_frames, size_t num_channels, size_t num_bands = 1)
      : data_(new T[num_frames * num_channels]()),
        channels_(new T*[num_channels * num_bands]),
        bands_(new T*[num_channels * num_bands]),
        num_frames_(num_frames),
        num_frames_per_band_(num_bands ? num_frames / num_bands : 0),
        num_channels_(num_channels),
        num_bands_(num_bands) {
    for (size_t c = 0; c < num_channels_; ++c) {
      for (size_t b = 0; b < num_bands_; ++b) {
        T* at = &data_[c * num_frames_ + b * num_frames_per_band_];
        channels_[b * num_channels_ + c] = at;
        bands_[c * num_bands_ + b] = at;
      }
    }
  }

  // Channel pointers of one band.
  T* const* channels(size_t band = 0) const { return &channels_[band * num_channels_]; }
  // Band pointers of one channel.
  T* const* bands(size_t channel) const { return &bands_[channel * num_bands_]; }
  T* data() const { return data_.get(); }
  size_t num_frames() const { return num_frames_; }
  size_t num_frames_per_band() const { return num_frames_per_band_; }
  size_t num_channels() const { return num_channels_; }
  size_t num_bands() const { return num_bands_; }
  size_t size() const { return num_frames_ * num_channels_; }

 private:
  std::unique_ptr<T[]> data_;
  std::unique_ptr<T*[]> channels_;
  std::unique_ptr<T*[]> bands_;
  const size_t num_frames_;
  const size_t num_frames_per_band_;
  const size_t num_channels_;
  const size_t num_bands_;
};

// A 16-bit and a float view of the same samples, each refreshed from the
// other when it is asked for after the other changed.
class IFChannelBuffer {
 public:
  IFChannelBuffer(size_t num_frames, size_t num_channels, size_t num_bands = 1)
      : ivalid_(true),
        ibuf_(num_frames, num_channels, num_bands),
        fvalid_(true),
        fbuf_(num_frames, num_channels, num_bands) {}

  ChannelBuffer<int16_t>* ibuf() {
    RefreshI();
    fvalid_ = false;
    return &ibuf_;
  }
  ChannelBuffer<float>* fbuf() {
    RefreshF();
    ivalid_ = false;
    return &fbuf_;
  }
  const ChannelBuffer<int16_t>* ibuf_const() const {
    RefreshI();
    return &ibuf_;
  }
  const ChannelBuffer<float>* fbuf_const() const {
    RefreshF();
    return &fbuf_;
  }

 private:
  void RefreshF() const {
    if (fvalid_) return;
    // The float side holds the 16-bit values unscaled.
    for (size_t i = 0; i < ibuf_.size(); ++i) fbuf_.data()[i] = ibuf_.data()[i];
    fvalid_ = true;
  }
  void RefreshI() const {
    if (ivalid_) return;
    FloatS16ToS16(fbuf_.data(), fbuf_.size(), ibuf_.data());
    ivalid_ = true;
  }

  mutable bool ivalid_;
  mutable ChannelBuffer<int16_t> ibuf_;
  mutable bool fvalid_;
  mutable ChannelBuffer<float> fbuf_;
};

}  // namespace TavixRTC
