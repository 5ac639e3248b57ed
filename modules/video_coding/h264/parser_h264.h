#ifndef MODULES_VIDEO_CODING_H264_PARSER_H264_H_
#define MODULES_VIDEO_CODING_H264_PARSER_H264_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "modules/video_coding/h264/bitstream_h264.h"
#include "modules/video_coding/h264/nalu_h264.h"
#include "modules/video_coding/h264/parameter_sets_h264.h"
#include "modules/video_coding/h264/slice_h264.h"

class ParserH264;

// A frame id no caller gives.
const uint32_t kNoFrameId = static_cast<uint32_t>(-3);

// One picture of the reference model: which picture it is, not its pixels.
struct PictureH264 {
  bool long_term = false;
  bool decodable = false;
  int32_t frame_num = -1;
  int32_t pic_num = -1;
  int32_t poc = -1;
  int32_t long_term_frame_idx = 0;
  uint32_t frame_id = kNoFrameId;
  bool stored = false;

  void Reset() {
    bool pooled = in_pool;
    *this = PictureH264();
    in_pool = pooled;
  }

 private:
  friend class DpbH264;
  bool in_pool = false;  // guards against handing one picture out twice
};

typedef std::shared_ptr<PictureH264> PicturePtr;

// The decoded picture buffer, reduced to the reference pictures it holds:
// long-term pictures first by descending long_term_frame_idx, then short-term
// pictures oldest first.
class DpbH264 {
 public:
  static const int kMaxStored = 17;
  static const int kMaxPool = 32;
  static const int kMaxSaved = 16;

  explicit DpbH264(ParserH264* parser);

  PicturePtr PopUnused();
  void PushUnused(const PicturePtr& picture);
  void ClearDpb();
  void SaveState();
  void RestoreState(bool keep);
  void InsertFrame(const PicturePtr& picture);
  // Takes out the first picture that is long-term with that idx or
  // short-term with that frame_num (-1 matches nothing).
  void RemoveFrame(int32_t long_term_frame_idx, int32_t frame_num);
  void UpdatePicNum();
  int CheckDpb();
  void UpdateDpb();

  int Size() const { return static_cast<int>(stored_.size()); }
  const PicturePtr& At(int i) const { return stored_[i]; }
  int32_t last_frame_num() const { return last_frame_num_; }

 private:
  int Capacity() const;
  void RemoveAt(int index);
  bool RemoveOldestShortTerm();
  void PlaceLongTerm(const PicturePtr& picture);
  // False when the placeholders' order count would pass its bound.
  bool InsertPlaceholders(int32_t frame_num);
  void RunMarkingCommands();

  ParserH264* parser_;
  std::vector<PicturePtr> stored_;
  std::vector<PicturePtr> pool_;
  std::vector<PicturePtr> saved_;
  int32_t last_frame_num_ = -1;
  int32_t saved_last_frame_num_ = -1;
};

// Reads H.264 access units in Annex B form, keeps the parameter sets it has
// seen, judges whether a picture can be decoded with the pictures already
// received, and rebuilds access units with the system's SEI messages.
// One parser belongs to one encoder or receiver and is used on its thread.
class ParserH264 {
 public:
  static const int kMaxSps = 32;
  static const int kMaxPps = 256;
  static const int kMaxListEntries = 16;
  static const int kEncoderHeaderFields = 61;

  ParserH264();
  ~ParserH264();
  ParserH264(const ParserH264&) = delete;
  ParserH264& operator=(const ParserH264&) = delete;

  // Forgets the pictures (not the parameter sets): decoding resumes at an I picture.
  void ReinitParser();
  // kH264Ok when the access unit was read (also without a slice), otherwise
  // the first failure (kH264Error, kH264Unsupported, kH264Damaged).
  int ParseHead(const uint8_t* buffer, int length);
  int GetSliceType() const { return static_cast<int>(slice_->slice_type); }
  uint32_t GetRefIdxL0() const { return sei_->has_ref_id[0] ? sei_->ref_id[0] : 0; }
  // Hands the application payload of the last key frame out once.
  int GetMmString(char* out, int capacity);
  void SetMmString(const char* data, unsigned length);
  int CalculateSliceQp(bool decodable);

  // Whether the picture's references are all present and decodable.
  bool IsDecodable(const uint8_t* buffer, int length, uint32_t frame_id);
  bool DecodePoc();
  bool BuildDefaultList();
  bool ReorderRef();
  void SaveState();
  void RestoreState(bool keep);
  bool GetParsedRefIdx();

  // Writes the parsed access unit `in` to `out` with the SPS cropped to the
  // target width and one SEI NAL unit carrying the incoming messages and the
  // system's own. `out` must hold 2 x length + 1.5 x the application payload
  // + kSeiInfoGrowth bytes (every incoming message may be written twice, with
  // emulation prevention).
  static const unsigned kSeiInfoGrowth = 64;
  unsigned AddSeiInfo(uint8_t* out, const uint8_t* in, unsigned length, unsigned frame_id);
  static void AppendSeiRawInfo(std::vector<uint8_t>& messages, const std::vector<uint8_t>& payload,
                               SEI_H264_Type type);
  static void GenerateSeiInfo(std::vector<uint8_t>& nal, const std::vector<uint8_t>& messages);
  int CopyNalu(uint8_t* out, unsigned* out_position, const uint8_t* in, unsigned* in_position,
               unsigned* nal_index, unsigned capacity);
  bool DeriveH264Parameter(const uint8_t* buffer, unsigned length);
  bool CheckDerivedParameter();
  int GetVideoSei(uint8_t* out, int capacity, const uint8_t* in, int length, SEI_H264_Type type);
  int ReplaceVideoSei(uint8_t* out, int capacity, const uint8_t* in, int length,
                      const uint8_t* payload, int payload_length, SEI_H264_Type type);

  const SpsH264* GetStoredSps(uint32_t id) const;
  std::shared_ptr<SpsH264> GetStoredSpsShared(uint32_t id) const;
  std::shared_ptr<PpsH264> GetStoredPpsShared(uint32_t id) const;
  const SliceH264& slice() const { return *slice_; }
  const SeiH264& sei() const { return *sei_; }
  DpbH264& dpb() { return *dpb_; }
  const std::vector<PicturePtr>& ref_list(int list) const { return ref_list_[list]; }
  const PicturePtr& current_picture() const { return current_; }

  // Read by the encoder wrappers and the receiver.
  int32_t target_width = 0;
  int32_t last_width = 0;
  int32_t last_height = 0;
  bool mmco5 = false;
  bool key_frame_seen = false;
  int32_t slice_qp = -1;
  int32_t last_poc = 0;
  int32_t last_max_num_reorder_frames = 0;
  int32_t last_idr_flag = 0;
  // Whether the reference ids of the system's SEI must match the lists'
  // first entries. A decoder that numbers pictures its own way (it never
  // learns the sender's frame ids) turns it off.
  bool check_reference_ids = true;
  uint32_t encoder_header[kEncoderHeaderFields] = {};
  // The NAL units of the last buffer parsed (or written by AddSeiInfo). Unit i
  // spans nal_end[i] .. nal_end[i + 1], start code included.
  std::vector<uint32_t> nal_header_offset;
  std::vector<uint32_t> nal_size;
  std::vector<uint8_t> nal_type;
  std::vector<uint32_t> nal_end;

  // Picture-order state.
  int32_t prev_pic_order_cnt_msb = 0;
  int32_t prev_pic_order_cnt_lsb = 0;
  int32_t frame_num_offset = 0;
  int32_t prev_frame_num = -1;
  int32_t prev_frame_num_offset = 0;

 private:
  friend class DpbH264;
  struct SavedState {
    int32_t width, height, msb, lsb, frame_num, frame_num_offset;
    bool mmco5;
  };
  void ResetOrderState();
  // Saves the model and the order state, takes the current picture from the
  // pool and judges it: its order count, the model's frame_num and, for a P
  // or B picture, its reference lists. The caller keeps or restores the state.
  bool JudgeCurrent(uint32_t frame_id);
  void ReleaseCurrent();
  // Whether the NAL inventory ends where the buffer does (trailing zeros aside).
  bool InventoryCovers(const uint8_t* buffer, unsigned length) const;
  int StoreParameterSet(bool sps);
  // The SEI NAL unit of the map plus `extra` messages; empty without any message.
  std::vector<uint8_t> BuildSeiNalu(const std::vector<uint8_t>& extra) const;
  void AppendInventory(uint8_t type, uint32_t header_offset, uint32_t end);

  std::shared_ptr<NaluH264> nalu_;
  std::shared_ptr<SpsH264> sps_table_[kMaxSps];
  std::shared_ptr<PpsH264> pps_table_[kMaxPps];
  std::unique_ptr<DpbH264> dpb_;
  std::vector<PicturePtr> ref_list_[2];
  PicturePtr current_;
  std::shared_ptr<SpsH264> sps_;
  std::shared_ptr<PpsH264> pps_;
  std::shared_ptr<SliceH264> slice_;
  std::shared_ptr<SeiH264> sei_;
  SavedState saved_{};
  // The last ParseHead read its whole buffer without a failure.
  bool parsed_whole_ = false;
};

// Rewrites every {"x":..,"y":..,"w":..,"h":..} record of `in` with four
// decimals; returns the number of complete records (0 for none or a broken
// record). `out` must hold the result and its terminating zero.
int change_zirra_sei(char* in, int length, char* out);

#endif  // MODULES_VIDEO_CODING_H264_PARSER_H264_H_
