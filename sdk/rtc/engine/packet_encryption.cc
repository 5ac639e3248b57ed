/*
 * Encrypts own media payloads and decrypts received ones in place, through a cipher plugin.
 * Construction fetches the plugin, sizes the buffers and derives key, IV and cipher; without a
 * plugin or cipher, objects_ stays null and no packet is processed. Both packet hooks lead to
 * filter, which picks the path, claims it, makes its cipher context on first use and calls
 * onSendPacket or onRecvPacket. A result of 0 means the packet was handled, -1 a failed send and 1
 * a failed receive or a missing cipher or context.
 */
#include "sdk/rtc/engine/packet_encryption.h"

#include <cstring>

#include "sdk/commons/log.h"
#include "sdk/commons/plugin_manager.h"
#include "sdk/commons/steady_clock.h"
#include "sdk/rtc/engine/call_context_api.h"
#include "sdk/rtc/engine/call_parameters.h"
#include "sdk/rtc/engine/rtc_context.h"

namespace tavix {
namespace rtc {

using commons::log;
using commons::LOG_FILTER_ERROR;
using commons::LOG_FILTER_INFO;

namespace {

void put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}

void put32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Each byte is widened before its shift: as a plain int, a first byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t get32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

}  // namespace

// Paths that never carried a packet have a null context and are skipped. Clearing through the
// reference makes a second call harmless.
void PacketEncryption::EncryptionObjects::destroy(plugin::PluginEncryption* adapter) {
  for (plugin::EncryptionContext*& c : contexts) {
    if (c != nullptr && adapter != nullptr) adapter->destroyCipherContext(c);
    c = nullptr;
  }
}

PacketEncryption::PacketEncryption(IEngineCallContext& call) : call_(call) {
  PluginManager* manager = call_.rtcContext().pluginManager();
  adapter_ = manager != nullptr ? manager->getEncryptionPlugin() : nullptr;
  if (adapter_ == nullptr) return;
  for (auto& b : buffers_) b.resize(kBufferSize);
  generateXTSKeyAndIv();
}

// The contexts go back through adapter_, so the plugin must outlive this object, and no path may
// still be inside filter.
PacketEncryption::~PacketEncryption() {
  if (objects_ != nullptr) {
    objects_->destroy(adapter_);
    delete objects_;
  }
}

void PacketEncryption::generateXTSKeyAndIv() {
  CallParameterCollection& parameters = call_.parameters();
  std::string mode = parameters.misc.encryptionMode.value();
  if (mode.empty()) mode = "aes-128-xts";
  // Built at run time from the three parts; never logged.
  std::string password = call_.rtcContext().appId() + call_.channelName() + parameters.misc.encryptionMasterKey.value();
  cipher_ = adapter_->generateKeyAndIv(mode.c_str(), password, key_, iv_);
  // A null cipher leaves objects_ null, and filter then answers 1 to each packet it gets.
  if (cipher_ != nullptr) objects_ = new EncryptionObjects();
}

// Wraps at 16 bits: 300 bytes of 255 add up to 76500 and give 10964.
uint16_t PacketEncryption::checksum(const unsigned char* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum += data[i];
  return static_cast<uint16_t>(sum);
}

int PacketEncryption::onFilterAudioPacket(audio_packet_t& packet) {
  // The flag byte of an audio packet marks a payload to be protected.
  if (packet.vad == 0) return 0;
  int result = filter(packet, true);
  return result;
}

int PacketEncryption::onFilterVideoPacket(video_packet_t& packet) { return filter(packet, false); }

int PacketEncryption::filter(rtc_packet_t& packet, bool audio) {
  if (objects_ == nullptr) return 1;
  // A uid of 0 marks the client's own packet and so decides the direction. Own packets are timed
  // by their send time, received ones by the clock now.
  bool own = packet.uid == 0;
  Path path = audio ? (own ? AUDIO_SEND : AUDIO_RECV) : (own ? VIDEO_SEND : VIDEO_RECV);
  uint64_t t = own ? packet.sent_ts : commons::steady_now_ms();
  // A path's buffer and cipher context are one thread's at a time, without a
  // lock: a second thread that comes while the path is busy is turned away
  // (its packet stopped). Used by two at once, the path made two contexts
  // and lost one, and the two packets shared one buffer.
  PathGuard guard(busy_[path]);
  if (!guard.entered()) {
    // Logs the 1st, 1000th, 2000th refusal and so on, counted per path, so a lasting clash does
    // not flood the log.
    const uint32_t n = ++refused_[path];
    if (n == 1 || n % 1000 == 0)
      log(LOG_FILTER_ERROR, "packet encryption: the %s %s path is in use by another thread: %u packets refused",
          audio ? "audio" : "video", own ? "send" : "receive", n);
    const int result = own ? -1 : 1;
    if (audio) {
      onAudioStats(result, static_cast<audio_packet_t&>(packet), t);
    } else {
      onVideoStats(result, static_cast<video_packet_t&>(packet), t);
    }
    return result;
  }
  plugin::EncryptionContext*& context = objects_->contexts[path];
  // Made under the guard by the path's first packet and kept until destruction. After a failure
  // the slot stays null, so the next packet tries again.
  if (context == nullptr) context = adapter_->createCipherContext(cipher_);
  if (context == nullptr) return 1;
  uint32_t seconds = static_cast<uint32_t>(call_.serverTimeAt(t) / 1000);
  int result = own ? onSendPacket(*context, packet, buffers_[path], seconds)
                   : onRecvPacket(*context, packet, buffers_[path], seconds);
  if (audio) {
    onAudioStats(result, static_cast<audio_packet_t&>(packet), t);
  } else {
    onVideoStats(result, static_cast<video_packet_t&>(packet), t);
  }
  return result;
}

int PacketEncryption::onSendPacket(plugin::EncryptionContext& context, rtc_packet_t& packet,
                                   std::vector<unsigned char>& buffer, uint32_t seconds) {
  size_t length = packet.payload.size();
  // Room for the header and for padding to a full block. With the 1442-byte buffer the longest
  // payload is 1416 bytes, which pads to 1424 and makes a 1434-byte packet.
  if (buffer.size() < length + kHeaderSize + 16) return -1;
  unsigned char* header = buffer.data();
  put32(header, seconds);
  put16(header + 4, static_cast<uint16_t>(packet.sequence));
  put16(header + 6, static_cast<uint16_t>(length));
  // Taken before the padding is added, because the receiver sums only the plaintext length given
  // in the header.
  put16(header + 8, checksum(reinterpret_cast<const unsigned char*>(packet.payload.data()), length));
  // Up to the next multiple of 16: 100 bytes become 112, and 122 with the header. An empty payload
  // stays at 0 and ends in the error branch below, which wants at least one byte produced.
  size_t rounded = (length + 15) / 16 * 16;
  packet.payload.resize(rounded, '\0');
  int produced = adapter_->encryptBuffer(context, header + kHeaderSize,
                                         reinterpret_cast<const unsigned char*>(packet.payload.data()),
                                         static_cast<int>(rounded), key_.data(), iv_.data());
  if (produced < 1 || static_cast<size_t>(produced) != rounded) {
    // Takes the padding off again, so a failed packet keeps its original payload.
    packet.payload.resize(length);
    log(LOG_FILTER_ERROR, "packet encrypt error: roundup_length/encrypt_length: %d/%d", static_cast<int>(rounded),
        produced);
    return -1;
  }
  packet.payload.assign(reinterpret_cast<const char*>(buffer.data()), kHeaderSize + rounded);
  packet.length = static_cast<uint16_t>(kHeaderSize + rounded);
  return 0;
}

// The log line shares the limit of the error report, so a run of bad packets yields one line per
// interval at most.
void PacketEncryption::failReceive(const rtc_packet_t& packet, const char* line) {
  if (!reportDecryptError(packet.recv_ts, kDecryptError)) return;
  if (line != nullptr) log(LOG_FILTER_INFO, "%s", line);
}

int PacketEncryption::onRecvPacket(plugin::EncryptionContext& context, rtc_packet_t& packet,
                                   std::vector<unsigned char>& buffer, uint32_t seconds) {
  size_t size = packet.payload.size();
  // The size test comes first, as the unsigned subtraction would wrap for anything shorter than a
  // header. The smallest size that passes is 26: the header and one block.
  if (size < kHeaderSize + 1 || (size - kHeaderSize) % 16 != 0) {
    failReceive(packet, nullptr);
    return 1;
  }
  const unsigned char* in = reinterpret_cast<const unsigned char*>(packet.payload.data());
  uint32_t headerSeconds = get32(in);
  uint16_t headerSequence = get16(in + 4);
  uint16_t length = get16(in + 6);
  uint16_t expected = get16(in + 8);
  char line[256];
  if (headerSequence != static_cast<uint16_t>(packet.sequence)) {
    if (reportDecryptError(packet.recv_ts, kDecryptError)) {
      log(LOG_FILTER_ERROR, "packet decrypt error: verify failed, seq: %d %d, server ts: %u %u", headerSequence,
          static_cast<int>(static_cast<uint16_t>(packet.sequence)), headerSeconds, seconds);
    }
    return 1;
  }
  size_t cipherLength = size - kHeaderSize;
  // The length comes from the packet itself, so it is bounded before the checksum and the final
  // copy read that many bytes from the buffer.
  if (buffer.size() < cipherLength || length > cipherLength) {
    failReceive(packet, nullptr);
    return 1;
  }
  int produced = adapter_->decryptBuffer(context, buffer.data(), in + kHeaderSize, static_cast<int>(cipherLength),
                                         key_.data(), iv_.data());
  if (produced < 1 || static_cast<size_t>(produced) != cipherLength) {
    std::snprintf(line, sizeof(line), "packet decrypt error: len0/len1: %d %d", static_cast<int>(cipherLength),
                  produced);
    failReceive(packet, line);
    return 1;
  }
  uint16_t actual = checksum(buffer.data(), length);
  if (actual != expected) {
    std::snprintf(line, sizeof(line), "packet decrypt error: packet %d len %d len0/len1 %d/%d checksum exp/act %u/%u",
                  static_cast<int>(static_cast<uint16_t>(packet.sequence)), length, length, static_cast<int>(size),
                  expected, actual);
    failReceive(packet, line);
    return 1;
  }
  // The payload is replaced only after every test has passed; a refused packet still holds what
  // arrived.
  packet.payload.assign(reinterpret_cast<const char*>(buffer.data()), length);
  packet.length = length;
  return 0;
}

bool PacketEncryption::reportDecryptError(uint64_t now, int code) {
  int64_t t = static_cast<int64_t>(now);
  int64_t last = lastReport_.load();
  // A failed exchange reloads last and the interval is tested again, so of two receive threads
  // failing together only one reports. After a report at 5000, a packet received at 6999 stays
  // silent and one at 7000 reports; one received before 5000 stays silent too.
  do {
    if (last >= 0 && t - last < static_cast<int64_t>(kReportIntervalMs)) return false;
  } while (!lastReport_.compare_exchange_weak(last, t));
  call_.rtcContext().notifier().onError(code, nullptr);
  return true;
}

}  // namespace rtc
}  // namespace tavix
