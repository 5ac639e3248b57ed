// The raw picture of the media engine: three planes of planar 4:2:0 YUV with
// timing, rotation and the fields that texture captures carry along.
#pragma once

#include <cstdint>

namespace TavixRTC {

enum PlaneType { kYPlane = 0, kUPlane = 1, kVPlane = 2, kNumOfPlanes = 3 };

// One colour plane; its buffer is 64-byte aligned and only ever grows.
class Plane {
 public:
  Plane();
  ~Plane();
  Plane(const Plane&) = delete;
  Plane& operator=(const Plane&) = delete;

  // Fails (-1) when any argument is below 1.
  int CreateEmptyPlane(int allocated_size, int stride, int plane_size);
  int Copy(const Plane& plane);
  int Copy(int size, int stride, const uint8_t* buffer);
  void Swap(Plane& plane);

  int allocated_size() const { return allocated_size_; }
  void ResetSize() { plane_size_ = 0; }
  bool IsZeroSize() const { return plane_size_ == 0; }
  int stride() const { return stride_; }
  int plane_size() const { return plane_size_; }
  uint8_t* buffer() { return buffer_; }
  const uint8_t* buffer() const { return buffer_; }

 private:
  int MaybeResize(int new_size);

  uint8_t* buffer_ = nullptr;
  int allocated_size_ = 0;
  int plane_size_ = 0;
  int stride_ = 0;
};

class NativeHandle {
 public:
  virtual ~NativeHandle() {}
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;
  virtual void* GetHandle() = 0;
};

class I420VideoFrame {
 public:
  I420VideoFrame();
  virtual ~I420VideoFrame();
  I420VideoFrame(const I420VideoFrame&) = delete;
  I420VideoFrame& operator=(const I420VideoFrame&) = delete;

  // Plain frames are not reference counted.
  virtual int32_t AddRef() { return -1; }
  virtual int32_t Release() { return -1; }

  // Strides not a multiple of 16 are rounded up (chroma strides become half
  // the rounded luma stride). Pixels are left as they were.
  virtual int CreateEmptyFrame(int width, int height, int stride_y, int stride_u, int stride_v);
  // Copies the planes byte for byte and keeps the caller's strides; a plane
  // smaller than stride x rows is refused.
  virtual int CreateFrame(int size_y, const uint8_t* buffer_y, int size_u,
                          const uint8_t* buffer_u, int size_v, const uint8_t* buffer_v,
                          int width, int height, int stride_y, int stride_u, int stride_v);
  virtual int CopyFrame(const I420VideoFrame& videoFrame);
  virtual void SwapFrame(I420VideoFrame* videoFrame);
  // Fills the stride padding of every row with the row's last sample.
  virtual void PadFrame();
  virtual uint8_t* buffer(PlaneType type);
  virtual const uint8_t* buffer(PlaneType type) const;
  virtual int allocated_size(PlaneType type) const;
  virtual int stride(PlaneType type) const;
  virtual int set_width(int width);
  virtual int set_height(int height);
  virtual int width() const { return width_; }
  virtual int height() const { return height_; }
  virtual void set_timestamp(uint32_t timestamp) { timestamp_ = timestamp; }
  virtual uint32_t timestamp() const { return timestamp_; }
  virtual void set_render_time_ms(int64_t render_time_ms) { render_time_ms_ = render_time_ms; }
  virtual int64_t render_time_ms() const { return render_time_ms_; }
  virtual void set_rotation(int rotation) { rotation_ = rotation; }
  virtual int get_rotation() const { return rotation_; }
  virtual bool IsZeroSize() const;
  virtual void ResetSize();
  virtual void* native_handle() const { return nullptr; }

  int64_t frame_tag() const { return frame_tag_; }
  void set_frame_tag(int64_t tag) { frame_tag_ = tag; }
  int32_t texture_aux = 0;
  int32_t texture_id = 0;
  int32_t texture_kind = 11;
  int64_t texture_context = 0;
  float texture_matrix[16];

 protected:
  virtual int CheckDimensions(int width, int height, int stride_y, int stride_u, int stride_v);

 private:
  const Plane* GetPlane(PlaneType type) const;
  Plane* GetPlane(PlaneType type);
  void CopyExtras(const I420VideoFrame& other);

  int64_t frame_tag_ = 0;
  Plane y_plane_;
  Plane u_plane_;
  Plane v_plane_;
  int width_ = 0;
  int height_ = 0;
  uint32_t timestamp_ = 0;
  int64_t render_time_ms_ = 0;
  int rotation_ = 0;
};

// A frame whose pixels live in a texture: every pixel operation fails.
class TextureVideoFrame : public I420VideoFrame {
 public:
  TextureVideoFrame(NativeHandle* handle, int width, int height, uint32_t timestamp,
                    int64_t render_time_ms);
  ~TextureVideoFrame() override;

  int CreateEmptyFrame(int width, int height, int stride_y, int stride_u, int stride_v) override;
  int CreateFrame(int size_y, const uint8_t* buffer_y, int size_u, const uint8_t* buffer_u,
                  int size_v, const uint8_t* buffer_v, int width, int height, int stride_y,
                  int stride_u, int stride_v) override;
  int CopyFrame(const I420VideoFrame& videoFrame) override;
  void SwapFrame(I420VideoFrame* videoFrame) override;
  uint8_t* buffer(PlaneType type) override;
  const uint8_t* buffer(PlaneType type) const override;
  int allocated_size(PlaneType type) const override;
  int stride(PlaneType type) const override;
  bool IsZeroSize() const override;
  void ResetSize() override;
  void* native_handle() const override { return handle_; }

 protected:
  int CheckDimensions(int width, int height, int stride_y, int stride_u, int stride_v) override;

 private:
  NativeHandle* handle_;
};

}  // namespace TavixRTC
