#include "voice_engine/che_video_sync_impl.h"

#include "system_wrappers/interface/trace.h"
#include "voice_engine/engine_errors.h"

namespace TavixRTC {

ChEVideoSyncImpl::ChEVideoSyncImpl(SharedData* shared) : shared_(shared) {
  Trace::Add(kTraceMemory, kTraceVoice, shared_->trace_id(), "ChEVideoSyncImpl::ChEVideoSyncImpl() - ctor");
}

ChEVideoSyncImpl::~ChEVideoSyncImpl() {
  Trace::Add(kTraceMemory, kTraceVoice, shared_->trace_id(), "ChEVideoSyncImpl::~ChEVideoSyncImpl() - dtor");
}

int ChEVideoSyncImpl::NotSupported(const char* name) {
  shared_->SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError, name);
  return -1;
}

int ChEVideoSyncImpl::GetPlayoutBufferSize(int&) { return NotSupported("GetPlayoutBufferSize"); }
int ChEVideoSyncImpl::SetMinimumPlayoutDelay(unsigned int, int) { return NotSupported("SetMinimumPlayoutDelay"); }
int ChEVideoSyncImpl::SetInitialPlayoutDelay(unsigned int, int) { return NotSupported("SetInitialPlayoutDelay"); }
int ChEVideoSyncImpl::GetDelayEstimate(unsigned int, int*, int*) { return NotSupported("GetDelayEstimate"); }
int ChEVideoSyncImpl::GetLeastRequiredDelayMs(unsigned int) { return NotSupported("GetLeastRequiredDelayMs"); }
int ChEVideoSyncImpl::SetInitTimestamp(unsigned int, unsigned int) { return NotSupported("SetInitTimestamp"); }
int ChEVideoSyncImpl::SetInitSequenceNumber(unsigned int, short) { return NotSupported("SetInitSequenceNumber"); }
int ChEVideoSyncImpl::GetPlayoutTimestamp(unsigned int, unsigned int&) { return NotSupported("GetPlayoutTimestamp"); }
int ChEVideoSyncImpl::GetNTP(unsigned int, unsigned int&, unsigned int&) { return NotSupported("GetNTP"); }
int ChEVideoSyncImpl::GetLastReceivedTimestamp(unsigned int, unsigned int&) {
  return NotSupported("GetLastReceivedTimestamp");
}
int ChEVideoSyncImpl::GetLastReceivedTimeMs(unsigned int, unsigned long long&) {
  return NotSupported("GetLastReceivedTimeMs");
}

}  // namespace TavixRTC
