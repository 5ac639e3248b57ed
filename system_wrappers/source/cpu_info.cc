/*
 * Answers questions about the host: its core count, x86 SSE support and the path of the documents
 * directory. The core count is found once and cached, while the CPU feature probes are reached
 * from outside through the two global function pointers.
 */
#include "system_wrappers/interface/cpu_info.h"

#include <cstring>
#include <string>

#include "platform/foundation/foundation.h"
#include "platform/mach/mach.h"
#include "system_wrappers/interface/trace.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace TavixRTC {

uint32_t CpuInfo::DetectNumberOfCores() {
  // The initialiser of a local static runs once even when several threads arrive together, so the
  // count is also logged only once.
  static const uint32_t cores = [] {
    const uint32_t n = static_cast<uint32_t>(platform::ProcessorCount());
    Trace::Add(kTraceStateInfo, kTraceUtility, -1, "Available number of cores:%d",
               static_cast<int>(n));
    return n;
  }();
  return cores;
}

uint32_t CpuInfo::DetectMaxNumberOfCores() { return 0xFFFFFFFF; }

uint32_t CpuInfo::DetectMaxFrequency() { return 0xFFFFFFFF; }

namespace {

int GetCPUInfo(CPUFeature feature) {
#if defined(__x86_64__) || defined(__i386__)
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  // If CPUID leaf 1 is not available, the feature counts as absent. SSE2 is bit 26 of EDX and SSE3
  // is bit 0 of ECX.
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
  if (feature == kSSE2) return (edx & (1u << 26)) != 0 ? 1 : 0;
  if (feature == kSSE3) return (ecx & 1u) != 0 ? 1 : 0;
#else
  (void)feature;
#endif
  return 0;
}

int GetCPUInfoNoASM(CPUFeature) { return 0; }

}  // namespace
}  // namespace TavixRTC

TavixRTC::TavixRtc_CPUInfo TavixRtc_GetCPUInfo = TavixRTC::GetCPUInfo;
TavixRTC::TavixRtc_CPUInfo TavixRtc_GetCPUInfoNoASM = TavixRTC::GetCPUInfoNoASM;

int GetDocumentDirectory(char* buffer, int size) {
  // Two bytes are the least that hold one character and the terminator.
  if (buffer == nullptr || size < 2) return -1;
  const std::string path = platform::DocumentsDirectory();
  if (path.empty()) return -1;
  for (unsigned char c : path) {
    if (c >= 0x80) return -1;  // not expressible in ASCII
  }
  // A longer path is cut to fit and still returns 0: with size 5, "/a/b/c" is stored as "/a/b".
  const size_t length = path.size() < static_cast<size_t>(size - 1) ? path.size() : size - 1;
  memcpy(buffer, path.data(), length);
  buffer[length] = '\0';
  return 0;
}
