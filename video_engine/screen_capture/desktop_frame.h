// 32-bit desktop pictures (bytes blue, green, red, alpha) and the kinds that
// own, borrow or share their pixels.
#pragma once

#include <cstdint>
#include <memory>

#include "system_wrappers/interface/atomic32.h"
#include "video_engine/screen_capture/desktop_geometry.h"
#include "video_engine/screen_capture/desktop_region.h"
#include "video_engine/screen_capture/shared_memory.h"

namespace TavixRTC {

class DesktopFrame {
 public:
  static constexpr int kBytesPerPixel = 4;
  // Larger sides are refused: the byte count of a frame stays far below what
  // 32-bit arithmetic can hold anywhere it is computed.
  static constexpr int32_t kMaxSide = 16384;

  virtual ~DesktopFrame();
  DesktopFrame(const DesktopFrame&) = delete;
  DesktopFrame& operator=(const DesktopFrame&) = delete;

  const DesktopSize& size() const { return size_; }
  // Bytes from one row to the next; negative for a picture stored bottom-up.
  int32_t stride() const { return stride_; }
  uint8_t* data() const { return data_; }
  SharedMemory* shared_memory() const { return shared_memory_; }

  const DesktopRegion& updated_region() const { return updated_region_; }
  DesktopRegion* mutable_updated_region() { return &updated_region_; }

  const DesktopVector& dpi() const { return dpi_; }
  void set_dpi(const DesktopVector& dpi) { dpi_ = dpi; }

  int32_t capture_time_ms() const { return capture_time_ms_; }
  void set_capture_time_ms(int32_t ms) { capture_time_ms_ = ms; }

  // The first byte of pixel (x, y).
  uint8_t* GetFrameDataAtPos(const DesktopVector& pos) const {
    return data_ + static_cast<int64_t>(stride_) * pos.y() + kBytesPerPixel * pos.x();
  }

  // Whether width and height lie in 1..kMaxSide.
  static bool IsValidSize(const DesktopSize& size);

 protected:
  DesktopFrame(DesktopSize size, int32_t stride, uint8_t* data, SharedMemory* shared_memory);

  // Kept by the kinds that own their pixels.
  DesktopSize size_;
  int32_t stride_;
  uint8_t* data_;
  SharedMemory* shared_memory_;

 private:
  DesktopRegion updated_region_;
  DesktopVector dpi_;
  int32_t capture_time_ms_ = 0;
};

// Owns width x height x 4 bytes, rows packed. The pixels are not cleared.
class BasicDesktopFrame : public DesktopFrame {
 public:
  // A size outside 1..kMaxSide on either side gives a frame of size (0, 0)
  // with no pixels; Create refuses it outright.
  explicit BasicDesktopFrame(DesktopSize size);
  ~BasicDesktopFrame() override;

  // Null for a size outside 1..kMaxSide.
  static BasicDesktopFrame* Create(DesktopSize size);
  // Same as Create, with every byte zero.
  static BasicDesktopFrame* CreateZeroed(DesktopSize size);

  // Rows copied top to bottom as seen through |frame| (so any stride is
  // compacted), with its dpi, capture time and updated region. Null when the
  // source has no valid size.
  static BasicDesktopFrame* CopyOf(const DesktopFrame& frame);
};

// A frame over a caller's shared memory, which it owns.
class SharedMemoryDesktopFrame : public DesktopFrame {
 public:
  SharedMemoryDesktopFrame(DesktopSize size, int32_t stride, SharedMemory* shared_memory);
  ~SharedMemoryDesktopFrame() override;
};

// Views of one underlying frame that may be held and deleted on different
// threads; the last view deletes the frame.
class SharedDesktopFrame : public DesktopFrame {
 public:
  class Core {
   public:
    explicit Core(DesktopFrame* frame) : frame_(frame) {}
    virtual void AddRef() { ++ref_count_; }
    virtual void Release() {
      if (--ref_count_ == 0) delete this;
    }
    virtual ~Core() {}
    bool HasOneRef() const { return ref_count_.Value() == 1; }
    DesktopFrame* frame() const { return frame_.get(); }

   private:
    Atomic32 ref_count_{0};
    std::unique_ptr<DesktopFrame> frame_;
  };

  ~SharedDesktopFrame() override;
  static SharedDesktopFrame* Wrap(DesktopFrame* desktop_frame);
  // Another view with this one's dpi, capture time and updated region.
  SharedDesktopFrame* Share();
  bool IsShared() const { return !core_->HasOneRef(); }
  DesktopFrame* GetUnderlyingFrame() const { return core_->frame(); }

 private:
  explicit SharedDesktopFrame(Core* core);
  Core* core_;
};

}  // namespace TavixRTC
