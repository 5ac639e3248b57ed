#include "voice_engine/mixing/files/audio_file_utility.h"

namespace TavixRTC {

std::string AudioFileUtility::ToLower(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string AudioFileUtility::GetFileExtension(const std::string& name) {
  return ToLower(name.size() < 3 ? name : name.substr(name.size() - 3));
}

std::string AudioFileUtility::ToLowerFileExtension(const std::string& name) {
  if (name.size() < 3) return ToLower(name);
  return name.substr(0, name.size() - 3) + ToLower(name.substr(name.size() - 3));
}

bool AudioFileUtility::CheckFileExtension(const std::string& name, const std::string& extension) {
  return GetFileExtension(name) == ToLower(extension);
}

bool AudioFileUtility::CheckFileProtocol(const std::string& url, const std::string& protocol) {
  return url.compare(0, protocol.size(), protocol) == 0;
}

}  // namespace TavixRTC
