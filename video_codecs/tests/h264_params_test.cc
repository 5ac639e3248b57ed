/*
 * Checks how defaults, presets with tunes, and single options fill a pair of structs: libx264's
 * x264_param_t and the AvcParamAdded kept beside it. Every call takes both, since one name may
 * land in either. The tests expect 0 on success and a negative code on refusal.
 */
#include <gtest/gtest.h>

#include "video_codecs/h264enc/h264_encoder_params.h"

namespace {

TEST(H264Params, DefaultsAndTheAddedPreset) {
  x264_param_t p;
  AvcParamAdded a;
  avc_param_default(&p, &a);
  EXPECT_EQ(a.i_pic_init_qp, 26);
  EXPECT_EQ(a.usage, 0);
  EXPECT_EQ(a.numsmallp, 0);
  ASSERT_EQ(avc_param_default_preset(&p, &a, "TAVIX", nullptr), 0);
  EXPECT_EQ(p.i_bframe, 0);
  EXPECT_EQ(p.i_frame_reference, 1);
  EXPECT_EQ(p.analyse.i_subpel_refine, 2);
  EXPECT_EQ(p.i_keyint_max, X264_KEYINT_MAX_INFINITE);
  // libx264's numbered presets run from 0 to 9, so "10" is the first one past the end.
  EXPECT_EQ(avc_param_default_preset(&p, &a, "10", nullptr), -1);
  EXPECT_EQ(avc_param_default_preset(&p, &a, "9", nullptr), 0);
  EXPECT_EQ(avc_param_default_preset(&p, &a, "tavix", "nosuchtune"), -1);
}

TEST(H264Params, TunesCombineAndMatchByPrefix) {
  x264_param_t p;
  AvcParamAdded a;
  ASSERT_EQ(avc_param_default_preset(&p, &a, "tavix", "zerolatency,tavixlow"), 0);
  EXPECT_EQ(p.analyse.i_subpel_refine, 1);
  EXPECT_EQ(p.analyse.i_me_method, X264_ME_DIA);
  EXPECT_EQ(p.rc.i_lookahead, 0);
  ASSERT_EQ(avc_param_default_preset(&p, &a, "tavix", "tavixveryhigh"), 0);
  EXPECT_EQ(p.analyse.i_subpel_refine, 3);
  // Matches tavixhigh despite the case and the trailing text, giving 2 where tavixveryhigh gave 3.
  ASSERT_EQ(avc_param_default_preset(&p, &a, "tavix", "TavixHighAndMore"), 0);
  EXPECT_EQ(p.analyse.i_subpel_refine, 2);
  ASSERT_EQ(avc_param_default_preset(&p, &a, "tavix", "tavixverylow"), 0);
  EXPECT_EQ(p.b_cabac, 0);
  EXPECT_EQ(p.rc.i_aq_mode, 0);
}

TEST(H264Params, AddedOptions) {
  x264_param_t p;
  AvcParamAdded a;
  avc_param_default(&p, &a);
  struct Case {
    const char* name;
    const char* value;
    int result;
    int usage;
  } cases[] = {{"usage", "smallp", 0, 0}, {"broadcast", "smallp", 0, 259},
               {"usage", "broadcast", 0, 259}, {"usage", nullptr, -2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the 259 a previous row left; otherwise the null-value row could not show that usage
    // stays untouched.
    a.usage = 0;
    EXPECT_EQ(avc_param_parse(&p, &a, c.name, c.value), c.result);
    EXPECT_EQ(a.usage, c.usage);
  }
  EXPECT_EQ(avc_param_parse(&p, &a, "pre_denoise", "1"), 0);
  EXPECT_EQ(a.i_pre_denoise, 1);
  EXPECT_EQ(avc_param_parse(&p, &a, "numsmallp", "0x10"), 0);
  EXPECT_EQ(a.numsmallp, 16);
  // The leading 7 is stored even though the call reports a bad value, so failure does not mean the
  // field is unchanged.
  EXPECT_EQ(avc_param_parse(&p, &a, "syncinterval", "7z"), -2);
  EXPECT_EQ(a.i_sync_interval, 7);
  // An unknown name gives -1, distinct from -2 for a bad value.
  EXPECT_EQ(avc_param_parse(&p, &a, "nosuchoption", "1"), -1);
  EXPECT_EQ(avc_param_parse(&p, &a, "ref", "4"), 0);  // libx264's own
  EXPECT_EQ(p.i_frame_reference, 4);
}

}  // namespace
