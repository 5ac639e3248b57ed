/*
 * Keeps at most one dump file open per recorder; a null handle means recording is off and Record
 * refuses data.
 */
#include "modules/video_coding/data_recorder.h"

#include <chrono>

#include "system_wrappers/interface/cpu_info.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

DataRecorder::~DataRecorder() { Close(); }

// Nulling the handle lets Finish or a failed write be followed by the destructor without a second
// fclose.
void DataRecorder::Close() {
  if (file_ != nullptr) fclose(file_);
  file_ = nullptr;
}

void DataRecorder::Prepare(const char* prefix) {
  char directory[1024];
  // Returning before Close leaves a recording already under way untouched.
  if (GetDocumentDirectory(directory, sizeof(directory)) != 0) return;
  Close();
  bytes_ = 0;
  const long long now_ms = static_cast<long long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count());
  // The object's address keeps two live recorders prepared in the same millisecond from sharing a
  // file name.
  const long long self = static_cast<long long>(reinterpret_cast<uintptr_t>(this));
  char name[1400];
  if (prefix != nullptr) {
    snprintf(name, sizeof(name), "%s/%s_%lld_%lld.vp8", directory, prefix, self, now_ms);
  } else {
    snprintf(name, sizeof(name), "%s/dec_%lld_%lld.vp8", directory, self, now_ms);
  }
  path_ = name;
  file_ = fopen(name, "wb");
  if (file_ == nullptr) {
    path_.clear();
    return;
  }
  Trace::Add(kTraceInfo, kTraceVideoCoding, -1, "Decoder: will record stream to %s", name);
}

int DataRecorder::Record(const uint8_t* data, size_t length) {
  if (length < 1 || data == nullptr || file_ == nullptr) return -1;
  if (fwrite(data, 1, length, file_) != length) {
    Trace::Add(kTraceError, kTraceVideoCoding, -1, "Decoder: failed to record video bitstream");
    Close();
    return -1;
  }
  // Reached after a full write only, so a short one adds nothing.
  bytes_ += length;
  return 0;
}

void DataRecorder::Finish() {
  // path_ stays set, so the finished file can still be found.
  Close();
  bytes_ = 0;
}

}  // namespace TavixRTC
