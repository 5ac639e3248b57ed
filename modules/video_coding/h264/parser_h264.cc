/*
 * Decides from the headers whether a coded picture can be decoded after the pictures accepted
 * before it. ParserH264::ParseHead splits the buffer into NAL units and fills the working slice,
 * SEI and parameter sets. JudgeCurrent then derives the order count, has DpbH264 check frame_num
 * and builds the reference lists. The model is saved before this and afterwards either kept or put
 * back. Both classes share state: the model reads the slice and current picture from the parser
 * and also writes the parser's order-count fields, so the order of these calls matters.
 */
#include "modules/video_coding/h264/parser_h264.h"

#include <algorithm>
#include <cstring>

#include "modules/video_coding/h264/h264_trace.h"

namespace {
// Bound for order counts and frame_num offsets. Twice this value is 2^29, so doubling an offset in
// DecodePoc still fits in 32 bits.
const int32_t kMaxOrderCount = 1 << 28;
}  // namespace

// The parameter sets, slice and SEI all read from the one NAL unit object made here, so a unit has
// to be processed before the next is fetched. The model, the PPS and the slice keep a plain
// pointer to this parser, which must therefore stay at its address.
ParserH264::ParserH264()
    : nalu_(std::make_shared<NaluH264>(7)),
      dpb_(new DpbH264(this)),
      sps_(std::make_shared<SpsH264>(nalu_)),
      pps_(std::make_shared<PpsH264>(this, nalu_)),
      slice_(std::make_shared<SliceH264>(this, nalu_)),
      sei_(std::make_shared<SeiH264>(nalu_)) {
  ref_list_[0].reserve(kMaxListEntries);
  ref_list_[1].reserve(kMaxListEntries);
}

ParserH264::~ParserH264() = default;

// Null for an id out of range as well as for an empty entry. The pointer is for use at once: when
// a new set replaces this one, the object may be reused for reading.
const SpsH264* ParserH264::GetStoredSps(uint32_t id) const {
  return id < static_cast<uint32_t>(kMaxSps) ? sps_table_[id].get() : nullptr;
}

// A caller that keeps this pointer keeps the set as it is, even after the table entry is replaced:
// StoreParameterSet sees the extra reference and reads the next set into another object.
std::shared_ptr<SpsH264> ParserH264::GetStoredSpsShared(uint32_t id) const {
  return id < static_cast<uint32_t>(kMaxSps) ? sps_table_[id] : nullptr;
}

std::shared_ptr<PpsH264> ParserH264::GetStoredPpsShared(uint32_t id) const {
  return id < static_cast<uint32_t>(kMaxPps) ? pps_table_[id] : nullptr;
}

void ParserH264::ResetOrderState() {
  last_width = 0;
  last_height = 0;
  prev_pic_order_cnt_msb = 0;
  prev_pic_order_cnt_lsb = 0;
  prev_frame_num = -1;
  prev_frame_num_offset = 0;
}

// Forgets the reference pictures and the order state together, since counts derived from one
// sequence say nothing about pictures of the next.
void ParserH264::ReinitParser() {
  dpb_->ClearDpb();
  ResetOrderState();
}

// The first three vectors stay in step, while nal_end has one more entry in front. Units with
// headers at 4 and 24 that end at 20 and 28 give sizes 16 and 4 and nal_end 0, 20, 28. A size
// counts from the header byte, without the start code.
void ParserH264::AppendInventory(uint8_t type, uint32_t header_offset, uint32_t end) {
  nal_header_offset.push_back(header_offset);
  nal_size.push_back(end - header_offset);
  nal_type.push_back(type);
  nal_end.push_back(end);
}

int ParserH264::StoreParameterSet(bool is_sps) {
  // The set that leaves the table becomes the working object, which the next
  // set is read into. A slice read before may still use it as its active set:
  // then it stays with the slice and the next set gets an object of its own.
  if (is_sps) {
    int result = sps_->ProcessSps();
    // A set that fails leaves the table untouched. The half-read object stays the working object
    // and is cleared by its next read.
    if (result != kH264Ok) return result;
    std::shared_ptr<SpsH264>& entry = sps_table_[sps_->seq_parameter_set_id];
    if (!entry) entry = std::make_shared<SpsH264>(nalu_);
    // Now the table holds the new set and sps_ the one it replaced, or a fresh object if the entry
    // was empty.
    entry.swap(sps_);
    if (sps_.use_count() > 1) sps_ = std::make_shared<SpsH264>(nalu_);
    return kH264Ok;
  }
  // The same exchange as for an SPS; InterpretPps has already bounded the id.
  int result = pps_->ProcessPps();
  if (result != kH264Ok) return result;
  std::shared_ptr<PpsH264>& entry = pps_table_[pps_->pic_parameter_set_id];
  if (!entry) entry = std::make_shared<PpsH264>(this, nalu_);
  entry.swap(pps_);
  if (pps_.use_count() > 1) pps_ = std::make_shared<PpsH264>(this, nalu_);
  return kH264Ok;
}

// Reads all NAL units of one buffer in order. Parameter sets enter the tables as they come, so a
// PPS later in the buffer already finds the SPS before it. parsed_whole_ becomes true only when
// the loop reaches the end of the buffer.
int ParserH264::ParseHead(const uint8_t* buffer, int length) {
  parsed_whole_ = false;
  if (length < 1 || buffer == nullptr) return kH264Ok;
  nal_header_offset.clear();
  nal_size.clear();
  nal_type.clear();
  // The leading 0 is where the search for the first unit starts, so entry i is the start of the
  // search for unit i and entry i + 1 its end.
  nal_end.assign(1, 0);
  // Clears the working objects only; sets already in the tables stay for the coming slices.
  sps_->Reset();
  pps_->Reset();
  slice_->Reset();
  sei_->Reset();

  while (length > 0 && buffer[length - 1] == 0) --length;
  // Zero bytes at the end belong to no NAL unit. They are cut off here and in InventoryCovers
  // alike, so that the end of the last unit can be compared with the length.
  if (length == 0) return kH264Ok;

  int result = kH264Ok;
  int offset = 0;
  while (offset < length) {
    int end = nalu_->GetAnnexBNalu(buffer, length, offset);
    if (end < 0) {
      H264Trace(kH264TraceDebug, "ReadOneNalu Failed. (%d)", 200);
      return kH264Error;
    }
    offset = end;
    // A unit without payload is passed over and gets no entry in the inventory.
    if (nalu_->bitstream->data.empty()) continue;
    if (nalu_->NaluToSodb() < 0) {
      H264Trace(kH264TraceDebug, "NaluToSodb Failed. (%d)", 201);
      return kH264Error;
    }
    // The offsets refer to the caller's buffer, with start codes and emulation prevention bytes,
    // and not to the payload that NaluToSodb has just stripped.
    AppendInventory(static_cast<uint8_t>(nalu_->nal_unit_type),
                    static_cast<uint32_t>(nalu_->header_offset), static_cast<uint32_t>(end));
    switch (nalu_->nal_unit_type) {
      case 1:
      case 5:
        result = slice_->ProcessSlice();
        // Only a negative result ends the loop. Any other is replaced by that of the next unit
        // processed, and the last one is returned.
        if (result < 0) return result;
        break;
      case 6:
        result = sei_->ProcessSei();
        if (result < 0) return result;
        break;
      case 7:
      case 8:
        result = StoreParameterSet(nalu_->nal_unit_type == 7);
        if (result < 0) return result;
        break;
      default:
        break;
    }
  }
  parsed_whole_ = true;
  return result;
}

// Needs at least one recorded unit besides the leading 0. It compares lengths, not bytes, so the
// caller has to pass the buffer that was parsed last.
bool ParserH264::InventoryCovers(const uint8_t* buffer, unsigned length) const {
  if (buffer == nullptr || nal_end.size() < 2) return false;
  while (length > 0 && buffer[length - 1] == 0) --length;
  return nal_end.back() == length;
}

// Hands out the payload once: it is cleared afterwards even if it did not fit, so with 10 bytes
// and a capacity of 4 the call returns 4 and the next one 0. No terminating zero is added.
int ParserH264::GetMmString(char* out, int capacity) {
  std::vector<uint8_t>& payload = sei_->application_payload;
  if (payload.empty() || out == nullptr || capacity <= 0) return 0;
  int count = std::min(static_cast<int>(payload.size()), capacity);
  memcpy(out, payload.data(), count);
  payload.clear();
  return count;
}

// Replaces the payload in the SEI object. Null or a length of 0 leaves the old one in place.
void ParserH264::SetMmString(const char* data, unsigned length) {
  if (data == nullptr || length == 0) return;
  sei_->application_payload.assign(data, data + length);
}

// The PPS stores its start value less 26 and the slice adds its own difference: -3 + 26 + 5 = 28.
// The result is -1 when the picture is not decodable or no PPS is active.
int ParserH264::CalculateSliceQp(bool decodable) {
  if (decodable && slice_->active_pps) {
    slice_qp = slice_->active_pps->pic_init_qp_minus26 + 26 + slice_->slice_qp_delta;
  } else {
    slice_qp = -1;
  }
  return slice_qp;
}

// Has to run before DecodePoc and CheckDpb, which change these fields while the picture is still
// on trial. RestoreState is the counterpart and takes the same fields.
void ParserH264::SaveState() {
  dpb_->SaveState();
  saved_ = {last_width, last_height, prev_pic_order_cnt_msb, prev_pic_order_cnt_lsb,
            prev_frame_num, prev_frame_num_offset, mmco5};
}

// With keep the changes of the trial stand and only the saved copies are dropped; otherwise the
// model and the order state go back to where SaveState found them.
void ParserH264::RestoreState(bool keep) {
  dpb_->RestoreState(keep);
  if (keep) return;
  last_width = saved_.width;
  last_height = saved_.height;
  prev_pic_order_cnt_msb = saved_.msb;
  prev_pic_order_cnt_lsb = saved_.lsb;
  prev_frame_num = saved_.frame_num;
  prev_frame_num_offset = saved_.frame_num_offset;
  mmco5 = saved_.mmco5;
}

// A picture taken into the model belongs to it from now on. One that was not stored, because it
// was refused or is no reference, goes back to the pool.
void ParserH264::ReleaseCurrent() {
  if (current_ && !current_->stored) dpb_->PushUnused(current_);
  current_.reset();
}

// Tries the picture against the model and leaves the changes in place. The caller has to end the
// trial with RestoreState and ReleaseCurrent, whatever the result.
bool ParserH264::JudgeCurrent(uint32_t frame_id) {
  SaveState();
  current_ = dpb_->PopUnused();
  current_->frame_num = static_cast<int32_t>(slice_->frame_num);
  current_->pic_num = current_->frame_num;
  current_->frame_id = frame_id;
  current_->stored = false;
  // The order count comes first: for an IDR picture CheckDpb clears the order state and then puts
  // back the values that DecodePoc has just set.
  if (!DecodePoc() || dpb_->CheckDpb() != 0) return false;
  if (slice_->slice_type == kSliceI) {
    key_frame_seen = true;
    return true;
  }
  return ReorderRef();
}

// Parses a picture, tries it and then keeps or undoes its effect. Pictures must come in decoding
// order and once each: a non-IDR picture whose frame_num equals that of the last stored one is
// refused by CheckDpb.
bool ParserH264::IsDecodable(const uint8_t* buffer, int length, uint32_t frame_id) {
  int result = ParseHead(buffer, length);
  // Returned before the picture is tried, so such a stream is reported as decodable without being
  // entered in the model.
  if (result == kH264Unsupported) return true;
  if (result != kH264Ok) return false;
  if (!slice_->valid) {
    H264Trace(kH264TraceError, "Slice null. (%d)", 210);
    return false;
  }
  bool decodable = JudgeCurrent(frame_id);
  // The frame ids that the sender saw first in its lists must be there too.
  const bool predicted = slice_->slice_type != kSliceI && check_reference_ids;
  for (int list = 0; list < 2 && decodable && predicted; ++list) {
    if (!sei_->has_ref_id[list]) continue;
    // The lists were built by JudgeCurrent, so entry 0 is the first reference after reordering. An
    // empty list cannot match.
    decodable = !ref_list_[list].empty() && ref_list_[list][0]->frame_id == sei_->ref_id[list];
  }
  if (decodable) {
    // Marked before UpdateDpb stores it, because ReorderRef refuses later pictures whose active
    // references are not decodable.
    current_->decodable = true;
    dpb_->UpdateDpb();
    RestoreState(true);
    CalculateSliceQp(true);
    // Taken after UpdateDpb, since a marking command may have set the order count of the current
    // picture to 0.
    last_poc = current_->poc;
    last_max_num_reorder_frames =
        static_cast<int32_t>(slice_->active_sps->vui.max_num_reorder_frames);
    last_idr_flag = slice_->idr_pic_flag ? 1 : (mmco5 ? 1 : 0);
  } else {
    // A picture that cannot be decoded leaves no trace in the model.
    RestoreState(false);
    slice_qp = -1;
  }
  ReleaseCurrent();
  return decodable;
}

// Builds the lists against the model as it stands, without saving it. The slice needs an active
// SPS and, for a B slice, there must be a current picture, as the lists are sorted around its
// order count.
bool ParserH264::GetParsedRefIdx() {
  if (slice_->slice_type == kSliceI) {
    key_frame_seen = true;
    return true;
  }
  return ReorderRef();
}

// Sets the order count of the current picture and moves the previous-picture state on, so it may
// run only once for a picture. False means a type that is not derived here or a count beyond the
// bound.
bool ParserH264::DecodePoc() {
  const SpsH264& sps = *slice_->active_sps;
  const SliceH264& s = *slice_;
  if (sps.pic_order_cnt_type == 0) {
    int32_t prev_msb = prev_pic_order_cnt_msb;
    int32_t prev_lsb = prev_pic_order_cnt_lsb;
    if (s.idr_pic_flag) {
      prev_msb = 0;
      prev_lsb = 0;
    }
    const int32_t max_lsb = 1 << (sps.log2_max_pic_order_cnt_lsb_minus4 + 4);
    const int32_t lsb = static_cast<int32_t>(s.pic_order_cnt_lsb);
    int32_t msb = prev_msb;
    // The stream carries only the low part of the count, so a jump of about half its range means a
    // wrap. With a range of 16, a low part of 2 after 14 is a wrap forwards and gives 16 + 2 = 18.
    // After 16 + 1, a low part of 15 is a step back and gives 0 + 15 = 15.
    if (lsb < prev_lsb && prev_lsb - lsb >= max_lsb / 2) {
      msb = prev_msb + max_lsb;
    } else if (lsb > prev_lsb && lsb - prev_lsb > max_lsb / 2) {
      msb = prev_msb - max_lsb;
    }
    // Counts far beyond any real session come only from a damaged stream.
    if (msb > kMaxOrderCount || msb < -kMaxOrderCount) return false;
    current_->poc = msb + lsb;
    // Only reference pictures become the base for the next count, so losing a non-reference
    // picture does not disturb the following ones.
    if (!s.non_reference) {
      prev_pic_order_cnt_msb = msb;
      prev_pic_order_cnt_lsb = lsb;
    }
    return true;
  }
  if (sps.pic_order_cnt_type == 2) {
    if (s.idr_pic_flag) {
      frame_num_offset = 0;
      current_->poc = 0;
    } else {
      // The reset value -1 compares as larger than every frame_num.
      if (static_cast<uint32_t>(s.frame_num) < static_cast<uint32_t>(prev_frame_num)) {
        // A smaller frame_num means that the counter has wrapped: 0 after 15 with a max_frame_num
        // of 16 raises the offset by 16 and gives 2 x (16 + 0) = 32.
        frame_num_offset = prev_frame_num_offset + static_cast<int32_t>(sps.max_frame_num);
      } else {
        frame_num_offset = prev_frame_num_offset;
      }
      if (frame_num_offset > kMaxOrderCount) return false;
      // Here decoding order is also output order. Reference pictures get even counts, and a
      // non-reference picture takes the odd count just below.
      int32_t poc = 2 * (frame_num_offset + static_cast<int32_t>(s.frame_num));
      current_->poc = s.non_reference ? poc - 1 : poc;
    }
    prev_frame_num = static_cast<int32_t>(s.frame_num);
    prev_frame_num_offset = frame_num_offset;
    return true;
  }
  if (sps.pic_order_cnt_type != 1) {
    H264Trace(kH264TraceDebug, "not support POC type. (%d)", 220);
  }
  return false;
}

// Sorts the stored pictures into the lists that apply before any reordering command. For a P slice
// pic_num must be up to date, which CheckDpb sees to. Placeholders are included and take up places
// like other pictures.
bool ParserH264::BuildDefaultList() {
  ref_list_[0].clear();
  ref_list_[1].clear();
  std::vector<PicturePtr> short_term;
  std::vector<PicturePtr> long_term;
  for (int i = 0; i < dpb_->Size() && i < kMaxListEntries; ++i) {
    const PicturePtr& p = dpb_->At(i);
    (p->long_term ? long_term : short_term).push_back(p);
  }
  std::sort(long_term.begin(), long_term.end(), [](const PicturePtr& a, const PicturePtr& b) {
    return a->long_term_frame_idx < b->long_term_frame_idx;
  });
  if (slice_->slice_type == kSliceP) {
    // The highest pic_num, which is the most recently coded picture, comes first; the long-term
    // pictures follow by rising index.
    std::stable_sort(
        short_term.begin(), short_term.end(),
        [](const PicturePtr& a, const PicturePtr& b) { return a->pic_num > b->pic_num; });
    ref_list_[0] = short_term;
    ref_list_[0].insert(ref_list_[0].end(), long_term.begin(), long_term.end());
    return true;
  }
  const int32_t poc = current_->poc;
  std::vector<PicturePtr> before;
  std::vector<PicturePtr> after;
  // For a B slice both lists start with the nearest picture on their own side. With count 8 and
  // references at 0, 4, 12 and 16, list 0 is 4, 0, 12, 16 and list 1 is 12, 16, 4, 0.
  for (const PicturePtr& p : short_term) (p->poc < poc ? before : after).push_back(p);
  std::stable_sort(before.begin(), before.end(),
                   [](const PicturePtr& a, const PicturePtr& b) { return a->poc > b->poc; });
  std::stable_sort(after.begin(), after.end(),
                   [](const PicturePtr& a, const PicturePtr& b) { return a->poc < b->poc; });
  ref_list_[0] = before;
  ref_list_[0].insert(ref_list_[0].end(), after.begin(), after.end());
  ref_list_[0].insert(ref_list_[0].end(), long_term.begin(), long_term.end());
  ref_list_[1] = after;
  ref_list_[1].insert(ref_list_[1].end(), before.begin(), before.end());
  ref_list_[1].insert(ref_list_[1].end(), long_term.begin(), long_term.end());
  return true;
}

// Applies the slice's reordering commands to the default lists and then checks that the references
// in use exist and are decodable. The remainders below need a max_frame_num above 0, which
// InterpretSps guarantees.
bool ParserH264::ReorderRef() {
  BuildDefaultList();
  const SliceH264& s = *slice_;
  const int64_t max_frame_num = s.active_sps->max_frame_num;
  for (int list = 0; list < 2; ++list) {
    if (!s.ref_pic_list_reordering_flag[list]) continue;
    std::vector<PicturePtr>& refs = ref_list_[list];
    int64_t pic_num_pred = s.frame_num;
    size_t ref_idx = 0;
    for (const ReorderCommandH264& command : s.reorder_commands[list]) {
      const uint32_t idc = command.reordering_of_pic_nums_idc;
      size_t found = refs.size();
      if (idc == 0 || idc == 1) {
        int64_t diff = static_cast<int64_t>(command.abs_diff_pic_num_minus1) + 1;
        // The prediction runs on from command to command and wraps at max_frame_num. With 16, a
        // frame_num of 2 and a difference of 4 it becomes -2 and then 14, so it is compared with
        // frame_num, which lies in the same range, and not with pic_num, which may be negative.
        pic_num_pred = idc == 0 ? pic_num_pred - diff : pic_num_pred + diff;
        pic_num_pred = ((pic_num_pred % max_frame_num) + max_frame_num) % max_frame_num;
        // Starts at ref_idx so that the entries placed by earlier commands stay where they are.
        for (size_t i = ref_idx; i < refs.size(); ++i) {
          if (!refs[i]->long_term && refs[i]->frame_num == pic_num_pred) {
            found = i;
            break;
          }
        }
      } else {
        for (size_t i = ref_idx; i < refs.size(); ++i) {
          if (refs[i]->long_term &&
              static_cast<uint32_t>(refs[i]->long_term_frame_idx) == command.long_term_pic_num) {
            found = i;
            break;
          }
        }
      }
      // The sender names a picture that the model does not have, so this one cannot be predicted.
      if (found >= refs.size()) return false;
      // Holds a reference of its own, since the erase drops the one in the list. Moving entry 2 of
      // A, B, C to place 0 gives C, A, B.
      PicturePtr picture = refs[found];
      refs.erase(refs.begin() + found);
      refs.insert(refs.begin() + ref_idx, picture);
      ++ref_idx;
    }
  }
  // Only the entries that the slice may use have to be present; a missing or undecodable picture
  // further back in a list does no harm.
  const uint32_t active[2] = {s.num_ref_idx_l0_active,
                              s.slice_type == kSliceB ? s.num_ref_idx_l1_active : 0u};
  for (int list = 0; list < 2; ++list) {
    if (active[list] > ref_list_[list].size()) return false;
    for (uint32_t i = 0; i < active[list]; ++i) {
      if (!ref_list_[list][i]->decodable) return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// The reference model.

DpbH264::DpbH264(ParserH264* parser) : parser_(parser) {
  stored_.reserve(kMaxStored);
  pool_.reserve(kMaxPool);
  saved_.reserve(kMaxSaved + 1);
}

// Reuses a picture from the pool or makes a new one. The reset comes last, so nothing of its
// earlier use shows through.
PicturePtr DpbH264::PopUnused() {
  PicturePtr picture;
  if (!pool_.empty()) {
    picture = pool_.back();
    pool_.pop_back();
  } else {
    picture = std::make_shared<PictureH264>();
  }
  picture->Reset();
  picture->in_pool = false;
  return picture;
}

// The in_pool mark keeps a picture from entering the pool twice, as it would then be handed out
// for two pictures at once. Null is ignored.
void DpbH264::PushUnused(const PicturePtr& picture) {
  if (!picture || picture->in_pool) return;
  picture->stored = false;
  if (pool_.size() >= static_cast<size_t>(kMaxPool)) return;  // freed with its last reference
  picture->in_pool = true;
  pool_.push_back(picture);
}

// The -1 makes frame_num 0 the next one expected, as (-1 + 1) % max_frame_num is 0.
void DpbH264::ClearDpb() {
  for (const PicturePtr& p : stored_) PushUnused(p);
  stored_.clear();
  last_frame_num_ = -1;
}

// Copies the pictures and not just the pointers, because UpdatePicNum and the marking commands
// change stored pictures in place. Copies left from an earlier save go back to the pool first.
void DpbH264::SaveState() {
  for (const PicturePtr& p : saved_) PushUnused(p);
  saved_.clear();
  for (const PicturePtr& p : stored_) {
    PicturePtr copy = PopUnused();
    *copy = *p;
    copy->in_pool = false;
    saved_.push_back(copy);
  }
  saved_last_frame_num_ = last_frame_num_;
}

void DpbH264::RestoreState(bool keep) {
  if (keep) {
    for (const PicturePtr& p : saved_) PushUnused(p);
    saved_.clear();
    return;
  }
  ClearDpb();
  // The cleared list and the saved one change places, so the copies become the model and saved_ is
  // left empty.
  stored_.swap(saved_);
  for (const PicturePtr& p : stored_) p->stored = true;
  last_frame_num_ = saved_last_frame_num_;
}

// The number of references the active SPS allows, kept one below the limit of the store. Without
// an active SPS it is 0.
int DpbH264::Capacity() const {
  const SliceH264& slice = parser_->slice();
  if (!slice.active_sps) return 0;
  return std::min(static_cast<int>(slice.active_sps->max_num_ref_frames), kMaxStored - 1);
}

void DpbH264::RemoveAt(int index) {
  // Keeps the picture alive over the erase, so that it can still go to the pool.
  PicturePtr picture = stored_[index];
  stored_.erase(stored_.begin() + index);
  PushUnused(picture);
}

// Long-term pictures stand in front and short-term ones behind them in the order they came, so the
// first short-term picture found is the oldest. PlaceLongTerm and InsertFrame keep this order.
bool DpbH264::RemoveOldestShortTerm() {
  for (int i = 0; i < Size(); ++i) {
    if (!stored_[i]->long_term) {
      RemoveAt(i);
      return true;
    }
  }
  return false;
}

// Keeps the long-term pictures at the front by falling index, ahead of every short-term one.
void DpbH264::PlaceLongTerm(const PicturePtr& picture) {
  int position = 0;
  while (position < Size() && stored_[position]->long_term &&
         stored_[position]->long_term_frame_idx > picture->long_term_frame_idx) {
    ++position;
  }
  stored_.insert(stored_.begin() + position, picture);
}

void DpbH264::InsertFrame(const PicturePtr& picture) {
  // A model full of long-term pictures has no room: the picture stays out.
  if (Size() >= Capacity() && !RemoveOldestShortTerm()) return;
  if (picture->long_term) {
    PlaceLongTerm(picture);
  } else {
    stored_.push_back(picture);
  }
  // The stored mark tells ReleaseCurrent and InsertPlaceholders that the model has taken the
  // picture; without it they would put it in the pool while it is still in use.
  picture->stored = true;
  last_frame_num_ = picture->frame_num;
}

// Removes the first match only. A negative argument turns its test off, so a caller can look for a
// long-term index or a frame_num alone.
void DpbH264::RemoveFrame(int32_t long_term_frame_idx, int32_t frame_num) {
  for (int i = 0; i < Size(); ++i) {
    const PicturePtr& p = stored_[i];
    if ((p->long_term && long_term_frame_idx >= 0 &&
         p->long_term_frame_idx == long_term_frame_idx) ||
        (!p->long_term && frame_num >= 0 && p->frame_num == frame_num)) {
      RemoveAt(i);
      return;
    }
  }
}

// Gives pictures from before a wrap of frame_num a negative number, so that newer ones still
// compare as larger. With a max_frame_num of 16 and a current value of 2, frame 14 gets -2.
void DpbH264::UpdatePicNum() {
  const SliceH264& slice = parser_->slice();
  const int32_t current = static_cast<int32_t>(slice.frame_num);
  const int32_t max_frame_num = static_cast<int32_t>(slice.active_sps->max_frame_num);
  for (const PicturePtr& p : stored_) {
    p->pic_num = p->frame_num > current ? p->frame_num - max_frame_num : p->frame_num;
  }
}

// Fills a gap in frame_num with pictures marked as not decodable. A later picture that refers to
// one of them is refused, while one that does not can still pass.
bool DpbH264::InsertPlaceholders(int32_t frame_num) {
  const SliceH264& slice = parser_->slice();
  const int32_t max_frame_num = static_cast<int32_t>(slice.active_sps->max_frame_num);
  int32_t poc = -1;
  for (const PicturePtr& p : stored_) poc = std::max(poc, p->poc);
  // After 14 with a max_frame_num of 16, a frame_num of 2 gives first = 15 and (2 - 15) mod 16 = 3
  // missing pictures: 15, 0 and 1.
  const int32_t first = (last_frame_num_ + 1) % max_frame_num;
  const int32_t missing = ((frame_num - first) % max_frame_num + max_frame_num) % max_frame_num;
  // Each gap moves the placeholders' order count on by twice its length; a
  // stream whose gaps carry it past the bound of the decoded counts is damaged.
  if (static_cast<int64_t>(std::max(poc, 0)) + 2 * static_cast<int64_t>(missing) > kMaxOrderCount) {
    H264Trace(kH264TraceDebug, "Placeholder order count out of range. (%d)", 231);
    return false;
  }
  // Only the last Capacity() placeholders can survive the sliding window;
  // the others are counted, not made.
  const int32_t skipped = std::max(0, missing - Capacity());
  // Moves the count on as if the skipped pictures had been made. In an empty model with 3 skipped,
  // -2 + 6 = 4 is the count of the third, and the first one made gets 6.
  if (skipped > 0) poc = (poc < 0 ? -2 : poc) + 2 * skipped;
  for (int32_t i = skipped; i < missing; ++i) {
    PicturePtr placeholder = PopUnused();
    placeholder->frame_num = (first + i) % max_frame_num;
    placeholder->pic_num = placeholder->frame_num;
    placeholder->decodable = false;
    placeholder->frame_id = kNoFrameId;
    poc = poc < 0 ? 0 : poc + 2;
    placeholder->poc = poc;
    InsertFrame(placeholder);
    // InsertFrame leaves a picture out when long-term pictures fill the model; it is then returned
    // to the pool here.
    if (!placeholder->stored) PushUnused(placeholder);
  }
  return true;
}

// Brings the model to the state just before the current picture and returns 0, or -1 if the
// picture cannot follow. It needs the order count from DecodePoc and may clear the model, so it
// belongs inside a save and restore.
int DpbH264::CheckDpb() {
  ParserH264& parser = *parser_;
  const SliceH264& slice = parser.slice();
  const SpsH264& sps = *slice.active_sps;
  // DecodePoc has already made this picture the previous picture of the
  // order count; an IDR picture keeps that role after the reset.
  const int32_t idr_msb = parser.prev_pic_order_cnt_msb;
  const int32_t idr_lsb = parser.prev_pic_order_cnt_lsb;
  const int32_t idr_frame_num = parser.prev_frame_num;
  const int32_t idr_frame_num_offset = parser.prev_frame_num_offset;
  if (sps.width != parser.last_width || sps.height != parser.last_height) {
    if (slice.slice_type != kSliceI) {
      H264Trace(kH264TraceDebug, "Wait for I frame to reinit. (%d)", 230);
      return -1;
    }
    parser.ReinitParser();
  }
  if (slice.idr_pic_flag) {
    parser.ReinitParser();
    // The next picture counts from the IDR picture's own values. From a zero
    // state a picture whose lsb lies more than half the lsb range above zero
    // (but close to the IDR's) would come before the IDR picture, and with
    // order counts from frame_num the first picture after the IDR would count
    // a whole frame_num cycle too far.
    parser.prev_pic_order_cnt_msb = idr_msb;
    parser.prev_pic_order_cnt_lsb = idr_lsb;
    parser.prev_frame_num = idr_frame_num;
    parser.prev_frame_num_offset = idr_frame_num_offset;
    return 0;
  }
  const int32_t frame_num = static_cast<int32_t>(slice.frame_num);
  // last_frame_num_ belongs to the last stored reference, and any picture after that one carries a
  // new number. Non-reference pictures do not change it: after reference 5, a non-reference 6 and
  // then a reference 6 both pass.
  if (frame_num == last_frame_num_) return -1;
  UpdatePicNum();
  const int32_t max_frame_num = static_cast<int32_t>(sps.max_frame_num);
  if (frame_num == (last_frame_num_ + 1) % max_frame_num) return 0;
  if (!InsertPlaceholders(frame_num)) return -1;
  // The placeholders need their numbers relative to the current picture too, before the lists are
  // sorted.
  UpdatePicNum();
  return 0;
}

// Carries out the commands in coded order, since a later one may depend on an earlier one.
// Short-term pictures are found by pic_num, so UpdatePicNum must have run for this slice.
void DpbH264::RunMarkingCommands() {
  ParserH264& parser = *parser_;
  const SliceH264& slice = parser.slice();
  const PicturePtr& current = parser.current_picture();
  const int64_t curr_pic_num = slice.frame_num;
  auto find_short = [this](int64_t pic_num) {
    for (int i = 0; i < Size(); ++i) {
      if (!stored_[i]->long_term && stored_[i]->pic_num == pic_num) return i;
    }
    return -1;
  };
  auto remove_long = [this](int64_t idx) {
    for (int i = 0; i < Size(); ++i) {
      if (stored_[i]->long_term && stored_[i]->long_term_frame_idx == idx) {
        RemoveAt(i);
        return;
      }
    }
  };
  parser.mmco5 = false;
  for (const MmcoH264& command : slice.mmco) {
    // May be negative, just like the numbers from UpdatePicNum: 2 - (3 + 1) = -2 finds frame 14
    // when max_frame_num is 16.
    const int64_t pic_num =
        curr_pic_num - (static_cast<int64_t>(command.difference_of_pic_nums_minus1) + 1);
    switch (command.memory_management_control_operation) {
      case 0:
        return;
      case 1: {
        int i = find_short(pic_num);
        if (i >= 0) RemoveAt(i);
        break;
      }
      case 2:
        remove_long(command.long_term_pic_num);
        break;
      case 3: {
        int i = find_short(pic_num);
        if (i < 0) break;
        PicturePtr picture = stored_[i];
        // Taken out without going to the pool, because the same picture is put back below as a
        // long-term one.
        stored_.erase(stored_.begin() + i);
        // One long_term_frame_idx names one picture.
        remove_long(command.long_term_frame_idx);
        picture->long_term = true;
        picture->long_term_frame_idx = static_cast<int32_t>(command.long_term_frame_idx);
        PlaceLongTerm(picture);
        break;
      }
      case 4:
        // Keeps the indexes below the given limit: 2 keeps 0 and 1, and 0 keeps none. It runs
        // backwards because RemoveAt moves the later entries down.
        for (int i = Size() - 1; i >= 0; --i) {
          if (stored_[i]->long_term &&
              static_cast<int64_t>(stored_[i]->long_term_frame_idx) + 1 >
                  static_cast<int64_t>(command.max_long_term_frame_idx_plus1)) {
            RemoveAt(i);
          }
        }
        break;
      case 5:
        // Every reference picture goes; the current picture is taken to have
        // frame_num 0 and order count 0, and the next picture counts from there.
        parser.mmco5 = true;
        ClearDpb();
        current->frame_num = 0;
        current->pic_num = 0;
        current->poc = 0;
        parser.prev_pic_order_cnt_msb = 0;
        parser.prev_pic_order_cnt_lsb = 0;
        parser.prev_frame_num = 0;
        parser.prev_frame_num_offset = 0;
        break;
      case 6:
        // Frees the index before the current picture takes it. The current picture is not in the
        // model yet; InsertFrame puts it among the long-term ones afterwards.
        remove_long(command.long_term_frame_idx);
        current->long_term = true;
        current->long_term_frame_idx = static_cast<int32_t>(command.long_term_frame_idx);
        break;
      default:
        break;
    }
  }
}

// Enters an accepted picture into the model. A reference first makes room, by its own marking
// commands or by dropping the oldest short-term picture; a non-reference picture leaves the store
// as it is.
void DpbH264::UpdateDpb() {
  ParserH264& parser = *parser_;
  const SliceH264& slice = parser.slice();
  const PicturePtr& current = parser.current_picture();
  if (!slice.non_reference) {
    if (slice.idr_pic_flag) {
      if (slice.long_term_reference_flag) {
        current->long_term = true;
        current->long_term_frame_idx = 0;
      }
    } else if (slice.adaptive_ref_pic_marking_mode_flag) {
      RunMarkingCommands();
    } else if (Size() >= Capacity()) {
      RemoveOldestShortTerm();
    }
    // Comes after the marking, which may have changed the frame_num or the long-term state that
    // decide the place of the picture.
    InsertFrame(current);
  }
  // Recorded for non-reference pictures too, and after CheckDpb, whose reset sets both to 0.
  parser.last_width = slice.active_sps->width;
  parser.last_height = slice.active_sps->height;
}
