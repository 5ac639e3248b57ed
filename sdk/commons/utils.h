// Small platform and text helpers of the engine core: identifiers, default
// directories, thread naming, hexadecimal digits, Base64, URL encoding and
// splitting. All are synchronous and keep no state.
#pragma once

#include <string>
#include <vector>

namespace tavix {
namespace commons {

// 32 upper-case hexadecimal digits of a new random version 4 UUID.
std::string uuid();
// The user's documents directory: configuration files.
std::string get_config_dir();
// The user's caches directory: data and cache files.
std::string get_data_dir();
// "model/machine/OS X/major.minor.patch", at most 255 characters.
std::string device_id();
// "model/machine", at most 255 characters.
std::string device_type();

// Names the calling thread (the kernel keeps 15 characters; the full name
// stays readable through the platform layer).
void set_thread_name(const char* name);

enum ThreadPriority {
  kLowPriority = 1,
  kNormalPriority = 2,
  kHighPriority = 3,
  kHighestPriority = 4,
  kRealtimePriority = 5,
};
// Accepted and ignored: thread priorities are left to the system. Always 0.
int set_thread_priority(ThreadPriority priority);

// The upper-case hexadecimal digit of a value 0 to 15.
unsigned char from_hex(unsigned char value);
// The value of a digit character ('0'-'9', 'A'-'Z' and 'a'-'z' give 0-35);
// any other character is returned unchanged.
unsigned char to_hex(unsigned char c);

// Base64 with the standard alphabet and padding, broken with "\r\n" after
// every 76 characters; decoding skips CR and LF.
class ZBase64 {
 public:
  static std::string Encode(const unsigned char* data, int length);
  // Decodes the first |length| characters and adds the number of bytes made
  // to |count| (which is not reset). Characters outside the alphabet count as
  // 0; a final group of fewer than four characters gives what it can.
  static std::string Decode(const char* text, int length, int& count);
};

// Letters, digits and "-._~" are kept, a blank becomes "+", every other byte
// "%XX" with upper-case digits.
std::string url_encode(const std::string& text);
// "+" becomes a blank, "%XX" (either case) a byte; a "%" with fewer than two
// characters after it is dropped.
std::string url_decode(const std::string& text);

// Items between separators, empty ones included; a separator at the very end
// adds no item and an empty text gives no item.
std::vector<std::string> split(const std::string& text, char separator);

// Not known on this platform: always empty.
std::string local_ipv4();

}  // namespace commons
}  // namespace tavix
