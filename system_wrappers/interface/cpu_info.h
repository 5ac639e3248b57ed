// Processor facts for choosing code paths.
#pragma once

#include <cstdint>

namespace TavixRTC {

enum CPUFeature : int {
  kSSE2 = 0,
  kSSE3 = 1,
};

class CpuInfo {
 public:
  // Available processors (at least 1), detected once.
  static uint32_t DetectNumberOfCores();
  // Nothing is detected: both answer 0xFFFFFFFF.
  static uint32_t DetectMaxNumberOfCores();
  static uint32_t DetectMaxFrequency();

 private:
  CpuInfo() {}
};

typedef int (*TavixRtc_CPUInfo)(CPUFeature feature);

}  // namespace TavixRTC

// 1 when the processor has the feature. Callers choose SSE2 paths with
// TavixRtc_GetCPUInfo(kSSE2); tests may point it at TavixRtc_GetCPUInfoNoASM.
extern TavixRTC::TavixRtc_CPUInfo TavixRtc_GetCPUInfo;
// Answers 0 for every feature.
extern TavixRTC::TavixRtc_CPUInfo TavixRtc_GetCPUInfoNoASM;

// The user's documents directory, cut to size - 1 characters; 0, or -1 when
// size is below 2 or there is no such directory in ASCII.
int GetDocumentDirectory(char* buffer, int size);
