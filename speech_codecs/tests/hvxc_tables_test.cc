// The trained tables: the shapes the quantisers index, the values the codec's
// description prints kept in place, and the file being what the training script
// wrote (it carries the SHA-256 of its own body).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

extern "C" {
#include "speech_codecs/hvxc/src/hvxc_tables.h"
}
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace {

TEST(HvxcTablesTest, ShapesAndPrintedRows) {
  // Each sizeof pins a book's total extent at compile time, so a table of another size stops the
  // build before a test can index past its end. The first book, for example, must hold 320 floats.
  static_assert(sizeof hvxc_lsp_tbl == 32 * 10 * sizeof(float), "first stage");
  static_assert(sizeof hvxc_d_tbl == 80 * 5 * sizeof(float), "memoryless second stage");
  static_assert(sizeof hvxc_pd_tbl == 80 * 5 * sizeof(float), "predictive second stage");
  static_assert(sizeof hvxc_cbLsp == 256 * 10 * sizeof(float), "enhancement");
  const float lsp0[10] = {0.103f, 0.1499f, 0.19986f, 0.27588f, 0.33392f,
                          0.40515f, 0.57367f, 0.65024f, 0.77319f, 0.87195f};
  const float d0[5] = {-0.00085f, 0.00588f, 0.02161f, 0.01369f, 0.01759f};
  const float pd0[5] = {0.01137f, 0.00753f, 0.01401f, 0.00793f, 0.01203f};
  const float e0[10] = {-0.00568f, 0.00746f, 0.02514f, -0.00399f, -0.00161f,
                        -0.00216f, -0.00119f, 0.00018f, -0.00349f, -0.00151f};
  for (int i = 0; i < 10; ++i) {
    // Plain equality rather than a tolerance: the same decimal written as a float gives the same
    // value on both sides, so the smallest drift in row 0 fails. The other rows are not compared
    // here.
    EXPECT_EQ(hvxc_lsp_tbl[0][i], lsp0[i]);
    EXPECT_EQ(hvxc_cbLsp[0][i], e0[i]);
  }
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(hvxc_d_tbl[0][i], d0[i]);
    EXPECT_EQ(hvxc_pd_tbl[0][i], pd0[i]);
  }
}

TEST(HvxcTablesTest, EnvelopeBooksKeepPrintedValues) {
  static_assert(sizeof hvxc_env_gains == 32 * sizeof(float), "gains");
  static_assert(sizeof hvxc_env_shape1 == 16 * 44 * sizeof(float), "shape book 1");
  static_assert(sizeof hvxc_env_shape2 == 16 * 44 * sizeof(float), "shape book 2");
  // Four splits lie end to end in one flat array: 256 + 4096 + 2048 + 256 = 6656 floats.
  static_assert(sizeof hvxc_cb4k == (128 * 2 + 1024 * 4 + 512 * 4 + 64 * 4) * sizeof(float), "splits");
  const float gains8[8] = {14.25f, 24.5f, 51.5f, 38.0f, 156.25f, 120.0f, 69.5f, 91.0f};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(hvxc_env_gains[k], gains8[k]) << k;
  const float shape4[4] = {0.059f, 0.094f, 0.047f, 0.013f};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(hvxc_env_shape1[0][k], shape4[k]) << k;
  EXPECT_EQ(hvxc_cb4k[0], -90.203125f);
  EXPECT_EQ(hvxc_cb4k[1], 13.40625f);
  // The trained gains are positive and, after the printed eight, ascending; every
  // value is finite.
  for (int k = 0; k < 32; ++k) EXPECT_GT(hvxc_env_gains[k], 0.0f) << k;
  // The printed eight are not sorted (51.5 is followed by 38), so the ordering check begins by
  // comparing entry 9 with entry 8. Entry 8 itself is not compared with the printed 91.
  for (int k = 9; k < 32; ++k) EXPECT_GT(hvxc_env_gains[k], hvxc_env_gains[k - 1]) << k;
  for (int r = 0; r < 16; ++r) {
    for (int k = 0; k < 44; ++k) {
      EXPECT_TRUE(std::isfinite(hvxc_env_shape1[r][k]) && std::isfinite(hvxc_env_shape2[r][k])) << r;
    }
  }
  for (float v : hvxc_cb4k) EXPECT_TRUE(std::isfinite(v));
}

TEST(HvxcTablesTest, ExcitationBooksKeepPrintedGainsAndUnitShapes) {
  const float g1[16] = {16.25f, 41, 81.25f, 191, 376.25f, 517.25f, 607, 814.25f,
                        1033, 1171.75f, 1432.25f, 1573.5f, 1784.25f, 2009.25f, 2850.5f, 4692};
  // Index order is part of what is pinned: 410 comes after 761.5, and sorting the book would make
  // the same index select another gain.
  const float g2[8] = {14.5f, 175.5f, 761.5f, 410, 8478, 1285.5f, 3835, 2151.5f};
  for (int k = 0; k < 16; ++k) EXPECT_EQ(hvxc_vxc_gains1[k], g1[k]) << k;
  for (int k = 0; k < 8; ++k) EXPECT_EQ(hvxc_vxc_gains2[k], g2[k]) << k;
  // The decoder's variable-rate noise scales these shapes by the gains: unit length.
  for (int r = 0; r < 64; ++r) {
    // The sum is the squared length, gathered in double so that rounding stays far below the
    // tolerance. A deviation of 1e-5 here means the length itself is off by about 5e-6.
    double e = 0;
    for (float v : hvxc_vxc_shapes1[r]) e += double(v) * v;
    EXPECT_NEAR(e, 1.0, 1e-5) << r;
  }
  for (int r = 0; r < 32; ++r) {
    double e = 0;
    for (float v : hvxc_vxc_shapes2[r]) e += double(v) * v;
    EXPECT_NEAR(e, 1.0, 1e-5) << r;
  }
}

TEST(HvxcTablesTest, BooksAreUsable) {
  // First-stage rows are LSP vectors; the later books are small corrections.
  for (int r = 0; r < 32; ++r) {
    // A first value above 0, a last value below 1 and a strict rise between neighbours together
    // keep all ten values of a row inside (0, 1).
    EXPECT_GT(hvxc_lsp_tbl[r][0], 0.0f) << r;
    EXPECT_LT(hvxc_lsp_tbl[r][9], 1.0f) << r;
    for (int i = 1; i < 10; ++i) EXPECT_GT(hvxc_lsp_tbl[r][i], hvxc_lsp_tbl[r][i - 1]) << r << " " << i;
  }
  for (int r = 0; r < 80; ++r) {
    for (int i = 0; i < 5; ++i) {
      // The bound applies to each element, not to the row's length. A NaN fails as well, because a
      // comparison with it is false.
      EXPECT_LT(std::fabs(hvxc_d_tbl[r][i]), 0.25f) << r;
      EXPECT_LT(std::fabs(hvxc_pd_tbl[r][i]), 0.25f) << r;
    }
  }
  for (int r = 0; r < 256; ++r) {
    for (int i = 0; i < 10; ++i) EXPECT_LT(std::fabs(hvxc_cbLsp[r][i]), 0.1f) << r;
  }
}

TEST(HvxcTablesTest, FileIsWhatTheScriptWrote) {
  const std::string path = std::string(KOLVANE_SOURCE_DIR) + "/speech_codecs/hvxc/src/hvxc_tables.c";
  // Binary mode keeps the bytes as they are on disk; any newline translation would change the
  // digest.
  std::ifstream f(path, std::ios::binary);
  ASSERT_TRUE(f.good()) << path;
  std::stringstream s;
  s << f.rdbuf();
  const std::string text = s.str();
  // The digest sits in the first line and covers only what follows that line's newline, since a
  // hash cannot include itself.
  const size_t eol = text.find('\n');
  ASSERT_NE(eol, std::string::npos);
  const std::string head = text.substr(0, eol);
  const std::string key = "body sha256 ";
  const size_t at = head.find(key);
  ASSERT_NE(at, std::string::npos) << head;
  // 64 is the length of a SHA-256 in hex digits. If the line ends sooner, substr returns what is
  // left and the comparison below fails instead of throwing.
  const std::string carried = head.substr(at + key.size(), 64);
  kolvane::test::TempDir dir;
  const std::string body = dir.path() + "/body.c";
  {
    // The inner scope closes the stream, which flushes the body to disk before FileSha256 opens
    // it.
    std::ofstream out(body, std::ios::binary);
    out << text.substr(eol + 1);
  }
  EXPECT_EQ(kolvane::test::FileSha256(body), carried)
      << "hvxc_tables.c was changed by hand: re-make it with tools/train_tables.py";
}

}  // namespace
