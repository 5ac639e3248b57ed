/*
 * Encodes a picture as a PNG in memory, then writes it in one go. The rows are deflated by zlib
 * into a single IDAT chunk, framed like the header and end chunks with a length and checksum. The
 * file is opened only after encoding succeeds, so an empty picture or a zlib failure leaves an
 * existing file untouched.
 */
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/ppapi/host/host.h"

namespace ppapi_host {
namespace {

// Most significant byte first, as PNG requires: 640 becomes 00 00 02 80.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// The length counts the data alone, while the CRC also covers the four type bytes, hence |start|
// is taken after the length.
void Chunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
  Put32(out, static_cast<uint32_t>(data.size()));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, &out[start], static_cast<uInt>(out.size() - start));
  Put32(out, static_cast<uint32_t>(crc));
}

}  // namespace

bool WritePngFile(const Picture& picture, const std::string& path) {
  if (picture.empty()) return false;
  std::vector<uint8_t> raw;
  const size_t row = static_cast<size_t>(picture.width) * 3;
  raw.reserve((row + 1) * picture.height);
  for (int y = 0; y < picture.height; ++y) {
    // Each row carries this leading byte, so a 640-pixel row takes 1921 bytes.
    raw.push_back(0);  // no filter
    raw.insert(raw.end(), picture.rgb.begin() + y * row, picture.rgb.begin() + (y + 1) * row);
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
    return false;
  // compress2 replaced the capacity in |packed_size| with the real length; the unused tail must
  // not enter IDAT.
  packed.resize(packed_size);

  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  Put32(header, static_cast<uint32_t>(picture.width));
  Put32(header, static_cast<uint32_t>(picture.height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter, no interlace
  Chunk(out, "IHDR", header);
  Chunk(out, "IDAT", packed);
  Chunk(out, "IEND", {});
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  // Closing flushes buffered bytes, so its failure counts too; it comes first so that a short
  // write still closes the file.
  return std::fclose(f) == 0 && ok;
}

}  // namespace ppapi_host
