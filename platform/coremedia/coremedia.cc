/*
 * Provides media times, byte buffers, H.264 format descriptions and sample buffers with
 * CoreMedia's call signatures, on top of the KvCFObject reference counting. A block buffer holds
 * its own copies of the bytes as a list of pieces, and the calls that read or write a range walk
 * that list. A format description is made from parameter sets, and the picture size is read from
 * the first of them. A sample buffer ties retained data or an image to a description and one set
 * of times. Getters hand out pointers that stay owned by the object they came from.
 */
#include "platform/coremedia/coremedia.h"

#include <algorithm>
#include <cstring>
#include <vector>

const CMTime kCMTimeInvalid = {0, 0, 0, 0};
// The timescale is 0 here, so code has to look at the flags before it divides or compares values.
const CMTime kCMTimePositiveInfinity = {0, 0,
                                        kCMTimeFlags_Valid | kCMTimeFlags_PositiveInfinity, 0};
const CFStringRef kCMSampleAttachmentKey_NotSync = KvCFConstantString("NotSync");

// A timescale that is not positive gives the invalid time, so finite times made here can be
// divided and cross-multiplied.
CMTime CMTimeMake(int64_t value, int32_t timescale) {
  if (timescale <= 0) return kCMTimeInvalid;
  return CMTime{value, timescale, kCMTimeFlags_Valid, 0};
}

// Infinities become plus or minus 1e300. An invalid time gives 0.0, the same as a real zero, so a
// caller who must tell them apart checks validity first.
double CMTimeGetSeconds(CMTime t) {
  if (!CMTIME_IS_VALID(t)) return 0.0;
  if (t.flags & kCMTimeFlags_PositiveInfinity) return 1e300;
  if (t.flags & kCMTimeFlags_NegativeInfinity) return -1e300;
  return t.timescale > 0 ? static_cast<double>(t.value) / t.timescale : 0.0;
}

// Orders times by kind first: invalid, negative infinity, finite, positive infinity. Two times of
// the same kind that are not finite count as equal, and epochs are not looked at.
int32_t CMTimeCompare(CMTime a, CMTime b) {
  auto rank = [](const CMTime& t) {
    if (!CMTIME_IS_VALID(t)) return 0;
    if (t.flags & kCMTimeFlags_NegativeInfinity) return 1;
    if (t.flags & kCMTimeFlags_PositiveInfinity) return 3;
    return 2;
  };
  int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  if (ra != 2) return 0;
  // Cross-multiplied in 128 bits so large values do not overflow.
  __int128 l = static_cast<__int128>(a.value) * b.timescale;
  __int128 r = static_cast<__int128>(b.value) * a.timescale;
  // Example: 1/2 against 2/4 compares 1 * 4 with 2 * 2 and gives 0. The method relies on both
  // timescales being positive, since a negative one would turn the order round.
  return l < r ? -1 : (l > r ? 1 : 0);
}

// A run of bytes made of separately stored pieces. The functions that add pieces leave out empty
// ones, so an empty list and a length of 0 mean the same.
struct KvCMBlockBuffer : KvCFObject {
  KvCMBlockBuffer() : KvCFObject(kKvCMBlockBufferTypeID) {}
  std::vector<std::vector<uint8_t>> pieces;
  size_t Length() const {
    size_t n = 0;
    for (const auto& p : pieces) n += p.size();
    return n;
  }
  // The piece holding |offset| and the offset inside it; false past the end.
  bool Locate(size_t offset, size_t* piece, size_t* inside) const {
    // With pieces of 3 and 5 bytes, offset 4 is byte 1 of the second piece. Offset 3 also belongs
    // to the second piece, and offset 8, the end, is not found.
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (offset < pieces[i].size()) {
        *piece = i;
        *inside = offset;
        return true;
      }
      offset -= pieces[i].size();
    }
    return false;
  }
};

namespace {

// Copies the wanted part of the caller's block, or makes zeros when there is no block. The range
// must fit into |block_length| in both cases.
OSStatus MakePiece(void* memory, size_t block_length, size_t offset, size_t data_length,
                   std::vector<uint8_t>* piece) {
  if (memory == nullptr) {
    if (offset > block_length || data_length > block_length - offset)
      return kCMBlockBufferBadLengthParameterErr;
    piece->assign(data_length, 0);
    return kCMBlockBufferNoErr;
  }
  // Compared by subtraction because offset + data_length could wrap round and pass the check.
  if (offset > block_length || data_length > block_length - offset)
    return kCMBlockBufferBadLengthParameterErr;
  const uint8_t* from = static_cast<const uint8_t*>(memory) + offset;
  piece->assign(from, from + data_length);
  return kCMBlockBufferNoErr;
}

}  // namespace

// The bytes are copied, so the buffer does not refer to |memory| afterwards. The allocators, the
// block source and the flags are not used.
OSStatus CMBlockBufferCreateWithMemoryBlock(CFAllocatorRef, void* memory, size_t block_length,
                                            CFAllocatorRef, const void*, size_t offset,
                                            size_t data_length, CMBlockBufferFlags,
                                            CMBlockBufferRef* out) {
  if (out == nullptr) return kCMBlockBufferBadPointerParameterErr;
  *out = nullptr;
  std::vector<uint8_t> piece;
  OSStatus s = MakePiece(memory, block_length, offset, data_length, &piece);
  if (s != kCMBlockBufferNoErr) return s;
  auto* b = new KvCMBlockBuffer;
  // A length of 0 is accepted and gives an empty buffer without a piece.
  if (!piece.empty()) b->pieces.push_back(std::move(piece));
  *out = b;
  return kCMBlockBufferNoErr;
}

OSStatus CMBlockBufferCreateEmpty(CFAllocatorRef, uint32_t, CMBlockBufferFlags,
                                  CMBlockBufferRef* out) {
  if (out == nullptr) return kCMBlockBufferBadPointerParameterErr;
  *out = new KvCMBlockBuffer;
  return kCMBlockBufferNoErr;
}

// Adds a copy of the bytes as a new piece at the end. Existing pieces keep their storage when the
// list grows, so pointers from CMBlockBufferGetDataPointer stay good.
OSStatus CMBlockBufferAppendMemoryBlock(CMBlockBufferRef buffer, void* memory, size_t block_length,
                                        CFAllocatorRef, const void*, size_t offset,
                                        size_t data_length, CMBlockBufferFlags) {
  if (buffer == nullptr) return kCMBlockBufferBadPointerParameterErr;
  std::vector<uint8_t> piece;
  OSStatus s = MakePiece(memory, block_length, offset, data_length, &piece);
  if (s != kCMBlockBufferNoErr) return s;
  if (!piece.empty()) buffer->pieces.push_back(std::move(piece));
  return kCMBlockBufferNoErr;
}

size_t CMBlockBufferGetDataLength(CMBlockBufferRef buffer) {
  return buffer == nullptr ? 0 : buffer->Length();
}

// True when the range lies within one piece. Pieces are not treated as joined even if their
// storage happened to be adjacent.
Boolean CMBlockBufferIsRangeContiguous(CMBlockBufferRef buffer, size_t offset, size_t length) {
  if (buffer == nullptr) return false;
  size_t total = buffer->Length();
  // A length of 0 stands for everything from |offset| to the end.
  if (length == 0) {
    if (offset > total) return false;
    length = total - offset;
  }
  if (offset > total || length > total - offset) return false;
  // At the very end nothing is left to check, and Locate would find no piece for that offset.
  if (length == 0) return true;
  size_t piece, inside;
  if (!buffer->Locate(offset, &piece, &inside)) return false;
  // With pieces of 3 and 5 bytes, two bytes from offset 1 are contiguous (3 - 1 = 2), and three
  // are not.
  return buffer->pieces[piece].size() - inside >= length;
}

// The range is checked as a whole before the first byte is written, so a bad range leaves the
// destination as it was. A length of 0 copies nothing here, and a null destination is then
// accepted.
OSStatus CMBlockBufferCopyDataBytes(CMBlockBufferRef buffer, size_t offset, size_t length,
                                    void* destination) {
  if (buffer == nullptr || (destination == nullptr && length > 0))
    return kCMBlockBufferBadPointerParameterErr;
  size_t total = buffer->Length();
  if (offset > total || length > total - offset) return kCMBlockBufferBadLengthParameterErr;
  auto* to = static_cast<uint8_t*>(destination);
  size_t piece, inside;
  while (length > 0 && buffer->Locate(offset, &piece, &inside)) {
    // Takes what the current piece can give and goes on in the next. With pieces of 3 and 5 bytes,
    // four bytes from offset 2 are copied as 1 and then 3.
    size_t n = std::min(length, buffer->pieces[piece].size() - inside);
    std::memcpy(to, buffer->pieces[piece].data() + inside, n);
    to += n;
    offset += n;
    length -= n;
  }
  return kCMBlockBufferNoErr;
}

// Makes a new buffer with the range in a single piece. It copies even when the source range is
// contiguous already, so later changes to one buffer do not show in the other.
OSStatus CMBlockBufferCreateContiguous(CFAllocatorRef, CMBlockBufferRef source, CFAllocatorRef,
                                       const void*, size_t offset, size_t length,
                                       CMBlockBufferFlags, CMBlockBufferRef* out) {
  if (out == nullptr || source == nullptr) return kCMBlockBufferBadPointerParameterErr;
  *out = nullptr;
  size_t total = source->Length();
  if (offset > total) return kCMBlockBufferBadOffsetParameterErr;
  // As in the contiguity check, 0 means up to the end, unlike in CMBlockBufferCopyDataBytes.
  if (length == 0) length = total - offset;
  if (length > total - offset) return kCMBlockBufferBadLengthParameterErr;
  std::vector<uint8_t> bytes(length);
  OSStatus s = CMBlockBufferCopyDataBytes(source, offset, length, bytes.data());
  if (s != kCMBlockBufferNoErr) return s;
  auto* b = new KvCMBlockBuffer;
  if (!bytes.empty()) b->pieces.push_back(std::move(bytes));
  *out = b;
  return kCMBlockBufferNoErr;
}

// Gives direct access to the stored bytes from |offset| to the end of their piece. Callers must go
// by |length_at_offset|, not the total: with pieces of 3 and 5 bytes, offset 1 gives 2 and a total
// of 8. The pointer lives as long as the buffer does.
OSStatus CMBlockBufferGetDataPointer(CMBlockBufferRef buffer, size_t offset,
                                     size_t* length_at_offset, size_t* total_length,
                                     char** data) {
  if (buffer == nullptr) return kCMBlockBufferBadPointerParameterErr;
  size_t piece, inside;
  // The offset just past the last byte fails too. An empty buffer gets an error of its own, and
  // the two lengths are not written on failure.
  if (!buffer->Locate(offset, &piece, &inside)) {
    if (data) *data = nullptr;
    return buffer->pieces.empty() ? OSStatus(kCMBlockBufferEmptyBBufErr)
                                  : OSStatus(kCMBlockBufferBadOffsetParameterErr);
  }
  if (length_at_offset) *length_at_offset = buffer->pieces[piece].size() - inside;
  if (total_length) *total_length = buffer->Length();
  if (data) *data = reinterpret_cast<char*>(buffer->pieces[piece].data() + inside);
  return kCMBlockBufferNoErr;
}

// The mirror of CMBlockBufferCopyDataBytes: overwrites bytes in place, across pieces if needed.
// The range must already exist, since the buffer does not grow.
OSStatus CMBlockBufferReplaceDataBytes(const void* source, CMBlockBufferRef buffer, size_t offset,
                                       size_t length) {
  if (buffer == nullptr || (source == nullptr && length > 0))
    return kCMBlockBufferBadPointerParameterErr;
  size_t total = buffer->Length();
  if (offset > total || length > total - offset) return kCMBlockBufferBadLengthParameterErr;
  const auto* from = static_cast<const uint8_t*>(source);
  size_t piece, inside;
  while (length > 0 && buffer->Locate(offset, &piece, &inside)) {
    size_t n = std::min(length, buffer->pieces[piece].size() - inside);
    std::memcpy(buffer->pieces[piece].data() + inside, from, n);
    from += n;
    offset += n;
    length -= n;
  }
  return kCMBlockBufferNoErr;
}

// --- Format descriptions ---

struct KvCMFormatDescription : KvCFObject {
  KvCMFormatDescription() : KvCFObject(kKvCMFormatDescriptionTypeID) {}
  bool EqualTo(const KvCFObject& other) const override {
    if (other.type != type) return false;
    const auto& o = static_cast<const KvCMFormatDescription&>(other);
    // The dimensions are left out because they are computed from the first set, so equal sets have
    // equal dimensions.
    return o.sets == sets && o.nal_length_size == nal_length_size;
  }
  std::vector<std::vector<uint8_t>> sets;
  // How many bytes hold the length in front of a NAL unit: 1, 2 or 4, checked at creation.
  int nal_length_size = 4;
  CMVideoDimensions dimensions = {0, 0};
};

namespace {

// Reads the RBSP of a NAL unit (emulation-prevention bytes removed) bit by
// bit; reads past the end give zeros and set |overrun|.
class SpsReader {
 public:
  SpsReader(const uint8_t* nal, size_t size) {
    int zeros = 0;
    // Starts at 1 because byte 0 is the NAL header. In the payload a 3 after two zeros is dropped:
    // 00 00 03 01 becomes 00 00 01.
    for (size_t i = 1; i < size; ++i) {
      if (zeros >= 2 && nal[i] == 3) {
        zeros = 0;
        continue;
      }
      zeros = nal[i] == 0 ? zeros + 1 : 0;
      rbsp_.push_back(nal[i]);
    }
  }
  // Reads |n| bits, the highest first. More than 32 would push the first ones out of the result.
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | Bit();
    return v;
  }
  // Unsigned Exp-Golomb: count the zeros before the first 1, then read that many more bits. 00101
  // has two zeros and the rest 01, so it gives 3 + 1 = 4.
  uint32_t Ue() {
    int zeros = 0;
    while (Bit() == 0) {
      // More than 31 zeros would make the shift below invalid. Past the end the reader gives
      // zeros, so the loop also needs this way out.
      if (++zeros > 31 || overrun) {
        overrun = true;
        return 0;
      }
    }
    return zeros == 0 ? 0 : ((1u << zeros) - 1 + Bits(zeros));
  }
  // Signed values alternate round zero: 1, 2, 3, 4 stand for 1, -1, 2, -2.
  int32_t Se() {
    uint32_t k = Ue();
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }
  // Stays set once it is set, so a parser can read many fields and check once at the end.
  // SkipScalingList also sets it for values that are not valid.
  bool overrun = false;

 private:
  uint32_t Bit() {
    if (position_ >= rbsp_.size() * 8) {
      overrun = true;
      return 0;
    }
    uint32_t b = (rbsp_[position_ / 8] >> (7 - position_ % 8)) & 1;
    ++position_;
    return b;
  }
  std::vector<uint8_t> rbsp_;
  size_t position_ = 0;
};

// Reads a scaling list just to move past it; the values are dropped, but they decide how many bits
// the list takes.
void SkipScalingList(SpsReader& r, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      // A delta outside -128..127 is no valid stream (and would overflow).
      const int32_t delta = r.Se();
      if (delta < -128 || delta > 127) {
        r.overrun = true;
        return;
      }
      // Adding 256 keeps the sum from going below zero: 8 - 20 + 256 = 244. A result of 0, such as
      // 8 - 8, ends the deltas, and the remaining entries take no bits.
      next = (last + delta + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
}

// Picture size from an SPS, cropping applied; false when it cannot be read.
bool SpsDimensions(const uint8_t* nal, size_t size, CMVideoDimensions* out) {
  // Type 7 in the low five bits is an SPS. Four bytes are the header plus the three fixed bytes
  // read first below.
  if (size < 4 || (nal[0] & 0x1f) != 7) return false;
  SpsReader r(nal, size);
  // The fields have no positions of their own, so each one must be read in stream order even when
  // its value is not used; a skipped read would shift everything after it.
  uint32_t profile = r.Bits(8);
  r.Bits(16);
  r.Ue();
  uint32_t chroma_format = 1;
  // These profiles carry extra fields for the chroma format, bit depths and scaling lists. For the
  // others the format stays 1, which is 4:2:0.
  if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 ||
      profile == 83 || profile == 86 || profile == 118 || profile == 128 || profile == 138 ||
      profile == 139 || profile == 134 || profile == 135) {
    chroma_format = r.Ue();
    if (chroma_format > 3) return false;
    if (chroma_format == 3) r.Bits(1);
    r.Ue();
    r.Ue();
    r.Bits(1);
    if (r.Bits(1)) {
      // The first six lists are 4 x 4 (16 entries) and the rest 8 x 8 (64). Format 3 has four more
      // of the large ones.
      for (int i = 0; i < (chroma_format != 3 ? 8 : 12); ++i)
        if (r.Bits(1)) SkipScalingList(r, i < 6 ? 16 : 64);
    }
  }
  r.Ue();
  uint32_t poc_type = r.Ue();
  if (poc_type == 0) {
    r.Ue();
  } else if (poc_type == 1) {
    r.Bits(1);
    r.Se();
    r.Se();
    uint32_t cycle = r.Ue();
    // A larger count is not valid, and refusing it keeps the loop below short on damaged input.
    if (cycle > 255) return false;
    for (uint32_t i = 0; i < cycle; ++i) r.Se();
  } else if (poc_type != 2) {
    return false;
  }
  r.Ue();
  r.Bits(1);
  // The stream stores both sizes less one, in macroblocks of 16 pixels.
  uint32_t width_mbs = r.Ue() + 1;
  uint32_t height_units = r.Ue() + 1;
  uint32_t frame_mbs_only = r.Bits(1);
  if (!frame_mbs_only) r.Bits(1);
  r.Bits(1);
  uint32_t crop[4] = {0, 0, 0, 0};
  if (r.Bits(1))
    for (auto& c : crop) c = r.Ue();
  // The check for reads past the end covers the fields above. The limit of 1024 allows 16384
  // pixels and keeps the 32-bit products below from overflowing.
  if (r.overrun || width_mbs > 1024 || height_units > 1024) return false;
  int64_t w = width_mbs * 16;
  // When the stream may hold fields, a height unit is two macroblock rows, hence the factor 2.
  int64_t h = height_units * 16 * (2 - frame_mbs_only);
  // Cropping is counted in chroma steps. A 1920 x 1080 stream with 4:2:0 frames has 120 x 68
  // macroblocks, which is 1920 x 1088; a bottom crop of 4 times 2 takes off the 8 extra rows.
  int crop_x = chroma_format == 1 || chroma_format == 2 ? 2 : 1;
  int crop_y = (chroma_format == 1 ? 2 : 1) * (2 - static_cast<int>(frame_mbs_only));
  w -= static_cast<int64_t>(crop[0] + crop[1]) * crop_x;
  h -= static_cast<int64_t>(crop[2] + crop[3]) * crop_y;
  if (w <= 0 || h <= 0) return false;
  out->width = static_cast<int32_t>(w);
  out->height = static_cast<int32_t>(h);
  return true;
}

}  // namespace

// Expects one SPS first and at least one PPS after it. The SPS is parsed before the object is
// created, so a failure leaves nothing to release.
OSStatus CMVideoFormatDescriptionCreateFromH264ParameterSets(
    CFAllocatorRef, size_t count, const uint8_t* const* pointers, const size_t* sizes,
    int nal_length_size, CMFormatDescriptionRef* out) {
  if (out == nullptr) return kCMFormatDescriptionError_InvalidParameter;
  *out = nullptr;
  if (count < 2 || pointers == nullptr || sizes == nullptr ||
      (nal_length_size != 1 && nal_length_size != 2 && nal_length_size != 4))
    return kCMFormatDescriptionError_InvalidParameter;
  for (size_t i = 0; i < count; ++i) {
    if (pointers[i] == nullptr || sizes[i] == 0) return kCMFormatDescriptionError_InvalidParameter;
    int type = pointers[i][0] & 0x1f;
    if (type != (i == 0 ? 7 : 8)) return kCMFormatDescriptionError_InvalidParameter;
  }
  CMVideoDimensions dimensions;
  if (!SpsDimensions(pointers[0], sizes[0], &dimensions))
    return kCMFormatDescriptionError_InvalidParameter;
  auto* d = new KvCMFormatDescription;
  // The sets are copied, so the caller's arrays need not outlive this call.
  for (size_t i = 0; i < count; ++i) d->sets.emplace_back(pointers[i], pointers[i] + sizes[i]);
  d->nal_length_size = nal_length_size;
  d->dimensions = dimensions;
  *out = d;
  return noErr;
}

OSStatus CMVideoFormatDescriptionGetH264ParameterSetAtIndex(CMFormatDescriptionRef d,
                                                            size_t index,
                                                            const uint8_t** pointer, size_t* size,
                                                            size_t* count, int* nal_length_size) {
  if (d == nullptr) return kCMFormatDescriptionError_InvalidParameter;
  // The count and the length size are filled in before the index is checked, so a caller gets them
  // even with an index out of range. The set's pointer belongs to the description.
  if (count) *count = d->sets.size();
  if (nal_length_size) *nal_length_size = d->nal_length_size;
  if (index >= d->sets.size()) return kCMFormatDescriptionError_InvalidParameter;
  if (pointer) *pointer = d->sets[index].data();
  if (size) *size = d->sets[index].size();
  return noErr;
}

CMVideoDimensions CMVideoFormatDescriptionGetDimensions(CMFormatDescriptionRef d) {
  return d == nullptr ? CMVideoDimensions{0, 0} : d->dimensions;
}

CMVideoCodecType CMFormatDescriptionGetMediaSubType(CMFormatDescriptionRef d) {
  return d == nullptr ? CMVideoCodecType(0) : CMVideoCodecType(kCMVideoCodecType_H264);
}

Boolean CMFormatDescriptionEqual(CMFormatDescriptionRef a, CMFormatDescriptionRef b) {
  return CFEqual(a, b);
}

// --- Sample buffers ---

struct KvCMSampleBuffer : KvCFObject {
  KvCMSampleBuffer() : KvCFObject(kKvCMSampleBufferTypeID) {}
  // Gives back the references taken when the sample was created, and the one to the attachments
  // array made on demand.
  ~KvCMSampleBuffer() override {
    CFRelease(data);
    CFRelease(description);
    CFRelease(attachments);
    CFRelease(image);
  }
  CVImageBufferRef image = nullptr;
  CMBlockBufferRef data = nullptr;
  CMFormatDescriptionRef description = nullptr;
  CMSampleTimingInfo timing = {kCMTimeInvalid, kCMTimeInvalid, kCMTimeInvalid};
  CFMutableArrayRef attachments = nullptr;
};

OSStatus CMSampleBufferCreate(CFAllocatorRef, CMBlockBufferRef data, Boolean,
                              CMSampleBufferMakeDataReadyCallback, void*,
                              CMFormatDescriptionRef description, CMItemCount samples,
                              CMItemCount timing_entries, const CMSampleTimingInfo* timing,
                              CMItemCount size_entries, const size_t*, CMSampleBufferRef* out) {
  if (out == nullptr) return kCMSampleBufferError_RequiredParameterMissing;
  *out = nullptr;
  // A buffer holds exactly one sample, with at most one timing and one size entry. The size entry
  // is counted but not read.
  if (samples != 1 || timing_entries < 0 || timing_entries > 1 || size_entries < 0 ||
      size_entries > 1 || (timing_entries == 1 && timing == nullptr))
    return kCMSampleBufferError_InvalidEntryCount;
  auto* s = new KvCMSampleBuffer;
  CFRetain(data);
  s->data = data;
  CFRetain(description);
  s->description = description;
  // Without a timing entry the three times stay invalid.
  if (timing_entries == 1) s->timing = *timing;
  *out = s;
  return noErr;
}

// The image counterpart of CMSampleBufferCreate: here the timing is required, and |out| is not
// written on failure.
OSStatus CMSampleBufferCreateForImageBuffer(CFAllocatorRef, CVImageBufferRef image, Boolean,
                                            CMSampleBufferMakeDataReadyCallback, void*,
                                            CMFormatDescriptionRef description,
                                            const CMSampleTimingInfo* timing,
                                            CMSampleBufferRef* out) {
  if (out == nullptr || image == nullptr || timing == nullptr)
    return kCMSampleBufferError_RequiredParameterMissing;
  auto* s = new KvCMSampleBuffer;
  CFRetain(image);
  s->image = image;
  CFRetain(description);
  s->description = description;
  s->timing = *timing;
  *out = s;
  return noErr;
}

// The caller does not get a reference of its own from this getter or from those for the data and
// the description; one who keeps the result longer than the sample must retain it.
CVImageBufferRef CMSampleBufferGetImageBuffer(CMSampleBufferRef s) {
  return s == nullptr ? nullptr : s->image;
}

CMBlockBufferRef CMSampleBufferGetDataBuffer(CMSampleBufferRef s) {
  return s == nullptr ? nullptr : s->data;
}

CMFormatDescriptionRef CMSampleBufferGetFormatDescription(CMSampleBufferRef s) {
  return s == nullptr ? nullptr : s->description;
}

CMTime CMSampleBufferGetPresentationTimeStamp(CMSampleBufferRef s) {
  return s == nullptr ? kCMTimeInvalid : s->timing.presentationTimeStamp;
}

CMTime CMSampleBufferGetDuration(CMSampleBufferRef s) {
  return s == nullptr ? kCMTimeInvalid : s->timing.duration;
}

// The array is made on the first call with |create| set and kept, so later calls see what was
// stored in it. Without |create| the answer is null until then.
CFArrayRef CMSampleBufferGetSampleAttachmentsArray(CMSampleBufferRef s, Boolean create) {
  if (s == nullptr) return nullptr;
  if (s->attachments == nullptr && create) {
    s->attachments = CFArrayCreateMutable(kCFAllocatorDefault, 1, &kCFTypeArrayCallBacks);
    // One empty dictionary for the one sample; callers put their attachment keys into it.
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFArrayAppendValue(s->attachments, d);
    // The array holds its own reference through its callbacks, so the one from creation is given
    // up.
    CFRelease(d);
  }
  return s->attachments;
}
