// The receive half: each remote user's receive path (participant record,
// receive coding module, in standard mode a decode thread and an unpacker of
// its own), the packets and back-channel packets the engine core hands in,
// the timeouts that end a silent user, stream switches and playout delays.
#include <cstring>
#include <set>
#include <vector>

#include "chat_engine/include/media_engine_makers.h"
#include "chat_engine/parameters/parameter_collection.h"
#include "chat_engine/video_engine/video_engine_impl.h"
#include "chat_engine/video_engine/video_engine_trace.h"
#include "modules/bitrate_controller/remote_bitrate_estimator_single_stream.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/jtag.h"
#include "system_wrappers/interface/sleep.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "common_video/media_globals.h"

namespace tavix {
namespace media {

using namespace TavixRTC;  // NOLINT: the modules' names throughout

namespace {

// A user's receive coding module as its record owns it.
class UserCodingModule : public ParticipantCodingModule {
 public:
  // Takes ownership of the module. codecType is the type chosen when the path was made, and
  // resetDecoderOrNot later reads it to decide whether a reset applies.
  UserCodingModule(VideoCodingModule* module, int codecType) : module(module), codecType(codecType) {}
  // The module comes from VideoCodingModule::Create, so it goes back through Destroy rather than a
  // plain delete.
  ~UserCodingModule() override { VideoCodingModule::Destroy(module); }
  VideoCodingModule* module;
  int codecType;
};

// A standard-mode user's own unpacker.
class UserUnpacker : public ParticipantUnpacker {
 public:
  explicit UserUnpacker(ViEUnpacker* unpacker) : unpacker(unpacker) {}
  // Receiving is stopped while the unpacker still exists; the unique_ptr frees it only after this
  // body has run.
  ~UserUnpacker() override { unpacker->StopReceive(); }
  std::unique_ptr<ViEUnpacker> unpacker;
};

// A standard-mode user's "VideoDecodingThread".
class UserDecodeThread : public ParticipantDecodingThread {
 public:
  explicit UserDecodeThread(ThreadWrapper* thread) : thread(thread) {}
  // Stopping takes two steps: SetNotAlive tells the loop to end, then Stop is asked until it
  // answers true, as ~ReceiveParts does.
  void SetNotAlive() override { thread->SetNotAlive(); }
  bool Stop() override { return thread->Stop(); }
  std::unique_ptr<ThreadWrapper> thread;
};

// Gives a borrowed pointer, null when there is no user or no module. The static_cast holds because
// InitVideoDecodeModule puts nothing but a UserCodingModule in the record; another subclass stored
// there would break it.
VideoCodingModule* moduleOf(const VideoUser* user) {
  if (user == nullptr || !user->codingModule) return nullptr;
  return static_cast<UserCodingModule*>(user->codingModule.get())->module;
}

// Null in custom mode, where InitVideoDecodeModule makes no unpacker for the user and packets go
// through the shared unpacker_.
ViEUnpacker* unpackerOf(const VideoUser* user) {
  if (user == nullptr || !user->unpacker) return nullptr;
  return static_cast<UserUnpacker*>(user->unpacker.get())->unpacker.get();
}

// Body of the decode thread outside live mode, run again as long as it returns true. Decode's
// result is dropped, so one failed or empty round does not end the thread. The object is the bare
// module, which therefore has to outlive the thread.
bool decodeThreadFunction(void* object) {
  if (object == nullptr) return false;
  static_cast<VideoCodingModule*>(object)->Decode(200);
  return true;
}

// Live counterpart of decodeThreadFunction. The 20 ms sleep comes only after a round that decoded
// nothing: it keeps an idle loop from spinning, while waiting frames are pumped one after another
// without a pause.
bool liveDecodingFunction(void* object) {
  if (object == nullptr) return false;
  if (static_cast<VideoCodingModule*>(object)->PumpFrame(50) == VCM_NO_FRAME_DECODED) SleepMs(20);
  return true;
}

}  // namespace

// The parts of a receive path taken out of a record, destroyed with the
// directory's lock released (the decode thread's callbacks take it).
struct VideoEngine::ReceiveParts {
  std::unique_ptr<ParticipantUnpacker> unpacker;
  std::unique_ptr<ParticipantDecodingThread> decodingThread;
  std::unique_ptr<ParticipantCodingModule> codingModule;
  // Call with the directory's lock held. The record stays in the directory but loses its path, and
  // the two flags are cleared along with it so that they do not describe a decoder that has left.
  void take(VideoUser* user) {
    unpacker = std::move(user->unpacker);
    decodingThread = std::move(user->decodingThread);
    codingModule = std::move(user->codingModule);
    user->hasDecoder = false;
    user->videoActive = false;
  }
  // The order matters. The unpacker goes first so that it feeds nothing more in, then the thread
  // is stopped, and the module goes last because the thread function works on it through a raw
  // pointer.
  ~ReceiveParts() {
    unpacker.reset();
    // Null for a custom-mode user, who has no decode thread.
    if (decodingThread) {
      decodingThread->SetNotAlive();
      while (!decodingThread->Stop()) SleepMs(5);
      decodingThread.reset();
    }
    codingModule.reset();
  }
};

// Maps the RTP payload type to the codec type of the receive path: 0, 1 (H.264) or -1 for none
// known. It reads data[1] and may write it, so the caller passes a private copy of at least 2
// bytes.
int VideoEngine::FindCodecType(uint8_t* data, const IVideoListener::PacketInfo& info) {
  // The top bit of this byte is the RTP marker and not part of the type: 0xE4 gives 100, just as
  // 0x64 does.
  const int payloadType = data[1] & 0x7F;
  if (payloadType == 100) return 0;
  if (payloadType >= 36 && payloadType <= 39) return 0;
  if (payloadType >= 40 && payloadType <= 43) return 1;
  // The same number means different things by mode: H.264 in standard mode, unknown in custom
  // mode.
  if (payloadType == 107) return customMode() ? -1 : 1;
  // 116 is the type registered for "red" in InitVideoDecodeModule. It wraps another codec, so the
  // answer has to come from the packet's codec field instead.
  if (payloadType == 116) return info.codec == 1 ? 0 : 1;
  // Both branches answer 1; only the byte differs. With senderVersion 9, 0xFF becomes 0xEB, which
  // is type 107 with the marker bit kept; from version 10 on the byte is left alone.
  if (payloadType == 127) {
    // Older senders mark H.264 with 127: the engine's own copy is rewritten.
    if (info.senderVersion <= 9) data[1] = static_cast<uint8_t>((data[1] & 0x80) | 107);
    return 1;
  }
  return -1;
}

// Path of one video packet: checks, receive statistics, the codec check against the engine's mode,
// a private copy, the user's coding module, the renderer if a view waits for one, and last the
// unpacker. Custom mode uses the shared unpacker, standard mode the user's own. The answer is the
// unpacker's result, or -1 for a dropped packet.
int VideoEngine::receiveNetPacket(unsigned uid, const IVideoListener::PacketInfo& info) {
  // Runs ahead of the checks, so packets refused further down are reported here too.
  if (info.data != nullptr) {
    jtagRecvVideoPacket(uid, info.data, info.length, info.streamType == 1 ? 1 : 0, 0);
  }
  if (!initialised_ || unpacker_ == nullptr) return -1;
  // Shorter than its header (2 bytes custom, 12 standard): dropped before any
  // byte of it is read.
  const bool custom = customMode();
  const uint32_t headerLength = custom ? 2 : 12;
  // Lengths up to 65535 pass and 65536 is refused. The lower bound also covers FindCodecType,
  // which reads the second byte.
  if (info.data == nullptr || info.length < headerLength || info.length > 0xFFFF) return -1;
  // Asked before the stats lock: the unpacker's lock is never taken under it.
  const int lossAfterFec = unpacker_->GetLossRateAfterFec(uid);
  {
    std::lock_guard<std::mutex> lock(statsLock_);
    // The first packet of a user creates the entry. Counting happens before the codec check, so
    // packets dropped for the wrong codec are included in bytes and packets.
    RemoteReceiveStat& stat = remoteReceiveStats_[uid];
    stat.bytes += info.length;
    stat.packets += 1;
    // Keeps the worst loss seen since the entry was last cleared, not the latest one.
    stat.lossAfterFec = std::max(stat.lossAfterFec, lossAfterFec);
    stat.lowStream = info.streamType != 0;
    // An absent frame number says nothing about the span of frames. The
    // bridge carries 24 bits: lowest and highest are taken in that circle,
    // so that numbers wrapping past 2^24 keep a span of a few frames.
    if (info.frameNumber != 0xFFFFFFFF) {
      const uint32_t n = info.frameNumber;
      // True when a lies less than half the 24-bit circle ahead of b. For a = 5 and b = 0xFFFFFE
      // the masked difference is 7, so 5 is newer; the other way round it is 0xFFFFF9, which is
      // not.
      auto newer = [](uint32_t a, uint32_t b) { return a != b && ((a - b) & 0xFFFFFF) < 0x800000; };
      // Until the first number arrives both ends are seeded with it, so the zeros of a fresh entry
      // never count as frame numbers.
      if (!stat.haveFrameNumbers || newer(stat.minFrameNumber, n)) stat.minFrameNumber = n;
      if (!stat.haveFrameNumbers || newer(n, stat.maxFrameNumber)) stat.maxFrameNumber = n;
      stat.haveFrameNumbers = true;
    }
  }
  // Codec values 1 and 2 are the standard ones. Standard mode takes nothing else and custom mode
  // takes everything but these, so the two checks together leave each packet exactly one mode.
  if (!custom && info.codec != 1 && info.codec != 2) {
    VE_TRACE(kTraceWarning, "%s: recv evp pkgs from %u but engine configured for standard codec", uid);
    return -1;
  }
  if (custom && (info.codec == 1 || info.codec == 2)) {
    VE_TRACE(kTraceWarning, "%s: recv standard codec pkgs from %u but engine configured for evp codec",
             uid);
    return -1;
  }
  // The engine's own copy: the payload type may be rewritten below.
  std::vector<uint8_t> packet(info.data, info.data + info.length);
  const int codecType = FindCodecType(packet.data(), info);
  // Also creates the user's record on the first packet, which is why the lookups below can ask
  // without creating. Null covers a refused user, a failed setup and a module that is out for a
  // reset.
  VideoCodingModule* module = GetCodingModule(uid, true, info.streamType != 0 ? 1 : 0, codecType);
  if (module == nullptr) {
    VE_TRACE(kTraceError, "%s: failed to get video conding module uid %u type %d", uid, codecType);
    return -1;
  }
  int requestedType = 0;
  bool hasView = false;
  // A null answer from Lock means that nothing is held, so Unlock belongs inside the branch. This
  // pattern recurs throughout. The values are copied out so that the render state below is updated
  // without the directory's lock.
  if (VideoUser* user = users_->Lock(uid, false)) {
    // Stamped by video packets alone, whereas GetCodingModule stamps lastPacketMs for RTCP as
    // well. checkUserOffline relies on the difference to tell a paused video from a departed user.
    user->lastVideoMs = nowMs();
    requestedType = user->requestedStreamType;
    hasView = user->view != nullptr;
    users_->Unlock();
  }
  {
    std::lock_guard<std::mutex> lock(renderStateLock_);
    RenderState& state = renderState_[uid];
    state.hasView = hasView;
    // Takes back the mark that teardownUser left, as the user is evidently sending again.
    state.removed = false;
  }
  if (hasView && !doesRendererExists(uid)) {
    Trace::Add(kTraceStateInfo, kTraceVideo, traceId_, "Auto start remote renderer\n");
    startRemoteRender(uid);
  }
  // The requested stream counts only with codec index 1; otherwise the unpacker is told 0.
  const int requested = codecIndex_ == 1 ? requestedType : 0;
  unpacker_->HandleStreamTypeChange(uid, info.streamType != 0 ? 1 : 0);
  IVideoListener::PacketInfo copy = info;
  // The copied info must point at the private packet, or the unpacker would find the payload type
  // as it was before the rewrite.
  copy.data = packet.data();
  if (custom) {
    const int r = unpacker_->ReceivedRTPPacket(uid, packet.data(), static_cast<int>(packet.size()),
                                               nowMs(), module, requested, &copy);
    // The one result with a consequence: resetDecoderOrNot may reset the decoder, and the caller
    // sees -1 instead of -4.
    if (r == -4) {
      resetDecoderOrNot(uid, r);
      return -1;
    }
    return r;
  }
  // The user's own unpacker is used with the directory's lock held, so that
  // a teardown cannot free it meanwhile.
  VideoUser* user = users_->Lock(uid, false);
  if (user == nullptr) return -1;
  ViEUnpacker* own = unpackerOf(user);
  const int r = own == nullptr ? -1
                               : own->ReceivedRTPPacket(uid, packet.data(), static_cast<int>(packet.size()),
                                                        nowMs(), module, requested, &copy);
  users_->Unlock();
  return r;
}

// Finds or prepares the user's receive path and returns its module, still owned by the record.
// With create false a missing record is still made, but no module. A streamType of -1 leaves the
// stream as it is, and codecType matters only when a module is made here.
VideoCodingModule* VideoEngine::GetCodingModule(unsigned uid, bool create, int streamType,
                                                int codecType) {
  {
    std::lock_guard<std::mutex> lock(resetLock_);
    // While the user's module is out for a reset, its packets are dropped and
    // no second module is made beside it.
    if (resetting_.count(uid) > 0) return nullptr;
  }
  VideoUser* user = users_->Lock(uid, false);
  if (user == nullptr) {
    // The second argument asks for a new record. Only then is synchronisation configured and a
    // quick key frame forced; a known user skips both.
    user = users_->Lock(uid, true);
    if (user == nullptr) return nullptr;
    unpacker_->StartReceive();
    sendVcm_->ForceQuickEncKeyFrame(true);
    syncModule_->ConfigureSync(uid, voiceSync_);
  } else if (user->removed) {
    // teardownUser keeps the record and only marks it, so a packet arriving later revives it here.
    // The module was taken out then, and the block below builds a new one if create is set.
    user->removed = false;
    sendVcm_->ForceQuickEncKeyFrame(true);
  }
  if (!user->codingModule && create) {
    // Counts the users that have a path before adding another. The directory's lock is already
    // held for uid while others are locked in turn, so this loop needs a lock that the same thread
    // can take again.
    std::deque<unsigned> remotes;
    users_->RemoteUids(&remotes);
    int withPath = 0;
    for (unsigned other : remotes) {
      VideoUser* o = users_->Lock(other, false);
      if (o != nullptr) {
        if (o->codingModule) ++withPath;
        users_->Unlock();
      }
    }
    if (withPath >= kMaxReceivePaths) {
      // One warning per refused user.
      if (refusedUsers_.insert(uid).second) {
        VE_TRACE(kTraceWarning, "%s: no receive path for uid %u: %d users have one", uid, withPath);
      }
      users_->Unlock();
      return nullptr;
    }
    // An unknown type (-1) falls back to 0. The choice is kept for the life of the module: a later
    // packet of another type does not change it.
    if (InitVideoDecodeModule(user, uid, codecType >= 0 ? codecType : 0) != 0) {
      VE_TRACE(kTraceError, "%s: failed to video decode module uid %u", uid);
      users_->Unlock();
      return nullptr;
    }
    user->hasDecoder = true;
    moduleOf(user)->SetListener(this);
    user->rotation = -1;
    // Needed besides the call for a new record: when the last user was stopped, stopRemoteVideo
    // ended receiving, and a revived user does not pass through the branch above.
    unpacker_->StartReceive();
  }
  VideoCodingModule* module = moduleOf(user);
  if (streamType >= 0 && streamType != user->currentStreamType) {
    if (module != nullptr) {
      Trace::Add(kTraceStateInfo, kTraceVideo, traceId_,
                 "video stream type (%d) changed, reset decoder, uid %u", streamType, uid);
      // resetCodingModule takes the directory's lock itself and resets with it released, so it is
      // let go here. The record may change or vanish in between, hence the fresh lookup of both
      // user and module.
      users_->Unlock();
      resetCodingModule(uid);
      user = users_->Lock(uid, false);
      if (user == nullptr) return nullptr;
      module = moduleOf(user);
    }
    // Reached after the reset, so the new type is recorded only once the old decoder state is
    // gone. Every caller passing -1 skips this block.
    bcManager_->SetCurrRecvStreamType(uid, streamType);
    user->currentStreamType = streamType;
  }
  // Any packet that gets this far counts as a sign of life, RTCP included; checkUserOffline
  // measures its 4000 ms from here.
  user->lastPacketMs = nowMs();
  users_->Unlock();
  return module;
}

// Makes the user's receive path; on any failure everything made is undone
// and -1 answered. Runs with the directory's lock held.
int VideoEngine::InitVideoDecodeModule(VideoUser* user, unsigned uid, int codecType) {
  VideoCodingModule* module = VideoCodingModule::Create(vcmConfig_.get(), static_cast<int32_t>(uid));
  if (module == nullptr) {
    VE_TRACE(kTraceError, "%s: VCM::Create error");
    return -1;
  }
  // Owns the module from here on, so each error return below destroys it without further code.
  std::unique_ptr<UserCodingModule> holder(new UserCodingModule(module, codecType));
  if (module->InitializeReceiver() != 0) {
    VE_TRACE(kTraceError, "%s: VCM::InitializeReceiver failure");
    return -1;
  }
  if (module->SetVideoProtection(kProtectionKeyOnLoss, true) != 0) {
    VE_TRACE(kTraceError, "%s: VCM::SetVideoProtection failure");
    return -1;
  }
  if (module->RegisterReceiveCallback(this) != 0) {
    VE_TRACE(kTraceError, "%s: VCM::RegisterReceiveCallback failure");
    return -1;
  }
  // This callback and the render delay are optional: a failure is traced and the setup goes on,
  // unlike the steps above.
  if (module->RegisterFrameTypeCallback(this) != 0)
    VE_TRACE(kTraceWarning, "%s: VCM::RegisterFrameTypeCallback failure");
  if (module->SetRenderDelay(10) != 0) VE_TRACE(kTraceWarning, "%s: VCM::SetRenderDelay failure");
  VideoCodec codecs[2];
  for (int i = 0; i < 2; ++i) {
    if (VideoCodingModule::Codec(vcmConfig_.get(), i, &codecs[i]) != 0 ||
        module->RegisterReceiveCodec(&codecs[i], numberOfCores_, false) != 0) {
      // Codec 0 is required. A failure for codec 1 is tolerated and the path is still made.
      if (i == 0) return -1;
    }
  }
  const VideoCodec& userCodec = codecs[codecType == 1 ? 1 : 0];
  std::unique_ptr<UserDecodeThread> thread;
  std::unique_ptr<UserUnpacker> own;
  // In custom mode thread and own stay null, and the record ends up with a coding module only.
  if (!customMode()) {
    module->SetReceiverRobustnessMode(0, kNoErrors);
    const bool live = parameters() != nullptr && parameters()->engine_mode() == 1;
    if (!live) {
      module->SetMinReceiverDelay(200);
    } else {
      // Outside live mode the minimum is 200 ms. In live mode an audience member gets the
      // configured default and anyone else 400 ms. The value is read when the path is made, so
      // changing the default does not reach this module later.
      module->SetMinReceiverDelay(readBool("che.audienceMode") ? defaultLiveDelayMs_.load() : 400);
    }
    ThreadWrapper* wrapper = ThreadWrapper::CreateThread(
        live ? &liveDecodingFunction : &decodeThreadFunction, module, kHighestPriority,
        "VideoDecodingThread");
    if (wrapper == nullptr) {
      VE_TRACE(kTraceError, "%s: could not create video decode thread");
      return -1;
    }
    thread.reset(new UserDecodeThread(wrapper));
    unsigned threadId = 0;
    // No error return follows a successful start, and this function has no code to stop a running
    // thread. An error exit added further down would have to stop it first, because the holder
    // would destroy the module the thread works on.
    if (!wrapper->Start(threadId)) {
      VE_TRACE(kTraceError, "%s: could not start video decode thread");
      thread.reset();
      return -1;
    }
    own.reset(new UserUnpacker(new ViEUnpacker(traceId_, bcManager_)));
    ViEUnpacker* u = own->unpacker.get();
    u->RegisterReceiver(this);
    auto* store = dynamic_cast<CheParameterCollection*>(parameters());
    // The extension id comes from the parameter store when there is one, and is 4 otherwise.
    u->RegisterRtpHeaderExtension(kRtpExtensionVideoRotation,
                                  store != nullptr ? store->videoState().values[1] : 4);
    u->SetReceiveCodec(userCodec);
    VideoCodec fec;
    // Clearing the struct also ends the name: strncpy copies at most kPayloadNameSize - 1 bytes,
    // so the last one stays zero. The same holds for red below.
    memset(&fec, 0, sizeof(fec));
    fec.codecType = 4;
    strncpy(fec.plName, "ulpfec", kPayloadNameSize - 1);
    fec.plType = 117;
    u->SetReceiveCodec(fec);
    VideoCodec red;
    memset(&red, 0, sizeof(red));
    red.codecType = 3;
    strncpy(red.plName, "red", kPayloadNameSize - 1);
    red.plType = 116;
    u->SetReceiveCodec(red);
    u->StartReceive();
  }
  // Without an observer the callback is registered as null; OnReceiveStarted is called only on a
  // real one, and after it has been registered.
  VCMVideoFileCallback* fileCallback = nullptr;
  if (VideoFileObserver* hook = videoFileObserver()) fileCallback = hook->FileCallback(uid);
  module->RegisterVideoFileCallback(fileCallback);
  if (fileCallback != nullptr) fileCallback->OnReceiveStarted();
  // The record is filled last, so a failed setup leaves the user without any part of a path and
  // the next packet can try again.
  user->codingModule = std::move(holder);
  user->decodingThread = std::move(thread);
  user->unpacker = std::move(own);
  lastPeriodicKeyFrameMs_ = nowMs();
  return 0;
}

// Takes the module out of the record, resets it with the directory's lock released, and puts it
// back. resetting_ covers the gap: GetCodingModule answers null for this uid meanwhile. Answers -1
// for an unknown user and 0 otherwise, even when there was no module to reset.
int VideoEngine::resetCodingModule(unsigned uid) {
  std::unique_ptr<ParticipantCodingModule> out;
  {
    VideoUser* user = users_->Lock(uid, false);
    if (user == nullptr) return -1;
    {
      // Marked before the module leaves the record, while the directory is still locked. This
      // fixes the order directory first, then resetLock_; taking them the other way round
      // elsewhere could deadlock.
      std::lock_guard<std::mutex> lock(resetLock_);
      resetting_.insert(uid);
    }
    out = std::move(user->codingModule);
    users_->Unlock();
  }
  if (out) static_cast<UserCodingModule*>(out.get())->module->ResetDecoder();
  VideoUser* user = users_->Lock(uid, false);
  if (user != nullptr) {
    // Put back only into an empty slot, so a module that is already there is not replaced.
    if (!user->codingModule) user->codingModule = std::move(out);
    users_->Unlock();
  }
  {
    std::lock_guard<std::mutex> lock(resetLock_);
    // Cleared last: erased any earlier, a packet could find the slot empty and have a second
    // module built.
    resetting_.erase(uid);
  }
  // A user gone meanwhile: its module goes here.
  return 0;
}

// Acts on -4 alone; any other result is returned untouched. For -4 the answer is -1 in every case,
// and the reset happens only if the user's path was made for H.264 (type 1).
int VideoEngine::resetDecoderOrNot(unsigned uid, int result) {
  if (result != -4) return result;
  VideoUser* user = users_->Lock(uid, false);
  if (user == nullptr) return -1;
  const bool h264 = user->codingModule &&
                    static_cast<UserCodingModule*>(user->codingModule.get())->codecType == 1;
  users_->Unlock();
  if (h264) resetCodingModule(uid);
  return -1;
}

int VideoEngine::receiveRtcpPacket(unsigned uid, const unsigned char* data, unsigned length, bool) {
  if (!initialised_ || unpacker_ == nullptr) return -1;
  if (data == nullptr || length == 0 || length > 0xFFFF) return -1;
  // Called for its side effects: the record exists afterwards and lastPacketMs is fresh, so a user
  // sending only RTCP is not timed out. It makes no module and leaves the stream type alone.
  GetCodingModule(uid, false, -1, -1);
  const bool live = parameters() != nullptr && parameters()->engine_mode() == 1;
  // Only standard mode outside live uses the user's own unpacker, with the lock held during the
  // call. Custom mode and live mode both go on to the shared one.
  if (!customMode() && !live) {
    VideoUser* user = users_->Lock(uid, false);
    if (user == nullptr) return 0;
    ViEUnpacker* own = unpackerOf(user);
    // A user known by RTCP alone has no unpacker yet; that is answered with 0, not as an error.
    const int r = own == nullptr ? 0 : own->ReceivedRTCPPacket(uid, data, static_cast<int>(length), 0);
    users_->Unlock();
    return r;
  }
  int requested = 0;
  if (customMode() && codecIndex_ == 1) {
    if (VideoUser* user = users_->Lock(uid, false)) {
      requested = user->requestedStreamType;
      users_->Unlock();
    }
  }
  return unpacker_->ReceivedRTCPPacket(uid, data, static_cast<int>(length), requested);
}

// Callback registered with the user's unpacker: passes the unpacked payload on to that user's
// coding module. The lock is held across IncomingPacket so that teardownUser cannot take the
// module out meanwhile.
int32_t VideoEngine::OnReceivePayload(uint32_t uid, const uint8_t* payload, uint32_t length,
                                      const TavixRtcRTPHeader* header, int) {
  VideoUser* user = users_->Lock(uid, false);
  if (user == nullptr) {
    VE_TRACE(kTraceError, "%s: failed to get participant for uid %u OnReceivePayload", uid);
    return -1;
  }
  VideoCodingModule* module = moduleOf(user);
  if (module == nullptr || header == nullptr) {
    // Shared exit for a missing module and a missing header; the lock is released before the trace
    // is written.
    users_->Unlock();
    VE_TRACE(kTraceError, "%s: failed to get video conding module for uid %u OnReceivePayload", uid);
    return -1;
  }
  const int r = module->IncomingPacket(payload, length, *header, user->currentStreamType);
  users_->Unlock();
  return r;
}

void VideoEngine::RegisterDecoderBcManager(uint32_t uid, BcManager* bc) {
  VideoUser* user = users_->Lock(uid, false);
  if (user == nullptr) return;
  // A user without a module is passed over silently, so nothing is registered until a path exists.
  if (VideoCodingModule* module = moduleOf(user)) module->RegisterDecoderBcManager(bc);
  users_->Unlock();
}

void VideoEngine::RegisterBcManager2Encoder(uint32_t uid, BcManager* bc) {
  sendVcm_->RegisterEncoderBcManager(uid, bc);
}

void VideoEngine::removeRemoteStat(unsigned uid) {
  std::lock_guard<std::mutex> lock(statsLock_);
  remoteReceiveStats_.erase(uid);
}

VideoEngine::RemoteReceiveStat VideoEngine::remoteReceiveStat(unsigned uid) {
  std::lock_guard<std::mutex> lock(statsLock_);
  auto it = remoteReceiveStats_.find(uid);
  // Returns a copy, so the caller needs no lock. find is used instead of the index operator so
  // that asking about an unknown uid does not create an entry.
  return it != remoteReceiveStats_.end() ? it->second : RemoteReceiveStat();
}

// Ends one user's receive path: the decode thread stops before anything it
// calls goes away.
void VideoEngine::teardownUser(unsigned uid) {
  {
    std::lock_guard<std::mutex> lock(renderStateLock_);
    RenderState& state = renderState_[uid];
    state.removed = true;
    state.videoActive = false;
  }
  // Declared outside the locked block so that its destructor, which waits for the decode thread,
  // runs when the function returns and the lock is long released. Moved inside the block, the wait
  // could deadlock with a callback that wants the lock.
  ReceiveParts parts;
  if (VideoUser* user = users_->Lock(uid, false)) {
    parts.take(user);
    // The record itself stays. The mark makes checkUserOffline skip it and lets GetCodingModule
    // recognise a returning user.
    user->removed = true;
    users_->Unlock();
  }
  bcManager_->RemoveUser(uid);
  // A failure here is only traced; the remaining steps still run so that no module keeps state for
  // the user.
  if (!unpacker_->StopDecodeThread(uid)) {
    Trace::Add(kTraceError, kTraceVideo, traceId_, "uid (%u) disconnect, stop its decode thread false",
               uid);
  }
  syncModule_->RemoveUser(uid);
  unpacker_->RemoveRemoteVideo(uid);
  removeRemoteStat(uid);
}

int VideoEngine::stopRemoteVideo(unsigned uid) {
  VE_TRACE(kTraceApiCall, "%s: uid=%d", uid);
  // Decoding stops before the renderer goes, so that no frame reaches it after.
  teardownUser(uid);
  stopRemoteRenderWithUid(uid);
  std::deque<unsigned> remotes;
  users_->RemoteUids(&remotes);
  // Torn-down users remain in the directory, so an empty list is not the test: what counts is
  // whether any record is not marked removed.
  bool anyLeft = false;
  for (unsigned other : remotes) {
    VideoUser* o = users_->Lock(other, false);
    if (o != nullptr) {
      anyLeft = anyLeft || !o->removed;
      users_->Unlock();
    }
  }
  // With nobody left, shared receiving stops as well. GetCodingModule starts it again when a
  // user's path is next made.
  if (!anyLeft) {
    unpacker_->StopReceive();
    VE_TRACE(kTraceApiCall, "%s");
    remoteRendering_ = false;
    sendVcm_->ForceQuickEncKeyFrame(true);
  }
  return 0;
}

// Periodic check in two halves: first the send statistics, in either mode, then the timeouts, in
// custom mode only. It always answers 0.
int VideoEngine::checkUserOffline() {
  const int64_t now = nowMs();
  // The first call has no earlier time to measure from, so it clears the counters and sets the
  // starting point; rates are reported from the second call on.
  if (lastStatTimeMs_ == 0) {
    lastStatTimeMs_ = now;
    {
      std::lock_guard<std::mutex> lock(statsLock_);
      highStream_.bytes = lowStream_.bytes = 0;
      highStream_.packets = lowStream_.packets = 0;
      highStream_.frames = lowStream_.frames = 0;
      for (auto& stat : remoteReceiveStats_) stat.second = RemoteReceiveStat();
    }
    EncoderStats stats;
    sendVcm_->GetEncoderStatistics(&stats);
  } else {
    // Computed before lastStatTimeMs_ moves on, and ahead of the report that follows.
    statElapsedMs_ = now - lastStatTimeMs_;
    lastStatTimeMs_ = now;
    onLocalVideoSendStat();
  }
  if (!customMode()) return 0;
  std::deque<unsigned> remotes;
  users_->RemoteUids(&remotes);
  for (unsigned uid : remotes) {
    int64_t lastPacket = 0, lastVideo = 0;
    bool removed = false;
    // The fields are copied and the lock released, because the teardown and the listener call
    // below must not run under it.
    if (VideoUser* user = users_->Lock(uid, false)) {
      lastPacket = user->lastPacketMs;
      lastVideo = user->lastVideoMs;
      removed = user->removed;
      users_->Unlock();
    }
    // Without this a departed user, whose last packet time stays old, would be torn down again at
    // every check.
    if (removed) continue;
    // 0 stands for no packet so far and never times out. With the last packet at 10000 the user
    // survives a check at 14000 and is torn down at 14001.
    if (lastPacket != 0 && now - lastPacket > 4000) {
      Trace::Add(kTraceStateInfo, kTraceVideo, traceId_, "uid (%u) disconnect, %lld - %lld = %lld", uid,
                 static_cast<long long>(now), static_cast<long long>(lastPacket),
                 static_cast<long long>(now - lastPacket));
      teardownUser(uid);
      stopRemoteRenderWithUid(uid);
    } else if (lastVideo != 0 && now - lastVideo > 4000) {
      if (VideoUser* user = users_->Lock(uid, false)) {
        user->videoActive = false;
        users_->Unlock();
      }
      {
        std::lock_guard<std::mutex> lock(renderStateLock_);
        renderState_[uid].videoActive = false;
      }
      if (IVideoListener* l = listener()) l->onRemoteVideoInterrupted(uid, static_cast<int>(now - lastVideo));
    }
  }
  return 0;
}

// Asks the other side, through the listener, to send stream type. The request is dropped if that
// type is both current and last requested, or if a network override holds.
void VideoEngine::switchStream(unsigned uid, int type, bool fromNetworkObserver) {
  // These defaults serve an unknown uid: with last at -1 the early return below cannot match, so
  // the request still goes out.
  int current = 0, last = -1, count = 0;
  int64_t overrideMs = -1;
  bool exists = false;
  if (VideoUser* user = users_->Lock(uid, false)) {
    exists = true;
    current = user->currentStreamType;
    last = user->requestedStreamType;
    count = user->requestCount;
    overrideMs = user->networkOverrideMs;
    users_->Unlock();
  }
  (void)count;
  Trace::Add(kTraceStateInfo, kTraceVideo, traceId_,
             "switchStream (%u): current %d lastRequested %d newRequested %d", uid, current, last, type);
  if (current == type && last == type) return;
  // While a network override is set, a user's wish for type 0 is noted in the record but not sent.
  // Type 1, or a call from the network observer itself, passes.
  if (exists && overrideMs != -1 && !fromNetworkObserver && type == 0 && customMode()) {
    Trace::Add(kTraceStateInfo, kTraceVideo, traceId_,
               "switchStream (uid %u fromNetOb %d): overwrite by netOb, not to switch to %d", uid, 0, type);
    if (VideoUser* user = users_->Lock(uid, false)) {
      user->requestedStreamType = 0;
      users_->Unlock();
    }
    return;
  }
  if (IVideoListener* l = listener()) l->switchVideoStream(uid, static_cast<IVideoListener::VideoStreamType>(type));
  Trace::Add(kTraceStateInfo, kTraceVideo, traceId_, "switchStream (uid %u fromNetOb %d): switch to %d",
             uid, fromNetworkObserver ? 1 : 0, type);
  // A switch made by the network observer leaves requestedStreamType alone, so the user's own
  // choice is still known afterwards.
  if (!fromNetworkObserver) {
    if (VideoUser* user = users_->Lock(uid, false)) {
      user->requestedStreamType = type;
      user->requestCount += 1;
      users_->Unlock();
    }
  }
}

int VideoEngine::SetUserStream(unsigned uid, int stream) {
  // 0 and 1 are passed on as they are; 2 answers -22 before any state is changed.
  if (stream > 1) return -22;
  notManyParties_ = false;
  switchStream(uid, stream != 0 ? 1 : 0, false);
  return 0;
}

// Where the delay lives depends on the mode: in the coding module in standard mode; in custom mode
// in the FEC decoder while recording, otherwise in the renderer. A user without the part in
// question answers 0.
int VideoEngine::GetVideoDelayInMs(uint32_t uid) {
  if (!customMode()) {
    VideoUser* user = users_->Lock(uid, false);
    if (user == nullptr) return 0;
    VideoCodingModule* module = moduleOf(user);
    const int delay = module != nullptr ? module->Delay() : 0;
    users_->Unlock();
    return delay;
  }
  if (readBool("che.video.recording")) return unpacker_->GetFecDecoderDelayInMs(uid);
  // The sync module asks from the process thread while the engine thread may be
  // adding or removing this user's renderer: the manager's shared lock keeps the
  // renderer alive and its table still while we use it.
  ViERenderManagerScoped scoped(*renderManager_);
  ViERenderer* renderer = scoped.Renderer(static_cast<int32_t>(uid));
  return renderer != nullptr ? renderer->GetExpectedRenderDelay() : 0;
}

void VideoEngine::SetVideoMinimumDelay(uint32_t uid, int ms, bool alsoMaximum) {
  setVideoMinimumDelay(uid, ms, alsoMaximum);
}

// Counterpart of GetVideoDelayInMs. While recording in custom mode both the FEC decoder and the
// renderer are set, but the answer is the renderer's, so it is -1 without one. alsoMaximum has no
// effect in custom mode.
int VideoEngine::setVideoMinimumDelay(unsigned uid, int ms, bool alsoMaximum) {
  if (customMode()) {
    if (readBool("che.video.recording")) unpacker_->SetFecDecoderDelayInMs(uid, ms);
    ViERenderManagerScoped scoped(*renderManager_);  // see GetVideoDelayInMs
    ViERenderer* renderer = scoped.Renderer(static_cast<int32_t>(uid));
    return renderer != nullptr ? renderer->SetExpectedRenderDelay(ms) : -1;
  }
  {
    // In standard mode the coding module carries the whole delay, so the renderer's is set to 0
    // and the two do not add up. The inner block releases the render manager before the directory
    // is locked.
    ViERenderManagerScoped scoped(*renderManager_);
    if (ViERenderer* renderer = scoped.Renderer(static_cast<int32_t>(uid)))
      renderer->SetExpectedRenderDelay(0);
  }
  VideoUser* user = users_->Lock(uid, false);
  if (user == nullptr) return -1;
  if (VideoCodingModule* module = moduleOf(user)) {
    module->SetMinimumPlayoutDelay(static_cast<uint32_t>(std::max(ms, 0)));
    // Leaves 150 ms of room above the minimum: 300 gives a range of 300 to 450, and -20 counts as
    // 0, giving 0 to 150.
    if (alsoMaximum) module->SetMaximumPlayoutDelay(static_cast<uint32_t>(std::max(ms, 0) + 150));
  }
  users_->Unlock();
  return 0;
}

// Has no effect in custom mode. Otherwise negative values count as 0, and a user without a module
// is passed over.
void VideoEngine::SetVideoMaximumDelay(uint32_t uid, int ms) {
  if (customMode()) return;
  VideoUser* user = users_->Lock(uid, false);
  if (user == nullptr) return;
  if (VideoCodingModule* module = moduleOf(user)) module->SetMaximumPlayoutDelay(static_cast<uint32_t>(std::max(ms, 0)));
  users_->Unlock();
}

int VideoEngine::setVideoMinimumPlayout(unsigned uid, int ms) { return setVideoMinimumDelay(uid, ms, false); }

int VideoEngine::setDefaultLiveVideoDelay(int ms) {
  // Both limits are allowed: 200 and 10000 pass, 199 is refused and the previous default stays.
  // The new value applies to live audience paths made afterwards.
  if (ms < 200 || ms > 10000) {
    VE_TRACE(kTraceError, "%s: invalid default live video delay: %d", ms);
    return -1;
  }
  defaultLiveDelayMs_ = ms;
  return 0;
}

int VideoEngine::enableAvSync(bool on) {
  if (!initialised_) return -1;
  VE_TRACE(kTraceApiCall, "%s %d", on ? 1 : 0);
  return syncModule_->EnableAvSync(on);
}

bool VideoEngine::SetRembStatus() {
  // The same RTP module is registered in both roles, as sender of REMB messages and as a receive
  // channel.
  remb_->AddRembSender(rtpRtcp_);
  remb_->AddReceiveChannel(rtpRtcp_);
  return true;
}

// ------------------------------------------- wrapping bitrate estimator

WrappingBitrateEstimator::WrappingBitrateEstimator(RemoteBitrateObserver* observer, Clock* clock,
                                                   RateControlType controlType, uint32_t minBitrate)
    : observer_(observer), clock_(clock), controlType_(controlType), minBitrate_(minBitrate) {
  // Called without the lock, as no other thread can know the object yet. Every other call comes
  // from IncomingPacket with lock_ held.
  PickEstimator();
}

WrappingBitrateEstimator::~WrappingBitrateEstimator() = default;

void WrappingBitrateEstimator::PickEstimator() {
  if (usingAbsoluteSendTime_) {
    // The replacement starts from nothing: whatever the previous estimator had learned about the
    // streams is lost with it, so switching has a price.
    estimator_.reset(
        AbsoluteSendTimeRemoteBitrateEstimatorFactory().Create(observer_, clock_, controlType_, minBitrate_));
  } else {
    estimator_.reset(RemoteBitrateEstimatorFactory().Create(observer_, clock_, controlType_, minBitrate_));
  }
}

// This and the other forwarding methods take the lock because IncomingPacket may replace the
// estimator at any time; a call outside it could reach one already destroyed.
void WrappingBitrateEstimator::OnRttUpdate(uint32_t rtt) {
  std::lock_guard<std::mutex> lock(lock_);
  estimator_->OnRttUpdate(rtt);
}

void WrappingBitrateEstimator::IncomingPacket(int64_t arrivalTimeMs, size_t payloadSize,
                                              const RTPHeader& header) {
  std::lock_guard<std::mutex> lock(lock_);
  // The switch is lopsided on purpose of the counter: one packet with the absolute send time
  // changes over at once, while going back takes kStreamTimeOutPackets packets in a row without
  // it. A single packet that carries it sets the count back to 0.
  if (header.extension.hasAbsoluteSendTime) {
    if (!usingAbsoluteSendTime_) {
      usingAbsoluteSendTime_ = true;
      PickEstimator();
    }
    packetsSinceAbsoluteSendTime_ = 0;
  } else if (usingAbsoluteSendTime_) {
    if (++packetsSinceAbsoluteSendTime_ >= kStreamTimeOutPackets) {
      usingAbsoluteSendTime_ = false;
      PickEstimator();
    }
  }
  // Runs after a possible switch, so the packet that caused it is the first one the new estimator
  // sees.
  estimator_->IncomingPacket(arrivalTimeMs, payloadSize, header);
}

void WrappingBitrateEstimator::RemoveStream(unsigned int ssrc) {
  std::lock_guard<std::mutex> lock(lock_);
  estimator_->RemoveStream(ssrc);
}

bool WrappingBitrateEstimator::LatestEstimate(std::vector<unsigned int>* ssrcs,
                                              unsigned int* bitrate) const {
  std::lock_guard<std::mutex> lock(lock_);
  return estimator_->LatestEstimate(ssrcs, bitrate);
}

bool WrappingBitrateEstimator::GetStats(void* output) const {
  std::lock_guard<std::mutex> lock(lock_);
  return estimator_->GetStats(output);
}

int32_t WrappingBitrateEstimator::Process() {
  std::lock_guard<std::mutex> lock(lock_);
  return estimator_->Process();
}

int32_t WrappingBitrateEstimator::TimeUntilNextProcess() {
  std::lock_guard<std::mutex> lock(lock_);
  return estimator_->TimeUntilNextProcess();
}

namespace {

IVideoEngine* makeVideoEngine(MediaEngineContext& context, IChatEngineObserver* observer,
                              void* videoSync) {
  // The void pointer must have been made from a ChEVideoSync pointer: static_cast gives back the
  // right address only for that same type.
  return createVideoEngine(context, observer, static_cast<ChEVideoSync*>(videoSync));
}

// Puts the maker in the chat engine's table when this library is linked in.
struct VideoEngineRegistrar {
  // Runs during static initialisation, before main. The registration depends on the object below,
  // so the maker is present only if this object file ends up in the program.
  VideoEngineRegistrar() { mediaEngineMakers().createVideoEngine = &makeVideoEngine; }
} videoEngineRegistrar;

}  // namespace

}  // namespace media
}  // namespace tavix
