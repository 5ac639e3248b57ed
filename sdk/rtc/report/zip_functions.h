// zlib compression of small texts, and zip-archive entries from and to
// memory and files. Each returns 0 on success and -1 on failure.
#pragma once

#include <string>

namespace tavix {
namespace commons {
namespace zip {

// The largest text uncompress_to_buffer gives back.
constexpr size_t kMaxUncompressed = 65536;

int compress_to_buffer(const std::string& input, std::string& output);
int uncompress_to_buffer(const std::string& input, std::string& output);
int add_to_zip_from_buffer(const std::string& archive, const std::string& name, const std::string& data);
int add_to_zip_from_file(const std::string& archive, const std::string& name, const std::string& path);
int unzip_to_buffer(const std::string& archive, const std::string& name, std::string& output);
// Writes the entry to the file its name names, relative to the working
// directory: absolute names and names with a ".." segment are refused, and
// -1 comes back when nothing was written.
int unzip_to_file(const std::string& archive, const std::string& name);

}  // namespace zip
}  // namespace commons
}  // namespace tavix
