#include "modules/video_coding/codecs/h264/h264_video_toolbox_nalu.h"

#include <cstring>
#include <memory>

#include "system_wrappers/interface/logging.h"

namespace TavixRTC {

namespace {

const uint8_t kStartCode[4] = {0, 0, 0, 1};

int NaluType(uint8_t header) { return header & 0x1f; }

// The type of the buffer's first unit: the byte after its leading zeros and
// the 01 byte; -1 when there is none.
int FirstNaluType(const uint8_t* data, size_t size) {
  if (data == nullptr) return -1;
  size_t p = 0;
  while (p < size && data[p] == 0) ++p;
  if (p < 2 || p >= size || data[p] != 1 || p + 1 >= size) return -1;
  return NaluType(data[p + 1]);
}

uint32_t ReadBigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace

bool H264CMSampleBufferToAnnexBBuffer(CMSampleBufferRef sample, bool is_key_frame,
                                      std::vector<uint8_t>* annexb,
                                      RTPFragmentationHeader** header) {
  if (header == nullptr || annexb == nullptr) return false;
  *header = nullptr;
  CMFormatDescriptionRef description = CMSampleBufferGetFormatDescription(sample);
  if (description == nullptr) {
    LOG(LS_ERROR) << "Failed to get sample buffer's description.";
    return false;
  }
  size_t set_count = 0;
  int nal_length_size = 0;
  if (CMVideoFormatDescriptionGetH264ParameterSetAtIndex(description, 0, nullptr, nullptr,
                                                         &set_count, &nal_length_size) != noErr) {
    LOG(LS_ERROR) << "Failed to get parameter set.";
    return false;
  }
  // The walk below reads 4-byte lengths.
  if (nal_length_size != 4) {
    LOG(LS_ERROR) << "Failed to get parameter set.";
    return false;
  }
  annexb->clear();
  std::vector<uint32_t> offsets, lengths;
  auto append = [&](const uint8_t* unit, size_t n) {
    annexb->insert(annexb->end(), kStartCode, kStartCode + 4);
    offsets.push_back(static_cast<uint32_t>(annexb->size()));
    lengths.push_back(static_cast<uint32_t>(n));
    annexb->insert(annexb->end(), unit, unit + n);
  };
  if (is_key_frame) {
    for (size_t i = 0; i < set_count; ++i) {
      const uint8_t* set = nullptr;
      size_t set_size = 0;
      if (CMVideoFormatDescriptionGetH264ParameterSetAtIndex(description, i, &set, &set_size,
                                                             nullptr, nullptr) != noErr) {
        LOG(LS_ERROR) << "Failed to get parameter set.";
        return false;
      }
      append(set, set_size);
    }
  }
  CMBlockBufferRef block = CMSampleBufferGetDataBuffer(sample);
  if (block == nullptr) {
    LOG(LS_ERROR) << "Failed to get sample buffer's block buffer.";
    return false;
  }
  CMBlockBufferRef contiguous = nullptr;
  if (!CMBlockBufferIsRangeContiguous(block, 0, 0)) {
    OSStatus status = CMBlockBufferCreateContiguous(nullptr, block, nullptr, nullptr, 0, 0, 0,
                                                    &contiguous);
    if (status != noErr) {
      LOG(LS_ERROR) << "Failed to flatten non-contiguous block buffer: " << status;
      return false;
    }
  } else {
    CFRetain(block);
    contiguous = block;
  }
  size_t block_size = 0;
  char* data = nullptr;
  OSStatus status = CMBlockBufferGetDataPointer(contiguous, 0, nullptr, &block_size, &data);
  if (status != noErr) {
    CFRelease(contiguous);
    LOG(LS_ERROR) << "Failed to get block buffer data.";
    return false;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  size_t remaining = block_size;
  bool ok = true;
  while (remaining > 0) {
    // A length field that does not fit, or runs past the block, ends the walk
    // as a failure rather than reading beyond the sample.
    if (remaining < 4) {
      ok = false;
      break;
    }
    uint32_t n = ReadBigEndian32(bytes);
    if (n > remaining - 4) {
      ok = false;
      break;
    }
    append(bytes + 4, n);
    bytes += 4 + n;
    remaining -= 4 + n;
  }
  CFRelease(contiguous);
  if (!ok) {
    LOG(LS_ERROR) << "Sample buffer unit runs past the block.";
    return false;
  }
  auto* h = new RTPFragmentationHeader;
  h->VerifyAndAllocateFragmentationHeader(static_cast<uint16_t>(offsets.size()));
  for (size_t i = 0; i < offsets.size(); ++i) {
    h->fragmentationOffset[i] = offsets[i];
    h->fragmentationLength[i] = lengths[i];
    h->fragmentationTimeDiff[i] = 0;
    h->fragmentationPlType[i] = 0;
  }
  *header = h;
  return true;
}

bool H264AnnexBBufferToCMSampleBuffer(const uint8_t* data, size_t size,
                                      CMVideoFormatDescriptionRef description,
                                      CMSampleBufferRef* out) {
  if (out == nullptr) return false;
  *out = nullptr;
  if (data == nullptr) return false;
  AnnexBBufferReader reader(data, size);
  // Skip the parameter sets and SEI ahead of the slices: the sample carries
  // only picture data, the parameter sets travel in the description.
  for (;;) {
    size_t code = reader.StartCodeSize();
    if (code == 0) break;
    size_t at = size - reader.BytesRemaining();
    if (at + code >= size) break;
    int type = NaluType(data[at + code]);
    if (type != 7 && type != 8 && type != 6) break;
    const uint8_t* unit = nullptr;
    size_t unit_size = 0;
    if (!reader.ReadNalu(&unit, &unit_size)) {
      LOG(LS_ERROR) << "Failed to read SPS/PPS/SEI";
      return false;
    }
  }
  size_t block_size = reader.BytesRemaining();
  if (reader.StartCodeSize() == 3) ++block_size;
  CMBlockBufferRef block = nullptr;
  OSStatus status = CMBlockBufferCreateWithMemoryBlock(nullptr, nullptr, block_size, nullptr,
                                                       nullptr, 0, block_size,
                                                       kCMBlockBufferAssureMemoryNowFlag, &block);
  if (status != noErr) {
    LOG(LS_ERROR) << "Failed to create block buffer.";
    return false;
  }
  CMBlockBufferRef contiguous = nullptr;
  if (!CMBlockBufferIsRangeContiguous(block, 0, 0)) {
    status = CMBlockBufferCreateContiguous(nullptr, block, nullptr, nullptr, 0, 0, 0, &contiguous);
    CFRelease(block);
    if (status != noErr) {
      LOG(LS_ERROR) << "Failed to flatten non-contiguous block buffer: " << status;
      return false;
    }
  } else {
    contiguous = block;
  }
  char* space = nullptr;
  size_t space_size = 0;
  status = block_size == 0 ? OSStatus(noErr)
                           : CMBlockBufferGetDataPointer(contiguous, 0, nullptr, &space_size,
                                                         &space);
  if (status != noErr) {
    CFRelease(contiguous);
    LOG(LS_ERROR) << "Failed to get block buffer data pointer.";
    return false;
  }
  auto* to = reinterpret_cast<uint8_t*>(space);
  size_t left = space_size;
  const uint8_t* unit = nullptr;
  size_t unit_size = 0;
  while (reader.ReadNalu(&unit, &unit_size)) {
    if (unit_size > UINT32_MAX || left < 4 || unit_size > left - 4) continue;
    to[0] = static_cast<uint8_t>(unit_size >> 24);
    to[1] = static_cast<uint8_t>(unit_size >> 16);
    to[2] = static_cast<uint8_t>(unit_size >> 8);
    to[3] = static_cast<uint8_t>(unit_size);
    std::memcpy(to + 4, unit, unit_size);
    to += 4 + unit_size;
    left -= 4 + unit_size;
  }
  status = CMSampleBufferCreate(nullptr, contiguous, true, nullptr, nullptr, description, 1, 0,
                                nullptr, 0, nullptr, out);
  CFRelease(contiguous);
  if (status != noErr) {
    LOG(LS_ERROR) << "Failed to create sample buffer.";
    return false;
  }
  return true;
}

bool H264AnnexBBufferHasVideoFormatDescription(const uint8_t* data, size_t size) {
  int type = FirstNaluType(data, size);
  return type == 7 || type == 8;
}

CMVideoFormatDescriptionRef CreateVideoFormatDescription(const uint8_t* data, size_t size) {
  if (!H264AnnexBBufferHasVideoFormatDescription(data, size)) return nullptr;
  AnnexBBufferReader reader(data, size);
  const uint8_t* pointers[2] = {nullptr, nullptr};
  size_t sizes[2] = {0, 0};
  if (!reader.ReadNalu(&pointers[0], &sizes[0])) {
    LOG(LS_ERROR) << "Failed to read SPS";
    return nullptr;
  }
  if (!reader.ReadNalu(&pointers[1], &sizes[1])) {
    LOG(LS_ERROR) << "Failed to read PPS";
    return nullptr;
  }
  CMVideoFormatDescriptionRef description = nullptr;
  if (CMVideoFormatDescriptionCreateFromH264ParameterSets(nullptr, 2, pointers, sizes, 4,
                                                          &description) != noErr) {
    LOG(LS_ERROR) << "Failed to create video format description.";
    return nullptr;
  }
  return description;
}

AnnexBBufferReader::AnnexBBufferReader(const uint8_t* data, size_t size)
    : start_(data), length_(data == nullptr ? 0 : size) {
  offset_ = FindNextNaluHeader(start_, length_, 0);
  next_offset_ = FindNextNaluHeader(start_, length_, offset_ + 4);
}

bool AnnexBBufferReader::ReadNalu(const uint8_t** out, size_t* out_size) {
  if (out == nullptr || out_size == nullptr) return false;
  *out = nullptr;
  *out_size = 0;
  if (offset_ + 4 > length_) return false;
  size_t code = start_[offset_ + 2] == 1 ? 3 : 4;
  size_t begin = offset_ + code;
  // A start code with nothing behind it closes the buffer: an empty unit
  // would send its readers to the byte past the end for the header.
  if (begin >= length_) return false;
  size_t end = next_offset_ > begin ? next_offset_ : begin;
  if (end > length_) end = length_;
  *out = start_ + begin;
  *out_size = end - begin;
  offset_ = next_offset_;
  next_offset_ = FindNextNaluHeader(start_, length_, offset_ + 4);
  return true;
}

size_t AnnexBBufferReader::StartCodeSize() const {
  if (offset_ + 4 > length_) return 0;
  const uint8_t* p = start_ + offset_;
  if (p[0] == 0 && p[1] == 0 && p[2] == 1) return 3;
  if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) return 4;
  return 0;
}

size_t AnnexBBufferReader::BytesRemaining() const {
  return offset_ < length_ ? length_ - offset_ : 0;
}

size_t AnnexBBufferReader::FindNextNaluHeader(const uint8_t* data, size_t size, size_t from) {
  if (data == nullptr || from > size || size - from < 4) return size;
  // Positions up to size - 4: a start code needs four bytes of room here, so
  // a run of zeros at the end stops at the end instead of reading past it.
  size_t p = from;
  while (p <= size - 4) {
    if (data[p + 2] >= 2) {
      p += 3;
      continue;
    }
    if (data[p] == 0 && data[p + 1] == 0 && data[p + 2] == 1) return p;
    if (data[p] == 0 && data[p + 1] == 0 && data[p + 2] == 0 && data[p + 3] == 1) return p;
    ++p;
  }
  return size;
}

}  // namespace TavixRTC
