/*
 * Tracks which encoded frames reached each remote user and derives from that the connection state,
 * next frame type and target bitrate for the encoder. Peer messages enter through
 * OnIncomingMessage, which fills a per-user window of good/bad flags; Process then consumes the
 * span that all active users have covered. On the encoder side, OnEncoderStatus must follow each
 * encoded frame, because reported frames are accepted only up to the last index it recorded. In
 * the receiving direction OnDecodingResult2 builds the same kind of report for the peer.
 * data_lock_ guards the users and the encoder state, sender_lock_ guards sender_; sender_lock_ may
 * be taken while data_lock_ is held, so the reverse order could deadlock.
 */
#include "modules/rtp_rtcp/source/bc/bc_manager.h"

#include <algorithm>
#include <cstring>

#include "modules/rtp_rtcp/source/bc/back_channel.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {
const char kName[] = "BcManager";
}  // namespace

BcManager::BcManager(const Config* config, unsigned int /*id*/, Clock* clock)
    : config_(config),
      environment_(config ? config->Get<BcEnvironmentOption>().environment : nullptr),
      clock_(clock ? clock : Clock::GetRealTimeClock()),
      data_lock_(CriticalSectionWrapper::CreateCriticalSection()),
      sender_lock_(CriticalSectionWrapper::CreateCriticalSection()) {
  std::memset(frame_type_table_, 1, sizeof(frame_type_table_));
  // Reset() takes data_lock_ and reads the clock through Now(), so both must exist before this
  // call.
  Reset();
  Trace::Add(kTraceMemory, kTraceRtpRtcp, -1, "%s created", kName);
}

BcManager::~BcManager() {
  {
    // The inner scope releases the guard before the lock object is deleted below; otherwise the
    // guard would unlock freed memory.
    CriticalSectionScoped lock(data_lock_);
    for (BackChannel* user : users_) delete user;
    users_.clear();
  }
  delete data_lock_;
  delete sender_lock_;
  Trace::Add(kTraceMemory, kTraceRtpRtcp, -1, "%s deleted", kName);
}

int BcManager::EngineMode() const {
  // Without an environment the mode reads as 0, which is also the value GetTargetEncodeBitRate
  // requires for its startup case.
  return environment_ ? environment_->EngineMode() : 0;
}
bool BcManager::DovnMode() const {
  return environment_ && environment_->DovnMode();
}
uint32_t BcManager::Pixels() const {
  // Width and height are -1 until SetEncoderParameters succeeds, so 0 here means that the picture
  // size is not known yet.
  if (width_ < 1 || height_ < 1) return 0;
  // Computed wide: a caller's width and height may multiply past 32 bits.
  const int64_t pixels = static_cast<int64_t>(width_) * height_;
  return pixels > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(pixels);
}
bool BcManager::AnyNetworkType3() const {
  return environment_ &&
         (environment_->LocalNetworkType() == 3 || environment_->RemoteNetworkType() == 3);
}

// ---------------------------------------------------------------- users

BcManager::BackChannel* BcManager::FindUser(unsigned int uid) {
  for (BackChannel* user : users_) {
    if (user->uid == uid) return user;
  }
  return nullptr;
}

// The manager owns the returned entry, and the caller must hold data_lock_. Looking the uid up
// first keeps at most one entry per uid, which RemoveUser relies on when it stops at the first
// match.
BcManager::BackChannel* BcManager::FindOrCreateUser(unsigned int uid, bool active) {
  BackChannel* user = FindUser(uid);
  if (user) return user;
  user = new BackChannel();
  user->last_activity_time = Now();
  SoftReset(user);
  user->uid = uid;
  user->active = active;
  users_.push_back(user);
  return user;
}

// Clears measurements and window state but leaves uid, active, handler and the stream types alone,
// so a user that is reset in mid-call stays registered. The value -1 marks times that have not
// been set yet.
void BcManager::SoftReset(BackChannel* user) {
  user->window_start = 0;
  user->last_consumed = 0;
  std::fill(user->flags.begin(), user->flags.end(), 0);
  user->count = 0;
  user->report_seen = 0;
  user->reports_flowing = false;
  user->last_report_arrival = 0;
  user->bad_count = 0;
  user->last_report_time = -1;
  user->intra_state = 0;
  user->indicated_bw = 0;
  user->target_send = 0;
  user->target_encode = 0;
  user->raw_loss = user->smoothed_loss = user->smoothed_loss2 = 0;
  user->delay_growth = user->min_delay_growth = 0;
  user->stats_flag = user->congestion_flag = user->decreased = false;
  user->last_est_time = -1;
  user->last_congestion_time = -1;
  user->min_avg_rtt = 0;
  user->first_estimate = 1;
  user->loss_class = 0;
  user->avg_rtt = user->rtt_sum = user->last_rtt = 0;
  user->smoothed_rtt = -1;
  user->min_rtt = 50;
  user->second_min_rtt = 15;
  std::memset(user->rtt_samples, 0, sizeof(user->rtt_samples));
  user->rtt_count = user->rtt_next = 0;
  user->max_rtt_since_est = 0;
  user->rtt_deviation = 0;
  user->estimate = user->estimate_copy = user->target_copy = 0;
  user->smoothed_estimate = 200.0;
  user->lowest_capped = 20000;
  user->hold_start = user->hold_end = -1;
  user->hold_count = user->hold_cap = 0;
  user->unequal_cycles = user->calm_cycles = user->strong_cycles = 0;
  user->smoothed_delay_growth = BackChannel::kUnset;
  user->delay_deviation = BackChannel::kUnset;
  user->fec_level = 0;
  std::memset(user->report_window, 0, sizeof(user->report_window));
  // The history always holds exactly kGoodBadInfoInterleave entries: OnDecodingResult2 indexes it
  // by that constant and pops one entry for each one it pushes.
  user->report_history.assign(kGoodBadInfoInterleave, 0);
  user->report_last_frame = -1;
}

void BcManager::SetSender(IBcSender* sender) {
  CriticalSectionScoped lock(sender_lock_);
  sender_ = sender;
}

void BcManager::SetCodingScheme(CodingScheme scheme) {
  CriticalSectionScoped lock(data_lock_);
  dual_stream_ = (scheme == kDualStream);
}

bool BcManager::connected() {
  CriticalSectionScoped lock(data_lock_);
  return connected_ != 0;
}

uint64_t BcManager::refused_reports() {
  CriticalSectionScoped lock(data_lock_);
  return refused_reports_;
}

double BcManager::bad_picture_threshold() {
  CriticalSectionScoped lock(data_lock_);
  return bad_picture_threshold_;
}

bool BcManager::GetDualStreamEnabled() {
  CriticalSectionScoped lock(data_lock_);
  return dual_stream_;
}

int BcManager::SendBcMessage(const BackChannelMessage& message, unsigned int uid) {
  CriticalSectionScoped lock(sender_lock_);
  // With no sender set the message is dropped and the result is still 0, so a caller cannot tell
  // from the return value whether anything went out.
  if (sender_ == nullptr) return 0;
  std::vector<uint8_t> buffer;
  BcMessageToBuffer(message, &buffer);
  // Send runs under sender_lock_, so SetSender waits for a call in progress before it swaps the
  // pointer.
  sender_->Send(uid, buffer.data(), static_cast<int>(buffer.size()));
  return 0;
}

int BcManager::SendBcIntraMessage(unsigned int uid) {
  {
    // This scope ends before SendBcMessage, so data_lock_ is not held by this method while the
    // message goes out.
    CriticalSectionScoped lock(data_lock_);
    BackChannel* user = FindUser(uid);
    // Only the high stream's sender takes key-frame requests.
    if (user && user->curr_stream != 0) return 0;
  }
  BackChannelMessage message;
  message.kind = kBcIntraRequest;
  return SendBcMessage(message, uid);
}

bool BcManager::OnIncomingMessage(unsigned int uid, const uint8_t* data, int length) {
  if (data == nullptr || length < 0) return false;
  BackChannelMessage message;
  // Parsing comes before the lock and the user lookup, so a message that fails to parse neither
  // creates a user nor marks one active.
  if (GetBcMessage(data, static_cast<size_t>(length), &message) != 0) return false;
  CriticalSectionScoped lock(data_lock_);
  BackChannel* user = FindOrCreateUser(uid, true);
  // An entry made earlier by SetDecoderStatusHandler or SetCurrRecvStreamType starts inactive; the
  // first parsed message from the peer is what makes it count in the per-frame decisions.
  user->active = true;
  OnMessage(user, message.kind, message.payload);
  return true;
}

void BcManager::OnMessage(BackChannel* user, uint8_t kind, const std::vector<uint8_t>& payload) {
  user->last_message_time = Now();
  // The top bit of the kind is ignored, so 0x81 is dispatched like 0x01.
  switch (kind & 127) {
    case kBcPictureReport:
      OnPictureReport(user, payload);
      break;
    case kBcNetworkStatistics:
      OnNetworkStatistics(user, payload);
      break;
    case kBcIntraRequest:
      // State 2 asks for a key frame while keeping the connection. State 1, set when too many
      // pictures go bad, also drops the reference frame; Process treats the two differently.
      user->intra_state = 2;
      break;
    default:
      break;
  }
}

void BcManager::SetDecoderStatusHandler(unsigned int uid, DecoderStatusCallback* handler) {
  CriticalSectionScoped lock(data_lock_);
  FindOrCreateUser(uid, false)->handler = handler;
}

void BcManager::OnDecodingResult(unsigned int uid, bool key_frame, int error) {
  DecoderStatusCallback* handler = nullptr;
  {
    // The handler is copied under the lock and called after it is released, so the callback can
    // enter this class again without data_lock_ being held around it.
    CriticalSectionScoped lock(data_lock_);
    BackChannel* user = FindUser(uid);
    if (user) handler = user->handler;
  }
  if (handler) handler->OnDecodingResult(key_frame, error);
}

void BcManager::SetCurrRecvStreamType(unsigned int uid, int type) {
  CriticalSectionScoped lock(data_lock_);
  FindOrCreateUser(uid, false)->curr_stream = type;
}

void BcManager::SetRequestedStreamType(unsigned int uid, int type) {
  CriticalSectionScoped lock(data_lock_);
  BackChannel* user = FindUser(uid);
  if (user) user->requested_stream = type;
}

void BcManager::RemoveUser(unsigned int uid) {
  CriticalSectionScoped lock(data_lock_);
  for (auto it = users_.begin(); it != users_.end(); ++it) {
    if ((*it)->uid == uid) {
      delete *it;
      users_.erase(it);
      return;
    }
  }
}

int64_t BcManager::GetLastMessageTime(unsigned int uid) {
  CriticalSectionScoped lock(data_lock_);
  BackChannel* user = FindUser(uid);
  return user ? user->last_message_time : -1;
}

void BcManager::Reset(unsigned int uid) {
  CriticalSectionScoped lock(data_lock_);
  BackChannel* user = FindUser(uid);
  if (user) SoftReset(user);
}

bool BcManager::HasUser(unsigned int uid) {
  CriticalSectionScoped lock(data_lock_);
  return FindUser(uid) != nullptr;
}

bool BcManager::IsUserActive(unsigned int uid) {
  CriticalSectionScoped lock(data_lock_);
  BackChannel* user = FindUser(uid);
  return user && user->active;
}

// ---------------------------------------------------------------- picture reports

void BcManager::OnDecodingResult2(unsigned int uid, uint32_t frame, bool key_frame, int error) {
  CriticalSectionScoped lock(data_lock_);
  BackChannel* user = FindUser(uid);
  if (user == nullptr || !user->report_flag) return;
  const int64_t number = frame;
  // The numbering starts afresh on the first frame, on a repeated or older number, and on a jump
  // of 65 or more. Setting the last frame to number - 1 makes count 1 in that case; otherwise
  // count lies between 1 and 64.
  if (user->report_last_frame < 0 || number <= user->report_last_frame ||
      number - user->report_last_frame >= 65) {
    user->report_history.assign(kGoodBadInfoInterleave, 0);
    user->report_last_frame = number - 1;
  }
  const int count = static_cast<int>(number - user->report_last_frame);
  std::memset(user->report_window, 0, sizeof(user->report_window));
  // With 100 as the last reported frame and 103 decoded without error, count is 3, the window
  // holds 0, 0, 1 and the report starts at frame 101.
  user->report_window[count - 1] = error == 0 ? 1 : 0;  // frames skipped in between stay 0
  std::vector<uint8_t> bits(user->report_window, user->report_window + count);
  // The newest history entry sits at the back, so this loop appends frames start-1, start-2 and so
  // on, the order in which RepairPictureHistory reads them.
  for (int i = 0; i < kGoodBadInfoInterleave; ++i)
    bits.push_back(user->report_history[kGoodBadInfoInterleave - 1 - i]);
  // Only the last kGoodBadInfoInterleave flags can survive in the history, so earlier ones in a
  // long window are skipped. This must come after the bits are built, or the report would repeat
  // its own frames as history.
  for (int i = std::max(0, count - kGoodBadInfoInterleave); i < count; ++i) {
    user->report_history.push_back(user->report_window[i]);
    user->report_history.pop_front();
  }
  const uint32_t start = static_cast<uint32_t>(user->report_last_frame + 1);
  user->report_last_frame = number;
  BackChannelMessage message;
  message.kind = kBcPictureReport;
  message.payload = BuildPictureReport(start, bits, count);
  // A key frame's report goes out twice, so the loss of one copy does not lose the confirmation.
  for (int i = 0; i < (key_frame ? 2 : 1); ++i) SendBcMessage(message, uid);
}

// Turns a send rate into the bandwidth it needs, with a tenth of the bandwidth left over; a
// max_send of 0 means that fallback is used. In mode 1 with dual streams 50 is added: 850 with no
// extra gives 900 / 0.9 = 1000, and maxBw2MaxSendBr turns 1000 back into 850.
uint32_t BcManager::maxSendBr2MaxBw(uint32_t max_send, uint32_t fallback, int mode, bool dual,
                                    uint32_t extra) {
  const uint32_t base = max_send ? max_send : fallback;
  return static_cast<uint32_t>((base + (mode == 1 && dual ? 50 : 0) + extra) / 0.9);
}

uint32_t BcManager::maxBw2MaxSendBr(uint32_t bw, int mode, bool dual, uint32_t extra) {
  double rate = 0.9 * bw - extra;
  if (mode == 1 && dual) rate -= 50;
  // A small bandwidth can go below zero, for instance 0.9 * 50 - 50 = -5, and converting a
  // negative double to unsigned is undefined, hence the clamp to 0.
  return rate > 0 ? static_cast<uint32_t>(rate) : 0;
}

void BcManager::OnPictureReport(BackChannel* user, const std::vector<uint8_t>& payload) {
  // The parser guarantees count, start and the bits of the reported frames.
  const uint32_t c = payload[0];
  const uint32_t s = GetBe32(&payload[1]);
  // A receiver reports frames it got, so none past the last one encoded here,
  // and none at all before the first frame (after each reset too). A report
  // stamped with a receiver's uid and numbered ahead of that (a forged one)
  // would move the user's window there: every true report after it reads as
  // one for frames already consumed, no picture is confirmed again and the
  // encoder stays unconnected (key frames only) for good.
  if (static_cast<int64_t>(s) + c > last_frame_index_ + 1) {
    ++refused_reports_;
    return;
  }
  const int64_t now = Now();
  user->report_flag = 1;
  user->reports_flowing = true;
  if (user->count == 0) {
    if (s < user->last_consumed) {
      Trace::Add(kTraceWarning, kTraceRtpRtcp, -1,
                 "%s :Received good bad info for previous frames (%u/%u)", kName, s,
                 user->last_consumed);
      // A small start number far behind the consumed position is taken as a restart: after 500
      // consumed frames a start of 3 resets the user, while 480 is merely dropped.
      if (s < 100 && user->last_consumed - s >= 46) {
        // The sender side restarted its frame numbers.
        SoftReset(user);
        Trace::Add(kTraceWarning, kTraceRtpRtcp, -1,
                   "%s :Received good bad info for previous frames (%u/%u), to reset BcManager",
                   kName, s, user->last_consumed);
      }
      // The report is not stored even after a reset. SoftReset has cleared last_consumed, so the
      // next report can open a new window.
      return;
    }
    user->window_start = s;
  } else {
    // The window covers frames window_start to window_start + count - 1, and a report has to
    // continue it. With start 100 and count 5, frame 105 gives gap 5 and is appended directly; 103
    // overlaps and is ignored; 108 leaves a hole. A start below 100 wraps the gap to a huge value,
    // which is why s itself is compared next.
    const uint32_t gap = s - user->window_start;
    if (gap != user->count) {
      if (s <= user->window_start || gap <= user->count) return;
      if (gap > static_cast<uint32_t>(kWindowSize)) {
        Trace::Add(kTraceError, kTraceRtpRtcp, -1,
                   "%s :start_frame_number_local is too big compared with "
                   "start_frame_number_send_ (%u/%u)",
                   kName, s, user->window_start);
        return;
      }
      // Frames 105 to 107 of that example are entered as bad for now. This has to happen before
      // RepairPictureHistory, which can still turn them good from the history bits of this same
      // report.
      std::fill(user->flags.begin() + user->count, user->flags.begin() + gap, 0);
      user->count = gap;
      user->last_report_arrival = static_cast<uint32_t>(now);
    }
  }
  // The size test ensures that the byte holding bit c, the first history bit, is present. With c =
  // 8 that is byte 6, so at least 7 bytes are needed.
  if (s != 0 && c != 0 && payload.size() >= 5 + c / 8 + 1) RepairPictureHistory(user, payload);
  // Flags that would overrun the window are left out as a whole, though the report times below
  // still advance. The repair above may have lowered window_start, but it raises count by the same
  // amount, so the next free slot still belongs to frame s.
  if (user->count + c <= static_cast<uint32_t>(kWindowSize)) {
    for (uint32_t i = 0; i < c; ++i) {
      // Bits are packed from the top of each byte down: i = 9 reads bit 6 of payload[6].
      user->flags[user->count + i] = (payload[5 + i / 8] >> (7 - i % 8)) & 1;
    }
    user->count += c;
    user->last_report_arrival = static_cast<uint32_t>(now);
  }
  user->last_report_time = now;
  user->last_activity_time = now;
}

// The bits after the reported frames repeat the flags of frames s-1, s-2, ...
// so that a lost report is repaired by the next one.
void BcManager::RepairPictureHistory(BackChannel* user, const std::vector<uint8_t>& payload) {
  const uint32_t c = payload[0];
  const uint32_t s = GetBe32(&payload[1]);
  const uint32_t total_bits = static_cast<uint32_t>(payload.size() - 5) * 8;
  if (total_bits <= c) return;
  const uint32_t available = std::min<uint32_t>(32, total_bits - c);
  uint8_t history[32];
  uint32_t r = 0;
  for (uint32_t i = 0; i < available; ++i) {
    const uint32_t bit = c + i;
    history[i] = (payload[5 + bit / 8] >> (7 - bit % 8)) & 1;
    // r ends as the distance from s to the oldest frame marked good. Zeros beyond it may be mere
    // padding in the last byte, so they must not widen the window.
    if (history[i]) r = i + 1;
  }
  if (r == 0) return;
  if (r > s) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, -1,
               "%s : start_frame_number_local < redundant_num (%u/%u)", kName, s, r);
    return;
  }
  // history[i] is frame s - 1 - i; frames already consumed are dropped.
  uint32_t lowest = s - r;
  // With s = 50 and r = 6 the repair would start at frame 44; if 46 is already consumed it starts
  // at 47. Going lower would bring back frames that Process has already counted. A last_consumed
  // of 0 is read as nothing consumed yet.
  if (lowest <= user->last_consumed && user->last_consumed != 0) lowest = user->last_consumed + 1;
  if (lowest >= s) return;
  // History older than the window needs room in front. For window_start 50 and lowest 47 the flags
  // move up three slots, the first three become 0, and count and window_start change together so
  // that each flag keeps its frame number.
  if (lowest < user->window_start) {
    const uint32_t offset = user->window_start - lowest;
    if (offset > static_cast<uint32_t>(kWindowSize - 1)) {
      Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "%s : offset too big (%u/%u)", kName, offset,
                 user->window_start);
      return;
    }
    const uint32_t keep = std::min<uint32_t>(user->count, kWindowSize - offset);
    std::memmove(&user->flags[offset], &user->flags[0], keep * sizeof(uint32_t));
    std::fill(user->flags.begin(), user->flags.begin() + offset, 0);
    user->count = keep + offset;
    if (user->count >= static_cast<uint32_t>(kWindowSize)) {
      Trace::Add(kTraceWarning, kTraceRtpRtcp, -1,
                 "%s : position_in_good_bad_info_send_ too big (%d)", kName,
                 static_cast<int>(user->count));
      user->count = kWindowSize - 1;
    }
    user->window_start = lowest;
  }
  for (uint32_t frame = lowest; frame < s; ++frame) {
    // Only good bits are applied. A 0 in the history never clears a flag that an earlier report
    // set to 1.
    if (!history[s - 1 - frame]) continue;
    const uint32_t pos = frame - user->window_start;
    if (pos >= static_cast<uint32_t>(kWindowSize)) {
      Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "%s : curr_frn + redundant_num too big (%u/%u)",
                 kName, frame, user->window_start);
      return;
    }
    user->flags[pos] = 1;
  }
}

// ---------------------------------------------------------------- per-frame step

void BcManager::Reset() {
  CriticalSectionScoped lock(data_lock_);
  reference_frame_ = -1;
  last_key_time_ = -1;
  key_interval_ = 320;
  intra_request_ = 0;
  next_frame_type_ = kKeyFrame;
  width_ = height_ = -1;
  last_frame_type_ = 1;
  // With -1 here OnPictureReport accepts no reported frames until OnEncoderStatus records a new
  // one, which keeps reports about the old numbering out of the cleared windows.
  last_frame_index_ = -1;
  connected_ = 0;
  std::memset(good_list_, 0, sizeof(good_list_));
  good_count_ = 0;
  frames_reported_ = good_frames_ = 0;
  good_ratio_ = 0;
  ratio_window_start_ = -1;
  bad_picture_threshold_ = 8.0;
  est_send_bitrate_ = 0;
  est_max_video_bandwidth_ = 0;
  fec_level_time_ = -1;
  fec_ratio_level_ = level_from_estimation_ = 0;
  loss_class_ = 0;
  spike_flag_ = false;
  min_avg_rtt_ = 0;
  floor_count_ = 0;
  in_floor_ = false;
  floor_time_sum_ = 0;
  floor_enter_time_ = -1;
  floor_start_time_ = Now() + 35000;
  std::memset(send_time_, 0, sizeof(send_time_));
  std::memset(frame_type_table_, 1, sizeof(frame_type_table_));
  stat_max_rtt_ = stat_max_loss_ = 0;
  stat_target_sum_ = stat_bandwidth_sum_ = 0;
  stat_frames_ = 0;
  fec_level_latch_ = 0;
  // Users stay in the list; only their measurements are cleared.
  for (BackChannel* user : users_) SoftReset(user);
}

int BcManager::GetIntraRequestSend() {
  int value = 0;
  for (BackChannel* user : users_) {
    if (!user->active) continue;
    if (user->intra_state == 1) {
      value = 1;
      break;
    }
    if (user->intra_state == 2) value = 2;
  }
  // The strongest request is latched: 1 beats 2, 2 beats 0, and a latched 1 stays until
  // SetIntraRequestSend replaces it. This lets Process clear the per-user states without losing
  // the request.
  if (intra_request_ != 1) intra_request_ = (value == 1) ? 1 : std::max(intra_request_, value);
  return intra_request_;
}

void BcManager::SetIntraRequestSend(int value) {
  if (users_.empty()) return;
  for (BackChannel* user : users_) {
    if (user->active) user->intra_state = value;
  }
  intra_request_ = value;
}

// True only when there is at least one active user and every active user has its report flag set;
// one silent active user holds back the whole evaluation.
bool BcManager::GetGoodBadInfSendFlag() {
  bool all = true;
  bool any = false;
  for (BackChannel* user : users_) {
    if (!user->active) continue;
    any = true;
    user->report_seen = user->report_flag;
    if (!user->report_flag) all = false;
  }
  return any && all;
}

// Intersects the windows of the active users. Windows of 100 to 109 and 104 to 115 give start 104,
// end 110 and count 6; windows that do not overlap, or no active user, give count 0.
void BcManager::GetRecvInfoFrameNumber(uint32_t& start, uint32_t& count) {
  bool first = true;
  uint64_t end = 0;
  start = 0;
  for (BackChannel* user : users_) {
    if (!user->active) continue;
    // In 64 bits: a window reaching the last frame number must not wrap
    // its end round to the start of the numbers.
    const uint64_t user_end = uint64_t{user->window_start} + user->count;
    if (first) {
      start = user->window_start;
      end = user_end;
      first = false;
    } else {
      start = std::max(start, user->window_start);
      end = std::min(end, user_end);
    }
  }
  count = (!first && end > start) ? static_cast<uint32_t>(end - start) : 0;
}

std::vector<uint8_t> BcManager::GetGoodBadInfoBuffer(uint32_t first, uint32_t last) {
  // Counted from |first|: a range ending on the last frame number would
  // never leave a loop that runs while f <= last.
  const uint32_t frames = last - first + 1;
  std::vector<uint8_t> good(frames, 1);
  for (BackChannel* user : users_) {
    if (!user->active) continue;
    for (uint32_t i = 0; i < frames; ++i) {
      // A frame before window_start wraps to a huge position and fails the count test, so a frame
      // outside a user's window counts as bad, not as unknown.
      const uint32_t pos = first + i - user->window_start;
      if (pos >= user->count || user->flags[pos] != 1) good[i] = 0;
    }
  }
  return good;
}

void BcManager::ResetPositionInGoodBadInfoSend(uint32_t last) {
  for (BackChannel* user : users_) {
    if (!user->active || user->count == 0 || last < user->window_start) continue;
    // For window_start 100, count 8 and last 104, five flags are dropped: last_consumed becomes
    // 104, window_start 105 and count 3. The minimum keeps drop within the window when last lies
    // beyond it.
    const uint32_t drop =
        static_cast<uint32_t>(std::min<uint64_t>(uint64_t{last} - user->window_start + 1, user->count));
    // Pointers from data(): a full window of 1,024 flags is consumed up to its end.
    std::memmove(user->flags.data(), user->flags.data() + drop,
                 (user->count - drop) * sizeof(uint32_t));
    std::fill(user->flags.begin() + (user->count - drop), user->flags.begin() + user->count, 0);
    user->last_consumed = user->window_start + drop - 1;
    user->window_start += drop;
    user->count -= drop;
  }
}

int32_t BcManager::GetBadPictureCountSend() {
  int32_t worst = 0;
  for (BackChannel* user : users_) {
    if (user->active) worst = std::max(worst, user->bad_count);
  }
  return worst;
}

void BcManager::InreaseBadPictureCountSend() {
  for (BackChannel* user : users_) {
    if (user->active) ++user->bad_count;
  }
}

void BcManager::ResetBadPictureCountSend() {
  for (BackChannel* user : users_) user->bad_count = 0;
}

void BcManager::ResetGetGoodBadInfSend() {
  for (BackChannel* user : users_) user->report_flag = 0;
}

// Consumes the reported frames and returns how many good ones were listed; max must be at least 1.
// The caller holds data_lock_. When some active user has not reported, no frames are consumed, but
// the checks further down still run.
int BcManager::GetGoodPicInfoInternal(int* list, int max) {
  spike_flag_ = false;
  int listed = 0;
  if (GetGoodBadInfSendFlag()) {
    uint32_t start, count;
    GetRecvInfoFrameNumber(start, count);
    if (count > 0) {
      const uint32_t last = start + count - 1;
      std::vector<uint8_t> good = GetGoodBadInfoBuffer(start, last);
      frames_reported_ += count;
      int64_t newest_good = -1;
      for (uint32_t i = 0; i < count; ++i) {
        if (good[i]) {
          ++good_frames_;
          // One picture good for all active users clears the counters, so they measure an unbroken
          // run of bad pictures.
          ResetBadPictureCountSend();
          // When the list is full its last slot is overwritten, so the newest good frame is always
          // kept: with max 3, frames 10 to 13 become 10, 11, 13.
          if (listed < max)
            list[listed++] = static_cast<int>(start + i);
          else
            list[max - 1] = static_cast<int>(start + i);
          newest_good = start + i;
        } else {
          InreaseBadPictureCountSend();
        }
      }
      if (newest_good >= 0) {
        int spike = 0, min_rtt = 0;
        UpdateRtt(static_cast<uint32_t>(newest_good), &spike, &min_rtt);
        spike_flag_ = spike != 0;
        stat_max_rtt_ = std::max(stat_max_rtt_, min_rtt);
      }
      // Dropping the range after it has been read stops the next pass from counting the same
      // frames again.
      ResetPositionInGoodBadInfoSend(last);
    }
    ResetGetGoodBadInfSend();
  }

  // At the reset threshold of 8 it takes 17 bad pictures in a row to raise a request of 1. Outside
  // live mode Process answers it by giving up the reference frame and the connection.
  if (GetBadPictureCountSend() > 2 * bad_picture_threshold_) {
    for (BackChannel* user : users_) {
      if (user->active) user->intra_state = 1;
    }
    intra_request_ = 1;
    ResetBadPictureCountSend();
  }

  const int64_t now = Now();
  if (ratio_window_start_ < 0) {
    ratio_window_start_ = now;
  } else if (now - ratio_window_start_ >= 1000 && frames_reported_ >= 10) {
    // A whole percentage over at least one second and ten frames: 28 good of 30 gives 93. The
    // frame minimum also keeps the divisor above zero.
    good_ratio_ = static_cast<int32_t>(good_frames_ * 100 / frames_reported_);
    good_frames_ = frames_reported_ = 0;
    ratio_window_start_ = now;
  }

  if (good_ratio_ > 0 && height_ > 0 && frame_rate_ > 0) {
    int k = 0;
    // Each 50 ms of round trip above 50 adds one step: 150 ms gives k = 2, and from 550 ms on it
    // stays at 10.
    if (min_avg_rtt_ > 50) k = std::min((min_avg_rtt_ - 50) / 50, 10);
    // Tiny pictures have fewer than 256 pixels: count them as one unit.
    const int64_t units = std::max<int64_t>(1, Pixels() / 256);
    // At 1280x720 units is 3600, so a bitrate of 500 with k = 0 gives 500000 / 64800 = 7. A
    // good_ratio_ of 50 gives 800 / 83 = 9 on the next line. The larger value, 9, becomes the
    // threshold unless the frame rate is lower.
    const int64_t by_rate = static_cast<int64_t>(est_send_bitrate_) * 1000 / ((k + 18) * units);
    const int64_t by_ratio = 800 / (good_ratio_ * 34 / 100 + 66);
    bad_picture_threshold_ =
        std::min<double>(static_cast<double>(std::max(by_rate, by_ratio)), frame_rate_);
  }
  return listed;
}

// Once connected, the state is kept here and only other methods clear it. A new connection needs a
// confirmed frame between the reference key frame and the last encoded one; frames before the key
// frame prove nothing about it.
int BcManager::IsBcmConnected(int connected, const int* list, int count) {
  if (connected == 1) return 1;
  if (reference_frame_ < 0) return 0;
  for (int i = 0; i < count; ++i) {
    if (list[i] >= reference_frame_ && list[i] <= last_frame_index_) {
      Trace::Add(kTraceStateInfo, kTraceRtpRtcp, -1, "Encoder Bcm Connection Success");
      return 1;
    }
  }
  return 0;
}

// The order matters: the good-picture list must be refreshed before the connection is judged, and
// the connection must be settled before a frame type is chosen, since frame_type is honoured only
// while connected.
void BcManager::Process(VideoFrameType frame_type) {
  CriticalSectionScoped lock(data_lock_);
  const bool live = Live();
  if (!live) {
    const int active = CheckUserActiveStatus();
    // The call latches the request in intra_request_, so the per-user states can be cleared and a
    // later request is seen as a new one.
    if (GetIntraRequestSend() > 0) {
      for (BackChannel* user : users_) {
        if (user->active) user->intra_state = 0;
      }
    }
    if (active == 0) {
      // With nobody active, a standing connection is turned into a request of 1, which the block
      // further down uses to disconnect. Clearing the rates sends GetTargetEncodeBitRate back to
      // its defaults.
      if (connected_) intra_request_ = 1;
      target_send_rate_ = 0;
      cached_target_ = 0;
    }
  }
  good_count_ = GetGoodPicInfoInternal(good_list_, kMaxGoodPictures);
  if (GetBandwidthSendFlag() && height_ > 0) {
    int fec_level, loss_class, loss_percent;
    checkBandwidth(Pixels(), &fec_level, &loss_class, &loss_percent);
    const uint32_t target = GetTargetSendRate1();
    // A target of 0 does not overwrite the cached one, so the last usable rate stays in force.
    if (target > 0) cached_target_ = target;
  }
  connected_ = IsBcmConnected(connected_, good_list_, good_count_);

  if (!live) {
    const int request = GetIntraRequestSend();
    if (request > 0 && connected_) {
      next_frame_type_ = kKeyFrame;
      // Request 1 starts over: the next key frame becomes the new reference and must be confirmed
      // before delta frames resume. Request 2 only inserts a key frame and leaves the connection
      // up.
      if (request == 1) {
        reference_frame_ = -1;
        connected_ = 0;
      } else if (request == 2) {
        Trace::Add(kTraceStateInfo, kTraceRtpRtcp, -1, "Intra request is received from remote");
      }
      SetIntraRequestSend(0);
      // Returning here keeps the key frame just chosen; the code below would replace it with the
      // interval choice or the caller's frame type.
      return;
    }
  }
  if (!connected_) {
    const int local = environment_ ? environment_->LocalNetworkType() : 0;
    const int remote = environment_ ? environment_->RemoteNetworkType() : 0;
    key_interval_ = SelectEncodeKeyInterval(width_, height_, local, remote);
    const int64_t now = Now();
    // While unconnected, key frames repeat every key_interval_ milliseconds and interval frames
    // fill the gaps. At 320, a pass 200 ms after a key frame picks an interval frame and one at
    // 320 ms picks a key frame.
    next_frame_type_ =
        (last_key_time_ < 0 || now - last_key_time_ >= key_interval_) ? kKeyFrame : kIntervalFrame;
  } else {
    next_frame_type_ = frame_type;
  }
}

int BcManager::GetEncoderParameters(unsigned int /*uid*/, EncodeParameters& p) {
  CriticalSectionScoped lock(data_lock_);
  p.target_bitrate = GetTargetEncodeBitRate(static_cast<VideoFrameType>(next_frame_type_), p);
  p.loss_class = loss_class_;
  p.connected = static_cast<int32_t>(connected_);
  p.frame_type = static_cast<int32_t>(next_frame_type_);
  p.stream_count = dual_stream_ ? 2 : 1;
  p.good_ratio = good_ratio_;
  p.good_picture_count = std::min(good_count_, static_cast<int>(kMaxGoodPictures));
  std::memcpy(p.good_pictures, good_list_, sizeof(int) * p.good_picture_count);
  return 0;
}

int BcManager::SetEncoderParameters(unsigned int /*uid*/, int width, int height, int frame_rate) {
  // Invalid sizes or rates are rejected before anything is stored, so the previous settings stay
  // intact.
  if (width < 1 || height < 1 || frame_rate < 1) return -1;
  CriticalSectionScoped lock(data_lock_);
  width_ = width;
  height_ = height;
  frame_rate_ = static_cast<float>(frame_rate);
  return 0;
}

void BcManager::OnEncoderStatus(unsigned int /*uid*/, EncodeResult result) {
  CriticalSectionScoped lock(data_lock_);
  const int64_t now = Now();
  ++stat_frames_;
  stat_bandwidth_sum_ += GetEstMaxVideoBandwidth();
  const bool key = result.frame_type == kKeyFrame;
  if (Live()) {
    stat_target_sum_ += target_send_rate_ > 0 ? target_send_rate_ : default_live_bitrate_;
  } else if (result.connected && !key) {
    stat_target_sum_ += std::max<int64_t>(0, target_send_rate_);
  } else {
    fec_ratio_level_ = 1;
    fec_level_latch_ = 1;
  }
  // This compares with the old connected_ and must precede its update. Clearing the reference on a
  // lost connection lets this same frame, if it is a key frame, become the new reference below.
  if (!result.connected && connected_) reference_frame_ = -1;
  connected_ = result.connected ? 1 : 0;
  last_frame_index_ = result.frame_index;
  last_frame_type_ = result.frame_type;
  if (key) {
    last_key_time_ = now;
    if (reference_frame_ < 0) reference_frame_ = static_cast<int32_t>(result.frame_index);
    next_frame_type_ = kDeltaFrame;
  }
  // The tables are rings of 256 entries: frame 300 uses slot 44, which frame 556 later overwrites.
  send_time_[result.frame_index & 255] = static_cast<uint32_t>(now);
  frame_type_table_[result.frame_index & 255] = static_cast<uint8_t>(result.frame_type);
}

void BcManager::ForceQuickEncKeyFrame() {
  CriticalSectionScoped lock(data_lock_);
  if (connected_) {
    // Process then takes its unconnected branch and picks a key frame once key_interval_ has
    // passed since the last one; that key frame becomes the new reference.
    reference_frame_ = -1;
    connected_ = 0;
  }
}

int BcManager::SelectEncodeKeyInterval(int width, int height, int local_network,
                                       int remote_network) {
  // 1280x720 has 921600 pixels and already takes this branch. It is tested first, so large
  // pictures get 500 whatever the network type. Unset sizes of -1 fall through to the cases below.
  if (width >= 1 && height >= 1 && static_cast<int64_t>(width) * height > 921599) return 500;
  if (!DovnMode()) return 320;
  return (local_network == 3 || remote_network == 3) ? 1000 : 500;
}

int BcManager::GetTargetEncodeBitRate(VideoFrameType next, EncodeParameters& /*p*/) {
  // GetEncoderParameters already holds data_lock_ when it calls this, so the lock must allow the
  // same thread to enter twice.
  CriticalSectionScoped lock(data_lock_);
  const bool startup = (next == kKeyFrame || !connected_) && EngineMode() == 0;
  uint32_t floor = 128;
  if (DovnMode()) floor = AnyNetworkType3() ? 40 : 80;
  const uint32_t pixels = Pixels();
  uint32_t target;
  // Zero means that no estimate has been cached, so a default is chosen by mode. Besides returning
  // the rate, several branches also set fec_ratio_level_.
  if (cached_target_ == 0) {
    if (startup) {
      target = floor;
      fec_ratio_level_ = 1;
    } else if (Live()) {
      target = GetDefaultBitrate4Live(pixels, max_bitrate_);
    } else if (DovnMode()) {
      target = GetDefaultSendBitRate();
    } else {
      target = pixels > 921599 ? 400 : 200;
      fec_ratio_level_ = 1;
    }
  } else {
    const uint32_t value = est_send_bitrate_ > 0 ? est_send_bitrate_ : cached_target_;
    if (startup) {
      // During startup the estimate can only lower the rate: with a floor of 128, an estimate of
      // 300 yields 128 and one of 90 yields 90.
      target = std::min(floor, value);
      fec_ratio_level_ = 1;
    } else {
      target = value;
      fec_ratio_level_ = level_from_estimation_;
    }
  }
  // The configured maximum is applied last so that it limits defaults as well as estimates; 0
  // means no limit.
  if (max_bitrate_ > 0) target = std::min(target, max_bitrate_);
  return static_cast<int>(target);
}

// Reading also clears the counters, so each call reports only the time since the previous one, and
// two readers would split the figures between them.
void BcManager::GetVNMStatistics(VNMStats& s) {
  CriticalSectionScoped lock(data_lock_);
  s.max_min_avg_rtt = stat_max_rtt_;
  s.max_loss_percent = stat_max_loss_;
  // The averages are taken over encoded frames, and the test avoids a division by zero when none
  // were encoded since the last call.
  s.avg_target_send_rate = stat_frames_ ? static_cast<int32_t>(stat_target_sum_ / stat_frames_) : 0;
  s.avg_estimated_bandwidth =
      stat_frames_ ? static_cast<int32_t>(stat_bandwidth_sum_ / stat_frames_) : 0;
  s.fec_level_latch = fec_level_latch_;
  s.floor_periods = 0;
  s.floor_time_ms = 0;
  if (Live()) {
    const int64_t now = Now();
    // A floor period still open is counted up to now and reopened at now. Entered at 1000 and read
    // at 4000, it adds 3000 ms here and leaves only the time after 4000 for the next reading.
    if (in_floor_ && floor_enter_time_ >= 0) {
      floor_time_sum_ += now - floor_enter_time_;
      ++floor_count_;
      floor_enter_time_ = now;
    }
    s.floor_periods = floor_count_;
    s.floor_time_ms = static_cast<int32_t>(floor_time_sum_);
  }
  stat_max_rtt_ = stat_max_loss_ = 0;
  stat_target_sum_ = stat_bandwidth_sum_ = 0;
  stat_frames_ = 0;
  fec_level_latch_ = 0;
  floor_count_ = 0;
  floor_time_sum_ = 0;
}

}  // namespace TavixRTC
