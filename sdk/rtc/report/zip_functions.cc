/*
 * Compresses and restores single strings with zlib, and writes and reads entries of zip archives
 * with libzip. The file variants build on the buffer variants: a file is loaded whole before it is
 * added, and an entry is read whole before it goes to disk. No state lasts between calls, since
 * each archive function opens the archive by path and closes or discards it before returning.
 * Output strings change only once the result is complete.
 */
#include "sdk/rtc/report/zip_functions.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace tavix {
namespace commons {
namespace zip {

namespace {

// Takes the larger of two allowances, so that data which does not shrink still fits. For 10 bytes
// the first wins, 143 against 139; for 1000 bytes the second, 1228 against 1133.
size_t compress_bound(size_t n) {
  return std::max(n + 5 * (n / 31744 + 1) + 128, n * 110 / 100 + 128);
}

bool safe_relative(const std::string& name) {
  if (name.empty() || name[0] == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    // Whole segments are compared, so "a/../b" is refused while "a..b" passes.
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

int compress_to_buffer(const std::string& input, std::string& output) {
  if (input.empty()) return -1;
  std::vector<unsigned char> buffer(compress_bound(input.size()));
  uLongf length = buffer.size();
  if (compress2(buffer.data(), &length, reinterpret_cast<const Bytef*>(input.data()), input.size(),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    return -1;
  }
  output.assign(reinterpret_cast<const char*>(buffer.data()), length);
  return 0;
}

int uncompress_to_buffer(const std::string& input, std::string& output) {
  if (input.empty()) return -1;
  // The buffer is never grown: a longer text makes uncompress fail and gives -1, not a truncated
  // result.
  std::vector<unsigned char> buffer(kMaxUncompressed);
  uLongf length = buffer.size();
  if (uncompress(buffer.data(), &length, reinterpret_cast<const Bytef*>(input.data()), input.size()) != Z_OK) {
    return -1;
  }
  output.assign(reinterpret_cast<const char*>(buffer.data()), length);
  return 0;
}

int add_to_zip_from_buffer(const std::string& archive, const std::string& name, const std::string& data) {
  if (archive.empty() || name.empty() || data.empty()) return -1;
  int error = 0;
  ::zip_t* z = zip_open(archive.c_str(), ZIP_CREATE, &error);
  if (z == nullptr) return -1;
  // The final 0 leaves the bytes with the caller; libzip reads them in zip_close, so data must
  // stay alive until then.
  zip_source_t* source = zip_source_buffer(z, data.data(), data.size(), 0);
  if (source == nullptr) {
    zip_discard(z);
    return -1;
  }
  zip_int64_t index = zip_file_add(z, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // A successful zip_file_add hands the source to the archive; after a failed one it must be
    // freed here.
    zip_source_free(source);
    zip_discard(z);
    return -1;
  }
  zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
  if (zip_close(z) != 0) {
    // A failed zip_close leaves the handle open, so it still has to be released.
    zip_discard(z);
    return -1;
  }
  return 0;
}

int add_to_zip_from_file(const std::string& archive, const std::string& name, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return -1;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size <= 0) return -1;
  in.seekg(0, std::ios::beg);
  std::string data(static_cast<size_t>(size), '\0');
  if (!in.read(&data[0], size)) return -1;
  return add_to_zip_from_buffer(archive, name, data);
}

int unzip_to_buffer(const std::string& archive, const std::string& name, std::string& output) {
  if (archive.empty() || name.empty()) return -1;
  int error = 0;
  ::zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  if (z == nullptr) return -1;
  zip_stat_t stat;
  zip_stat_init(&stat);
  int result = -1;
  if (zip_stat(z, name.c_str(), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0) {
    zip_file_t* f = zip_fopen(z, name.c_str(), 0);
    if (f != nullptr) {
      std::string data(static_cast<size_t>(stat.size), '\0');
      // An empty entry is a success that needs no read; a short read leaves result at -1.
      zip_int64_t n = stat.size == 0 ? 0 : zip_fread(f, &data[0], stat.size);
      if (n == static_cast<zip_int64_t>(stat.size)) {
        output.swap(data);
        result = 0;
      }
      zip_fclose(f);
    }
  }
  zip_discard(z);
  return result;
}

int unzip_to_file(const std::string& archive, const std::string& name) {
  if (archive.empty() || name.empty() || !safe_relative(name)) return -1;
  std::string data;
  if (unzip_to_buffer(archive, name, data) != 0) return -1;
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (f == nullptr) return -1;
  bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose stands first so that it runs even after a short write; buffered bytes may also fail
  // only at this point.
  ok = std::fclose(f) == 0 && ok;
  return ok ? 0 : -1;
}

}  // namespace zip
}  // namespace commons
}  // namespace tavix
