// The call's media packet encryption: own audio and video payloads are
// encrypted before they leave the media path, received ones verified and
// decrypted before the media engine sees them. The format is the peers':
// AES-XTS with the same tweak for every packet, a byte-sum checksum and no
// replay check, behind a 10-byte big-endian header (service-clock seconds,
// sequence number, plaintext length, checksum).
//
// Threads: each of the four paths (audio/video, send/receive) runs on a
// thread of its own with its own buffer and cipher context; key, IV and
// cipher are fixed after construction; the last error report is an atomic.
// A path entered by a second thread while another is in it refuses that
// packet (logged, counted as stopped) rather than share its buffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/commons/plugin_encryption.h"
#include "sdk/rtc/call_base/packet_observer_filter.h"

namespace tavix {
namespace rtc {

class IEngineCallContext;

class PacketEncryption : public IPacketObserverFilter {
 public:
  static constexpr size_t kBufferSize = 1442;
  static constexpr size_t kHeaderSize = 10;
  static constexpr uint64_t kReportIntervalMs = 2000;
  static constexpr int kDecryptError = 120;

  explicit PacketEncryption(IEngineCallContext& call);
  ~PacketEncryption() override;
  PacketEncryption(const PacketEncryption&) = delete;
  PacketEncryption& operator=(const PacketEncryption&) = delete;

  int onFilterAudioPacket(audio_packet_t& packet) override;
  int onFilterVideoPacket(video_packet_t& packet) override;

  // The call manager keeps the filter only when both exist.
  bool hasAdapter() const { return adapter_ != nullptr; }
  bool hasCipher() const { return cipher_ != nullptr; }
  const std::vector<unsigned char>& key() const { return key_; }
  const std::vector<unsigned char>& iv() const { return iv_; }

  int onSendPacket(plugin::EncryptionContext& context, rtc_packet_t& packet, std::vector<unsigned char>& buffer,
                   uint32_t seconds);
  int onRecvPacket(plugin::EncryptionContext& context, rtc_packet_t& packet, std::vector<unsigned char>& buffer,
                   uint32_t seconds);
  // Packets of the path refused because another thread was in it.
  uint32_t refused(bool audio, bool send) const {
    return refused_[audio ? (send ? AUDIO_SEND : AUDIO_RECV) : (send ? VIDEO_SEND : VIDEO_RECV)].load();
  }
  // Reports |code| unless the last report is less than 2000 ms before |now|;
  // true when it reported.
  bool reportDecryptError(uint64_t now, int code);

  // The byte sum of |data| modulo 65536.
  static uint16_t checksum(const unsigned char* data, size_t length);

 private:
  enum Path { AUDIO_RECV = 0, AUDIO_SEND = 1, VIDEO_RECV = 2, VIDEO_SEND = 3 };

  struct EncryptionObjects {
    plugin::EncryptionContext* contexts[4] = {nullptr, nullptr, nullptr, nullptr};
    void destroy(plugin::PluginEncryption* adapter);
  };

  // Holds a path for the thread that found it free.
  class PathGuard {
   public:
    explicit PathGuard(std::atomic<bool>& busy)
        : busy_(busy), entered_(!busy.exchange(true, std::memory_order_acquire)) {}
    ~PathGuard() {
      if (entered_) busy_.store(false, std::memory_order_release);
    }
    PathGuard(const PathGuard&) = delete;
    PathGuard& operator=(const PathGuard&) = delete;
    bool entered() const { return entered_; }

   private:
    std::atomic<bool>& busy_;
    const bool entered_;
  };

  void generateXTSKeyAndIv();
  int filter(rtc_packet_t& packet, bool audio);
  // Reports when due, then logs |line| (none when null).
  void failReceive(const rtc_packet_t& packet, const char* line);

  IEngineCallContext& call_;
  std::vector<unsigned char> buffers_[4];
  std::vector<unsigned char> key_;
  std::vector<unsigned char> iv_;
  plugin::PluginEncryption* adapter_ = nullptr;
  const void* cipher_ = nullptr;
  EncryptionObjects* objects_ = nullptr;
  std::atomic<bool> busy_[4] = {};
  std::atomic<uint32_t> refused_[4] = {};
  // Receive time of the last report; -1 before the first.
  std::atomic<int64_t> lastReport_{-1};
};

}  // namespace rtc
}  // namespace tavix
