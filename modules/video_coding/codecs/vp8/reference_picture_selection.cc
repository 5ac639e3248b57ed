/*
 * Chooses libvpx encode flags so that one long-term buffer holds a picture the receiver has
 * confirmed while the other is being renewed. EncodeFlags starts a renewal and notes its picture
 * id, and ReceivedRPSI confirms it and swaps the roles. Key frames are noted through
 * EncodedKeyFrame, and no renewal starts until one has been acknowledged.
 */
#include "modules/video_coding/codecs/vp8/reference_picture_selection.h"

#include <vpx/vp8cx.h>

#include <algorithm>

namespace TavixRTC {

namespace {
// 10 ms at 90 kHz: the least spacing of two reference updates.
constexpr int64_t kMinUpdateIntervalTicks = 900;
}  // namespace

ReferencePictureSelection::ReferencePictureSelection() { Init(); }

void ReferencePictureSelection::Init() {
  update_golden_next_ = true;
  established_golden_ = false;
  received_ack_ = false;
  last_sent_ref_picture_id_ = 0;
  last_sent_ref_update_time_ = 0;
  established_ref_picture_id_ = 0;
  last_refresh_time_ = 0;
  rtt_ = 0;
}

// Only the latest reference sent can be confirmed; reports for older ones are ignored. Id 16385
// matches a reported 1, since both are 1 in the low 14 bits.
void ReferencePictureSelection::ReceivedRPSI(int rpsi_picture_id) {
  // The picture id travels in 14 bits in the feedback message.
  if ((rpsi_picture_id & 0x3fff) == (last_sent_ref_picture_id_ & 0x3fff)) {
    received_ack_ = true;
    // update_golden_next_ still names the buffer just sent, so it must be copied before it is
    // flipped.
    established_golden_ = update_golden_next_;
    update_golden_next_ = !update_golden_next_;
    established_ref_picture_id_ = last_sent_ref_picture_id_;
  }
}

bool ReferencePictureSelection::ReceivedSLI(uint32_t now_ts) {
  if (TimestampDiff(now_ts, last_refresh_time_) > static_cast<int64_t>(rtt_)) {
    last_refresh_time_ = now_ts;
    return true;
  }
  return false;
}

int ReferencePictureSelection::EncodeFlags(int picture_id, bool send_refresh, uint32_t now_ts) {
  int flags = 0;
  // With LAST and the unconfirmed buffer barred, only the acknowledged one is left to predict
  // from. Before an acknowledgement the request changes nothing.
  if (send_refresh && received_ack_) {
    flags |= VP8_EFLAG_NO_REF_LAST;
    flags |= established_golden_ ? VP8_EFLAG_NO_REF_ARF : VP8_EFLAG_NO_REF_GF;
  }
  // In 90 kHz ticks: a 100 ms round trip is 9000, giving about 11970, or 133 ms.
  const int64_t interval =
      std::max<int64_t>(static_cast<int64_t>(rtt_ * kRttConfidence), kMinUpdateIntervalTicks);
  if (TimestampDiff(now_ts, last_sent_ref_update_time_) > interval && received_ack_) {
    // The renewed buffer is predicted solely from the established one, so the new reference does
    // not depend on unconfirmed pictures.
    if (update_golden_next_) {
      flags |= VP8_EFLAG_FORCE_GF | VP8_EFLAG_NO_UPD_ARF | VP8_EFLAG_NO_REF_GF |
               VP8_EFLAG_NO_REF_LAST;
    } else {
      flags |= VP8_EFLAG_FORCE_ARF | VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_REF_ARF |
               VP8_EFLAG_NO_REF_LAST;
    }
    last_sent_ref_picture_id_ = picture_id;
    last_sent_ref_update_time_ = now_ts;
  } else {
    // Between renewals both long-term buffers are frozen, and the unconfirmed one is not used for
    // prediction.
    flags |= established_golden_ ? VP8_EFLAG_NO_REF_ARF : VP8_EFLAG_NO_REF_GF;
    flags |= VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF;
  }
  return flags;
}

void ReferencePictureSelection::EncodedKeyFrame(int picture_id) {
  last_sent_ref_picture_id_ = picture_id;
  // A key frame replaces all buffers, so the earlier acknowledgement no longer describes their
  // content.
  received_ack_ = false;
}

void ReferencePictureSelection::SetRtt(int rtt_ms) {
  rtt_ = rtt_ms > 0 ? static_cast<uint32_t>(rtt_ms) * 90 : 0;
}

}  // namespace TavixRTC
