#ifndef MODULES_VIDEO_CODING_DATA_RECORDER_H_
#define MODULES_VIDEO_CODING_DATA_RECORDER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace TavixRTC {

// Writes a received bit stream, bytes as they are, to a file in the user's
// documents directory, for looking at a stream after the fact. Nothing in the
// receive path calls it; it is a debugging aid.
class DataRecorder {
 public:
  DataRecorder() = default;
  DataRecorder(const DataRecorder&) = delete;
  DataRecorder& operator=(const DataRecorder&) = delete;
  virtual ~DataRecorder();

  // Opens "<documents>/<prefix>_<recorder>_<now ms>.vp8" (or
  // "<documents>/dec_<recorder>_<now ms>.vp8" without a prefix) for writing.
  // Without a documents directory nothing is opened.
  void Prepare(const char* prefix);
  // -1 for an empty record or no open file; a short write closes the file
  // (-1). Else 0.
  int Record(const uint8_t* data, size_t length);
  // Closes the file and clears the byte count.
  void Finish();

  size_t bytes_recorded() const { return bytes_; }
  // The file opened by the last Prepare (empty when none).
  const std::string& path() const { return path_; }

 private:
  void Close();

  FILE* file_ = nullptr;
  size_t bytes_ = 0;
  std::string path_;
};

}  // namespace TavixRTC

#endif  // MODULES_VIDEO_CODING_DATA_RECORDER_H_
