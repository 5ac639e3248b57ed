// File-name rules: the extension by which a recording picks its writer, and
// the protocol prefix by which file mixing tells network sources apart.
#pragma once

#include <string>

namespace TavixRTC {

class AudioFileUtility {
 public:
  // The last three characters lower-cased; a shorter name is its own extension.
  static std::string GetFileExtension(const std::string& name);
  static std::string ToLower(const std::string& s);
  static std::string ToLowerFileExtension(const std::string& name);
  static bool CheckFileExtension(const std::string& name, const std::string& extension);
  // True when |url| begins with |protocol|; an empty protocol matches all.
  static bool CheckFileProtocol(const std::string& url, const std::string& protocol);
};

}  // namespace TavixRTC
