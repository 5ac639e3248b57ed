/*
 * Hands property calls to the session object behind the reference, and keeps two process-wide
 * behaviour settings that are copied in and out under one mutex, so a reader never sees the mode
 * of one set call with the frame count of another.
 */
#include "platform/videotoolbox/videotoolbox.h"

#include <mutex>

namespace {
std::mutex g_mutex;
KvVTBehaviour g_compression;
KvVTBehaviour g_decompression;
}  // namespace

OSStatus VTSessionSetProperty(VTSessionRef session, CFStringRef key, CFTypeRef value) {
  if (session == nullptr || key == nullptr) return kVTParameterErr;
  // Gives null for an object that is no session, which ends in kVTParameterErr.
  auto* s = dynamic_cast<KvVTSession*>(
      const_cast<KvCFObject*>(static_cast<const KvCFObject*>(session)));
  if (s == nullptr) return kVTParameterErr;
  return s->SetProperty(key, value);
}

void KvVTSetCompressionBehaviour(const KvVTBehaviour& behaviour) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_compression = behaviour;
}

KvVTBehaviour KvVTCompressionBehaviour() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_compression;
}

void KvVTSetDecompressionBehaviour(const KvVTBehaviour& behaviour) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_decompression = behaviour;
}

KvVTBehaviour KvVTDecompressionBehaviour() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_decompression;
}
