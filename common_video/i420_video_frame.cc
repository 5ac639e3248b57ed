/*
 * Keeps planar 4:2:0 pictures in three growable aligned buffers and gives texture-backed frames
 * the same interface without pixels. The creating calls validate dimensions and sizes first, then
 * let each plane reuse or enlarge its buffer, and record the new width and height last. Copying
 * reads the source through its virtual accessors, while swapping exchanges buffer pointers and
 * fields directly. The texture variant holds one reference on its handle for as long as it lives,
 * and its overridden pixel calls log an error instead of touching pixels.
 */
#include "common_video/i420_video_frame.h"

#include <algorithm>
#include <cstring>

#include "system_wrappers/interface/aligned_malloc.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {
namespace {
constexpr size_t kBufferAlignment = 64;
}  // namespace

Plane::Plane() = default;

Plane::~Plane() { AlignedFree(buffer_); }

int Plane::CreateEmptyPlane(int allocated_size, int stride, int plane_size) {
  if (allocated_size < 1 || stride < 1 || plane_size < 1) return -1;
  stride_ = stride;
  if (MaybeResize(allocated_size) < 0) return -1;
  // Set only after MaybeResize, which uses the old value as the number of bytes to carry over; a
  // larger value set earlier would make that copy read past the old buffer.
  plane_size_ = plane_size;
  return 0;
}

// Never shrinks, so a request that fits returns at once and the pointer stays the same. Growing
// moves the buffer: pointers taken earlier become dangling, the first plane_size_ bytes are
// carried over and the bytes after them are not written here.
int Plane::MaybeResize(int new_size) {
  if (new_size < 1) return -1;
  if (new_size <= allocated_size_) return 0;
  uint8_t* fresh = static_cast<uint8_t*>(AlignedMalloc(new_size, kBufferAlignment));
  if (fresh == nullptr) return -1;
  if (buffer_ != nullptr && plane_size_ > 0) memcpy(fresh, buffer_, plane_size_);
  AlignedFree(buffer_);
  buffer_ = fresh;
  allocated_size_ = new_size;
  return 0;
}

// A source that never had a buffer has an allocated size of 0, which MaybeResize refuses, so
// copying it returns -1 and leaves this plane unchanged.
int Plane::Copy(const Plane& plane) {
  if (MaybeResize(plane.allocated_size_) < 0) return -1;
  if (plane.buffer_ != nullptr && plane.plane_size_ > 0)
    memcpy(buffer_, plane.buffer_, plane.plane_size_);
  stride_ = plane.stride_;
  plane_size_ = plane.plane_size_;
  return 0;
}

int Plane::Copy(int size, int stride, const uint8_t* buffer) {
  if (MaybeResize(size) < 0) return -1;
  memcpy(buffer_, buffer, size);
  plane_size_ = size;
  stride_ = stride;
  return 0;
}

void Plane::Swap(Plane& plane) {
  std::swap(buffer_, plane.buffer_);
  std::swap(allocated_size_, plane.allocated_size_);
  std::swap(plane_size_, plane.plane_size_);
  std::swap(stride_, plane.stride_);
}

I420VideoFrame::I420VideoFrame() {
  // Indices 0, 5, 10 and 15 are the diagonal of a 4 x 4 matrix, so the texture matrix starts as
  // the identity.
  for (int i = 0; i < 16; ++i) texture_matrix[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

I420VideoFrame::~I420VideoFrame() = default;

int I420VideoFrame::CreateEmptyFrame(int width, int height, int stride_y, int stride_u,
                                     int stride_v) {
  // A luma stride of 100 becomes 112 and both chroma strides 56, whatever the caller passed for
  // them. A luma stride of 176 is kept, and so are its chroma strides.
  if (stride_y % 16 != 0) {
    stride_y = (stride_y + 15) & ~15;
    stride_u = stride_y / 2;
    stride_v = stride_y / 2;
  }
  if (CheckDimensions(width, height, stride_y, stride_u, stride_v) < 0) return -1;
  const int half_height = (height + 1) / 2;
  // The products are formed in 64 bits because Plane stores its sizes as int; a plane above
  // INT32_MAX is refused before any buffer is touched.
  const int64_t size_y = static_cast<int64_t>(stride_y) * height;
  const int64_t size_u = static_cast<int64_t>(stride_u) * half_height;
  const int64_t size_v = static_cast<int64_t>(stride_v) * half_height;
  if (size_y > INT32_MAX || size_u > INT32_MAX || size_v > INT32_MAX) return -1;
  if (y_plane_.CreateEmptyPlane(size_y, stride_y, size_y) < 0 ||
      u_plane_.CreateEmptyPlane(size_u, stride_u, size_u) < 0 ||
      v_plane_.CreateEmptyPlane(size_v, stride_v, size_v) < 0)
    return -1;
  width_ = width;
  height_ = height;
  // Timing and tag start afresh, but rotation and the texture fields keep their earlier values.
  timestamp_ = 0;
  render_time_ms_ = 0;
  frame_tag_ = 0;
  return 0;
}

int I420VideoFrame::CreateFrame(int size_y, const uint8_t* buffer_y, int size_u,
                                const uint8_t* buffer_u, int size_v, const uint8_t* buffer_v,
                                int width, int height, int stride_y, int stride_u,
                                int stride_v) {
  if (size_y < 1 || size_u < 1 || size_v < 1) return -1;
  if (buffer_y == nullptr || buffer_u == nullptr || buffer_v == nullptr) return -1;
  if (CheckDimensions(width, height, stride_y, stride_u, stride_v) < 0) return -1;
  // A plane shorter than its rows would be read past its end later on.
  const int64_t half_height = (height + 1) / 2;
  if (size_y < static_cast<int64_t>(stride_y) * height ||
      size_u < static_cast<int64_t>(stride_u) * half_height ||
      size_v < static_cast<int64_t>(stride_v) * half_height)
    return -1;
  if (y_plane_.Copy(size_y, stride_y, buffer_y) < 0 ||
      u_plane_.Copy(size_u, stride_u, buffer_u) < 0 ||
      v_plane_.Copy(size_v, stride_v, buffer_v) < 0)
    return -1;
  // Unlike CreateEmptyFrame, this leaves timestamp, render time and tag as they were.
  width_ = width;
  height_ = height;
  return 0;
}

void I420VideoFrame::CopyExtras(const I420VideoFrame& other) {
  timestamp_ = other.timestamp_;
  render_time_ms_ = other.render_time_ms_;
  frame_tag_ = other.frame_tag_;
  rotation_ = other.rotation_;
  texture_aux = other.texture_aux;
  texture_id = other.texture_id;
  texture_kind = other.texture_kind;
  texture_context = other.texture_context;
  memcpy(texture_matrix, other.texture_matrix, sizeof(texture_matrix));
}

// The sizes passed are the source's allocations, not its plane sizes, so a buffer once grown for a
// larger picture is copied whole. A texture source answers -1 and null through its overrides and
// is refused by CreateFrame. The extras follow only after success.
int I420VideoFrame::CopyFrame(const I420VideoFrame& other) {
  int ret = CreateFrame(other.allocated_size(kYPlane), other.buffer(kYPlane),
                        other.allocated_size(kUPlane), other.buffer(kUPlane),
                        other.allocated_size(kVPlane), other.buffer(kVPlane), other.width(),
                        other.height(), other.stride(kYPlane), other.stride(kUPlane),
                        other.stride(kVPlane));
  if (ret < 0) return ret;
  CopyExtras(other);
  return 0;
}

// No pixels are copied: a buffer pointer obtained before the call belongs to the other frame
// afterwards.
void I420VideoFrame::SwapFrame(I420VideoFrame* other) {
  y_plane_.Swap(other->y_plane_);
  u_plane_.Swap(other->u_plane_);
  v_plane_.Swap(other->v_plane_);
  std::swap(width_, other->width_);
  std::swap(height_, other->height_);
  std::swap(timestamp_, other->timestamp_);
  std::swap(render_time_ms_, other->render_time_ms_);
  std::swap(frame_tag_, other->frame_tag_);
  std::swap(rotation_, other->rotation_);
  std::swap(texture_aux, other->texture_aux);
  std::swap(texture_id, other->texture_id);
  std::swap(texture_kind, other->texture_kind);
  std::swap(texture_context, other->texture_context);
  for (int i = 0; i < 16; ++i) std::swap(texture_matrix[i], other->texture_matrix[i]);
}

namespace {
// Repeats each row's sample at |width| - 1 up to the stride.
void PadPlane(Plane* plane, int width, int rows) {
  const int stride = plane->stride();
  // A width below 1 would make row[width - 1] read before the row. A texture frame also ends here,
  // since it inherits PadFrame but its planes have stride 0 and no buffer.
  if (width < 1 || width >= stride || plane->buffer() == nullptr) return;
  // set_height can change the row count without reallocating, so the rows are measured against the
  // allocation before any write.
  if (static_cast<int64_t>(stride) * rows > plane->allocated_size()) return;
  for (int r = 0; r < rows; ++r) {
    uint8_t* row = plane->buffer() + static_cast<int64_t>(r) * stride;
    // With width 5 and stride 48, bytes 5 to 47 take the value of sample 4.
    memset(row + width, row[width - 1], stride - width);
  }
}
}  // namespace

void I420VideoFrame::PadFrame() {
  if (width_ == y_plane_.stride()) return;
  PadPlane(&y_plane_, width_, height_);
  // Chroma rows hold (width + 1) / 2 samples, over (height + 1) / 2 rows.
  const int chroma_width = (width_ + 1) / 2;
  const int chroma_rows = (height_ + 1) / 2;
  PadPlane(&u_plane_, chroma_width, chroma_rows);
  PadPlane(&v_plane_, chroma_width, chroma_rows);
}

const Plane* I420VideoFrame::GetPlane(PlaneType type) const {
  switch (type) {
    case kYPlane: return &y_plane_;
    case kUPlane: return &u_plane_;
    case kVPlane: return &v_plane_;
    default: return nullptr;
  }
}

Plane* I420VideoFrame::GetPlane(PlaneType type) {
  // Casting const away is allowed here because the object was reached through a non-const pointer;
  // both overloads thus share one switch.
  return const_cast<Plane*>(static_cast<const I420VideoFrame*>(this)->GetPlane(type));
}

uint8_t* I420VideoFrame::buffer(PlaneType type) {
  Plane* p = GetPlane(type);
  return p ? p->buffer() : nullptr;
}

const uint8_t* I420VideoFrame::buffer(PlaneType type) const {
  const Plane* p = GetPlane(type);
  return p ? p->buffer() : nullptr;
}

int I420VideoFrame::allocated_size(PlaneType type) const {
  const Plane* p = GetPlane(type);
  return p ? p->allocated_size() : -1;
}

int I420VideoFrame::stride(PlaneType type) const {
  const Plane* p = GetPlane(type);
  return p ? p->stride() : -1;
}

// Relabels the picture within the current strides and reallocates nothing. On a plain frame
// without planes the strides are 0, so every width is refused.
int I420VideoFrame::set_width(int width) {
  if (CheckDimensions(width, height_, y_plane_.stride(), u_plane_.stride(), v_plane_.stride()) < 0)
    return -1;
  width_ = width;
  return 0;
}

int I420VideoFrame::set_height(int height) {
  if (CheckDimensions(width_, height, y_plane_.stride(), u_plane_.stride(), v_plane_.stride()) < 0)
    return -1;
  height_ = height;
  return 0;
}

bool I420VideoFrame::IsZeroSize() const {
  return y_plane_.IsZeroSize() && u_plane_.IsZeroSize() && v_plane_.IsZeroSize();
}

// Only the plane sizes drop to 0; buffers and strides stay, so a later creation that fits reuses
// the memory.
void I420VideoFrame::ResetSize() {
  y_plane_.ResetSize();
  u_plane_.ResetSize();
  v_plane_.ResetSize();
}

int I420VideoFrame::CheckDimensions(int width, int height, int stride_y, int stride_u,
                                    int stride_v) {
  // Rounding up keeps the last chroma sample of an odd width: width 61 needs chroma strides of at
  // least 31.
  const int half_width = (width + 1) / 2;
  if (width < 1 || height < 1 || stride_y < width || stride_u < half_width ||
      stride_v < half_width)
    return -1;
  return 0;
}

// --- Texture frames ---

namespace {
// Only logs; execution goes on, so each caller still has to return a value of its own.
void NotReached() { Trace::Add(kTraceError, kTraceVideoRenderer, -1, "Not reached"); }
}  // namespace

TextureVideoFrame::TextureVideoFrame(NativeHandle* handle, int width, int height,
                                     uint32_t timestamp, int64_t render_time_ms)
    : handle_(handle) {
  if (handle_ != nullptr) handle_->AddRef();
  // Both setters call CheckDimensions, which inside this constructor body already resolves to this
  // class's override. The base check would compare against strides of 0, refuse, and leave width
  // and height at 0.
  set_width(width);
  set_height(height);
  set_timestamp(timestamp);
  set_render_time_ms(render_time_ms);
}

TextureVideoFrame::~TextureVideoFrame() {
  // Gives back the reference taken in the constructor; a null handle never had one.
  if (handle_ != nullptr) handle_->Release();
}

int TextureVideoFrame::CreateEmptyFrame(int, int, int, int, int) {
  NotReached();
  return -1;
}

int TextureVideoFrame::CreateFrame(int, const uint8_t*, int, const uint8_t*, int,
                                   const uint8_t*, int, int, int, int, int) {
  NotReached();
  return -1;
}

int TextureVideoFrame::CopyFrame(const I420VideoFrame&) {
  NotReached();
  return -1;
}

void TextureVideoFrame::SwapFrame(I420VideoFrame*) { NotReached(); }

uint8_t* TextureVideoFrame::buffer(PlaneType) {
  NotReached();
  return nullptr;
}

const uint8_t* TextureVideoFrame::buffer(PlaneType) const {
  NotReached();
  return nullptr;
}

int TextureVideoFrame::allocated_size(PlaneType) const {
  NotReached();
  return -1;
}

int TextureVideoFrame::stride(PlaneType) const {
  NotReached();
  return -1;
}

bool TextureVideoFrame::IsZeroSize() const {
  NotReached();
  return true;
}

void TextureVideoFrame::ResetSize() { NotReached(); }

// Accepts any size because no planes exist to compare it with.
int TextureVideoFrame::CheckDimensions(int, int, int, int, int) { return 0; }

}  // namespace TavixRTC
