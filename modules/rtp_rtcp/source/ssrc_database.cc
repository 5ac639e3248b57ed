#include "modules/rtp_rtcp/source/ssrc_database.h"

#include <mutex>

#include "modules/rtp_rtcp/source/random_32.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {
std::mutex& InstanceLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
SSRCDatabase* g_instance = nullptr;
int g_references = 0;
}  // namespace

SSRCDatabase* SSRCDatabase::StaticInstance(CountOperation op) {
  SSRCDatabase* doomed = nullptr;
  {
    std::lock_guard<std::mutex> lock(InstanceLock());
    switch (op) {
      case kAddRef:
        if (++g_references == 1) g_instance = new SSRCDatabase;
        return g_instance;
      case kAddRefNoCreate:
        if (g_instance == nullptr) return nullptr;
        ++g_references;
        return g_instance;
      case kRelease:
        if (g_references > 0 && --g_references == 0) {
          doomed = g_instance;
          g_instance = nullptr;
        }
        break;
    }
  }
  delete doomed;
  return nullptr;
}

SSRCDatabase* SSRCDatabase::GetSSRCDatabase() {
  return StaticInstance(kAddRef);
}

void SSRCDatabase::ReturnSSRCDatabase() {
  StaticInstance(kRelease);
}

uint32_t SSRCDatabase::CreateSSRC() {
  CriticalSectionScoped lock(lock_);
  uint32_t ssrc = GenerateRandom();
  while (ssrcs_.count(ssrc) != 0) ssrc = GenerateRandom();
  ssrcs_.insert(ssrc);
  return ssrc;
}

int32_t SSRCDatabase::RegisterSSRC(uint32_t ssrc) {
  CriticalSectionScoped lock(lock_);
  ssrcs_.insert(ssrc);
  return 0;
}

int32_t SSRCDatabase::ReturnSSRC(uint32_t ssrc) {
  CriticalSectionScoped lock(lock_);
  ssrcs_.erase(ssrc);
  return 0;
}

uint32_t SSRCDatabase::GenerateRandom() {
  uint32_t value = random_32();
  while (value == 0 || value == 0xFFFFFFFF) value = random_32();
  return value;
}

SSRCDatabase::SSRCDatabase() : lock_(CriticalSectionWrapper::CreateCriticalSection()) {
  Trace::Add(kTraceMemory, kTraceRtpRtcp, -1, "%s created", "SSRCDatabase");
}

SSRCDatabase::~SSRCDatabase() {
  ssrcs_.clear();
  delete lock_;
  Trace::Add(kTraceMemory, kTraceRtpRtcp, -1, "%s deleted", "~SSRCDatabase");
}

}  // namespace TavixRTC
