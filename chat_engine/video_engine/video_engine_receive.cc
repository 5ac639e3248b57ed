// The receive side's entry points as far as they are built: incoming packets
// are checked and refused until the per-user receive paths exist.
#include "chat_engine/include/media_engine_makers.h"
#include "chat_engine/video_engine/video_engine_impl.h"
#include "chat_engine/video_engine/video_engine_trace.h"
#include "system_wrappers/interface/trace.h"
#include "video_engine/common_video/media_globals.h"

namespace tavix {
namespace media {

using namespace TavixRTC;  // NOLINT: the modules' names throughout


int VideoEngine::receiveNetPacket(unsigned uid, const IVideoListener::PacketInfo& info) {
  if (!initialised_) {
    VE_TRACE(kTraceError, "%s: VideoEngine haven't init");
    return -1;
  }
  // Shorter than its header (2 bytes custom, 12 standard): dropped before any
  // byte of it is read.
  const uint32_t header = customMode() ? 2 : 12;
  if (info.data == nullptr || info.length < header) return -1;
  VE_TRACE(kTraceWarning, "%s: no receive path for uid %u", uid);
  return -1;
}

int VideoEngine::receiveRtcpPacket(unsigned uid, const unsigned char* data, unsigned length, bool) {
  if (!initialised_ || data == nullptr || length == 0 || length > 0xFFFF) return -1;
  return unpacker_->ReceivedRTCPPacket(uid, data, static_cast<int>(length), 0);
}

int VideoEngine::checkUserOffline() { return 0; }

int VideoEngine::startRemoteRender(unsigned) {
  remoteRenderStarted_ = true;
  return 0;
}

int VideoEngine::stopRemoteRender() {
  remoteRendering_ = false;
  remoteRenderStarted_ = false;
  return 0;
}

int VideoEngine::setVideoMinimumPlayout(unsigned, int) { return 0; }

int32_t VideoEngine::OnReceivePayload(uint32_t, const uint8_t*, uint32_t, const TavixRtcRTPHeader*,
                                      int) {
  return -1;
}

void VideoEngine::RegisterDecoderBcManager(uint32_t, BcManager*) {}

void VideoEngine::RegisterBcManager2Encoder(uint32_t uid, BcManager* bc) {
  sendVcm_->RegisterEncoderBcManager(uid, bc);
}

namespace {

IVideoEngine* makeVideoEngine(MediaEngineContext& context, IChatEngineObserver* observer,
                              void* videoSync) {
  return createVideoEngine(context, observer, static_cast<ChEVideoSync*>(videoSync));
}

// Puts the maker in the chat engine's table when this library is linked in.
struct VideoEngineRegistrar {
  VideoEngineRegistrar() { mediaEngineMakers().createVideoEngine = &makeVideoEngine; }
} videoEngineRegistrar;

}  // namespace

}  // namespace media
}  // namespace tavix
