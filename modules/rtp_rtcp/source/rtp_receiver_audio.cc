// The audio receive strategy: telephone events (RFC 4733) kept as a set of
// events that are on, comfort noise per clock rate, single-block RED
// unwrapped, the per-source energy levels and the frequency of the last media
// packet.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "modules/rtp_rtcp/source/rtp_receiver_strategy.h"
#include "modules/rtp_rtcp/source/rtp_trace_event.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {
namespace {

constexpr int kMaxEventsPerPacket = 10;
constexpr int kEventBytes = 4;
// Events above this one are not tones a decoder can play.
constexpr uint8_t kHighestForwardedEvent = 15;

class RTPReceiverAudio : public RTPReceiverStrategy, public TelephoneEventHandler {
 public:
  RTPReceiverAudio(int32_t id, RtpData* data_callback, RtpAudioFeedback* incoming_messages_callback)
      : RTPReceiverStrategy(data_callback),
        id_(id),
        cb_audio_feedback_(incoming_messages_callback) {
    last_payload_.Audio.channels = 1;
  }

  // ---- TelephoneEventHandler
  void SetTelephoneEventForwardToDecoder(bool forward_to_decoder) override {
    CriticalSectionScoped lock(crit_sect_.get());
    telephone_event_forward_to_decoder_ = forward_to_decoder;
  }
  bool TelephoneEventForwardToDecoder() const override {
    CriticalSectionScoped lock(crit_sect_.get());
    return telephone_event_forward_to_decoder_;
  }
  bool TelephoneEventPayloadType(int8_t payload_type) const override {
    CriticalSectionScoped lock(crit_sect_.get());
    return telephone_event_payload_type_ == payload_type;
  }

  // ---- RTPReceiverStrategy
  TelephoneEventHandler* GetTelephoneEventHandler() override { return this; }

  int32_t OnNewPayloadTypeCreated(const char payload_name[32], int8_t payload_type,
                                  uint32_t frequency) override {
    CriticalSectionScoped lock(crit_sect_.get());
    if (strncasecmp(payload_name, "telephone-event", 15) == 0) {
      telephone_event_payload_type_ = payload_type;
    }
    if (strncasecmp(payload_name, "cn", 2) == 0) {
      switch (frequency) {
        case 8000:
          cng_nb_payload_type_ = payload_type;
          break;
        case 16000:
          cng_wb_payload_type_ = payload_type;
          break;
        case 32000:
          cng_swb_payload_type_ = payload_type;
          break;
        case 48000:
          cng_fb_payload_type_ = payload_type;
          break;
        default:
          return -1;
      }
    }
    return 0;
  }

  int32_t CheckPayloadChanged(int8_t payload_type, PayloadUnion*, bool* should_reset_statistics,
                              bool* should_discard_changes) override {
    *should_discard_changes = false;
    *should_reset_statistics = false;
    if (TelephoneEventPayloadType(payload_type)) {
      // Events do not change the media codec.
      *should_discard_changes = true;
      return 0;
    }
    uint32_t frequency = 0;
    bool changed = false;
    if (CNGPayloadType(payload_type, &frequency, &changed)) {
      *should_discard_changes = true;
      *should_reset_statistics = changed;
    }
    return 0;
  }

  int32_t ParseRtpPacket(TavixRtcRTPHeader* header, const PayloadUnion& specific, bool is_red,
                         const uint8_t* payload, int payload_length, int64_t, bool) override {
    AddRtpTraceEvent(RTP_TRACE_CATEGORY(kRtpTraceCategory), 'B', "Audio::ParseRtp", 0, "seqnum",
                     header->header.sequenceNumber, "timestamp", header->header.timestamp);
    const int32_t result =
        ParseAudioCodecSpecific(header, payload, payload_length, specific.Audio, is_red);
    AddRtpTraceEvent(RTP_TRACE_CATEGORY(kRtpTraceCategory), 'E', "Audio::ParseRtp", 0);
    return result;
  }

  int GetPayloadTypeFrequency() const override {
    CriticalSectionScoped lock(crit_sect_.get());
    return last_received_g722_ ? 8000 : static_cast<int>(last_received_frequency_);
  }

  int ProcessDeadOrAlive(uint16_t last_payload_length) const override {
    // Short packets are comfort noise or events: the stream lives on without
    // media.
    return last_payload_length < 10 ? 1 : 0;
  }

  bool ShouldReportCsrcChanges(uint8_t payload_type) const override {
    return !TelephoneEventPayloadType(static_cast<int8_t>(payload_type));
  }

  int32_t InvokeOnInitializeDecoder(RtpFeedback* callback, int32_t id, int8_t payload_type,
                                    const char payload_name[32],
                                    const PayloadUnion& specific) const override {
    if (callback->OnInitializeDecoder(id, payload_type, payload_name,
                                      static_cast<int>(specific.Audio.frequency),
                                      specific.Audio.channels, specific.Audio.rate) == -1) {
      Trace::Add(kTraceError, kTraceRtpRtcp, id_,
                 "Failed to create video decoder for payload type:%d", payload_type);
      return -1;
    }
    return 0;
  }

  int Energy(uint8_t array_of_energy[kRtpCsrcSize]) const override {
    CriticalSectionScoped lock(crit_sect_.get());
    if (num_energy_ > 0) std::memcpy(array_of_energy, current_remote_energy_, num_energy_);
    return num_energy_;
  }

 private:
  // True for a comfort-noise type: its clock rate in |frequency|, and
  // |changed| when another comfort-noise type was current.
  bool CNGPayloadType(int8_t payload_type, uint32_t* frequency, bool* changed) {
    CriticalSectionScoped lock(crit_sect_.get());
    *changed = false;
    if (payload_type == -1) return false;
    if (cng_nb_payload_type_ == payload_type) {
      *frequency = 8000;
    } else if (cng_wb_payload_type_ == payload_type) {
      // G.722 runs its RTP clock at 8 kHz.
      *frequency = last_received_g722_ ? 8000 : 16000;
    } else if (cng_swb_payload_type_ == payload_type) {
      *frequency = 32000;
    } else if (cng_fb_payload_type_ == payload_type) {
      *frequency = 48000;
    } else {
      last_received_g722_ = g722_payload_type_ == payload_type;
      return false;
    }
    if (cng_payload_type_ != -1 && cng_payload_type_ != payload_type) *changed = true;
    cng_payload_type_ = payload_type;
    return true;
  }

  int32_t ParseAudioCodecSpecific(TavixRtcRTPHeader* header, const uint8_t* payload,
                                  int payload_length, const AudioPayload& audio, bool is_red) {
    {
      CriticalSectionScoped lock(crit_sect_.get());
      const uint8_t count = header->header.numCSRCs > kRtpCsrcSize
                                ? static_cast<uint8_t>(kRtpCsrcSize)
                                : header->header.numCSRCs;
      header->audio.numEnergy = count;
      num_energy_ = count;
      std::memcpy(current_remote_energy_, header->audio.arrOfEnergy, count);
    }
    const int data_length = payload_length - header->header.paddingLength;
    if (data_length <= 0) return 0;
    const int8_t payload_type = static_cast<int8_t>(header->header.payloadType);
    const bool telephone_event = TelephoneEventPayloadType(payload_type);
    uint32_t cng_frequency = 0;
    bool cng_changed = false;
    const bool cng = CNGPayloadType(payload_type, &cng_frequency, &cng_changed);

    if (telephone_event) {
      // RFC 4733: four bytes per event, the end bit in the second.
      if (data_length % kEventBytes != 0) return -1;
      const int events = std::min(data_length / kEventBytes, kMaxEventsPerPacket);
      CriticalSectionScoped lock(crit_sect_.get());
      for (int i = 0; i < events; ++i) {
        const uint8_t event = payload[kEventBytes * i];
        const bool end = (payload[kEventBytes * i + 1] & 0x80) != 0;
        const bool on = telephone_events_on_.count(event) != 0;
        if (!on && !end) telephone_events_on_.insert(event);
        if (on && end) telephone_events_on_.erase(event);
      }
    } else {
      CriticalSectionScoped lock(crit_sect_.get());
      last_received_frequency_ = audio.frequency;
    }

    header->frameType = cng ? kAudioFrameCN : kAudioFrameSpeech;
    header->audio.isCNG = cng;

    if (telephone_event) {
      CriticalSectionScoped lock(crit_sect_.get());
      if (!telephone_event_forward_to_decoder_ || telephone_events_on_.empty() ||
          *telephone_events_on_.begin() > kHighestForwardedEvent) {
        return 0;
      }
    }

    if (is_red && (payload[0] & 0x80) == 0) {
      // One block: the header byte names the media type.
      header->header.payloadType = payload[0];
      return data_callback_->OnReceivedPayloadData(
                 payload + 1, static_cast<uint32_t>(data_length - 1), header) == 0
                 ? 0
                 : -1;
    }
    header->audio.channel = audio.channels;
    return data_callback_->OnReceivedPayloadData(payload, static_cast<uint32_t>(data_length),
                                                 header) == 0
               ? 0
               : -1;
  }

  const int32_t id_;
  // Kept for the telephone-event notices of the layer above; the receive path
  // itself tells it nothing.
  [[maybe_unused]] RtpAudioFeedback* const cb_audio_feedback_;
  uint32_t last_received_frequency_ = 8000;
  bool telephone_event_forward_to_decoder_ = false;
  int8_t telephone_event_payload_type_ = -1;
  std::set<uint8_t> telephone_events_on_;
  int8_t cng_nb_payload_type_ = -1;
  int8_t cng_wb_payload_type_ = -1;
  int8_t cng_swb_payload_type_ = -1;
  int8_t cng_fb_payload_type_ = -1;
  int8_t cng_payload_type_ = -1;
  // Nothing sets a G.722 type; the 8 kHz clock rule stays ready for one.
  int8_t g722_payload_type_ = -1;
  bool last_received_g722_ = false;
  uint8_t num_energy_ = 0;
  uint8_t current_remote_energy_[kRtpCsrcSize] = {};
};

}  // namespace

RTPReceiverStrategy* RTPReceiverStrategy::CreateAudioStrategy(
    int32_t id, RtpData* data_callback, RtpAudioFeedback* incoming_messages_callback) {
  return new RTPReceiverAudio(id, data_callback, incoming_messages_callback);
}

}  // namespace TavixRTC
