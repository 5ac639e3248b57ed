// The super-wideband container: layout, CRC, filler and the layer walk.
#include <cstdint>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac_float/isac.h"

namespace {

// Assembles containers from recognisable byte patterns and checks that the layer walk finds the
// upper band again, refuses it or reports a broken layout. Behind the lower band each layer starts
// with a count that includes the count byte itself, and an upper band layer ends in a four-byte
// CRC over band and filler. `TavixRtcIsac_AssembleSwbPayload` draws filler from a generator the
// caller must have initialised. `TavixRtcIsac_FindUpperBand` returns 1 for a band, 0 for none and
// -1 for a bad layout.
std::vector<uint8_t> Bytes(int n, uint8_t first) {
  std::vector<uint8_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + 7 * i);
  return v;
}

TEST(IsacContainer, LayoutAndTheUpperBandFoundAgain) {
  struct Case {
    int lower, upper, filler;
  };
  // For {40, 30, 20} the count at index 40 is 55, the filler starts at 71 with its own count 20,
  // the CRC takes 91 to 94 and the total is 95. {1, 250, 0} and {100, 200, 50} reach 255, the
  // largest count a byte can hold; {5, 1, 0} gives 6, the smallest that can be a band.
  const Case cases[] = {{40, 30, 0}, {40, 30, 1}, {40, 30, 20}, {1, 250, 0}, {100, 200, 50}, {5, 1, 0}};
  for (const Case& c : cases) {
    IsacFillerGenerator g;
    TavixRtcIsac_InitFillerGenerator(&g, 5);
    const auto lower = Bytes(c.lower, 1), upper = Bytes(c.upper, 3);
    std::vector<uint8_t> out(700, 0xEE);
    const int n = TavixRtcIsac_AssembleSwbPayload(lower.data(), c.lower, upper.data(), c.upper,
                                                  c.filler, &g, out.data(), 700);
    ASSERT_EQ(c.lower + 1 + c.upper + c.filler + 4, n);
    EXPECT_EQ(c.upper + 5 + c.filler, out[c.lower]);
    if (c.filler > 0) {
      EXPECT_EQ(c.filler, out[c.lower + 1 + c.upper]);
    }
    uint32_t crc = 0;
    TavixRtcIsac_GetCrc(out.data() + c.lower + 1, static_cast<int16_t>(c.upper + c.filler), &crc);
    EXPECT_EQ(crc >> 24, out[n - 4]);  // most significant byte first
    EXPECT_EQ(crc & 0xFF, out[n - 1]);
    int start = -1, length = -1;
    ASSERT_EQ(1, TavixRtcIsac_FindUpperBand(out.data(), n, c.lower, &start, &length));
    EXPECT_EQ(c.lower + 1, start);
    // The reported length includes the filler, because the layer count does not tell the two
    // apart.
    EXPECT_EQ(c.upper + c.filler, length);
    EXPECT_EQ(upper, std::vector<uint8_t>(out.begin() + start, out.begin() + start + c.upper));
    // A flipped byte of the band fails the CRC: the upper band is lost, the
    // layout still stands.
    out[start + c.upper / 2] ^= 0x10;
    EXPECT_EQ(0, TavixRtcIsac_FindUpperBand(out.data(), n, c.lower, &start, &length));
  }
}

TEST(IsacContainer, BandsThatDoNotFitAreRefused) {
  IsacFillerGenerator g;
  TavixRtcIsac_InitFillerGenerator(&g, 1);
  const auto b = Bytes(300, 0);
  std::vector<uint8_t> out(700);
  // 251 + 5 and 250 + 1 + 5 both make 256, one more than the count byte can hold.
  EXPECT_EQ(-1, TavixRtcIsac_AssembleSwbPayload(b.data(), 10, b.data(), 251, 0, &g, out.data(), 700));
  EXPECT_EQ(-1, TavixRtcIsac_AssembleSwbPayload(b.data(), 10, b.data(), 250, 1, &g, out.data(), 700));
  // The packet needs 10 + 1 + 100 + 4 = 115 bytes, so room for 114 fails and room for 115 just
  // fits.
  EXPECT_EQ(-1, TavixRtcIsac_AssembleSwbPayload(b.data(), 10, b.data(), 100, 0, &g, out.data(), 114));
  EXPECT_EQ(115, TavixRtcIsac_AssembleSwbPayload(b.data(), 10, b.data(), 100, 0, &g, out.data(), 115));
  EXPECT_EQ(-1, TavixRtcIsac_AssembleSwbPayload(b.data(), 10, nullptr, 0, 256, &g, out.data(), 700));
}

// Without an upper band only filler follows, its first byte its count and no
// CRC over it; a count of 5 or less is filler in any case.
TEST(IsacContainer, FillerAloneIsNoUpperBand) {
  // Counts of 6 and 40 are large enough to be taken for a band, so there it is the failing CRC
  // that marks them as filler.
  for (int filler : {0, 1, 5, 6, 40}) {
    IsacFillerGenerator g;
    TavixRtcIsac_InitFillerGenerator(&g, 9);
    const auto lower = Bytes(30, 2);
    std::vector<uint8_t> out(100);
    const int n = TavixRtcIsac_AssembleSwbPayload(lower.data(), 30, nullptr, 0, filler, &g, out.data(), 100);
    ASSERT_EQ(30 + filler, n);
    if (filler > 0) {
      EXPECT_EQ(filler, out[30]);
    }
    int start = -1, length = -1;
    EXPECT_EQ(0, TavixRtcIsac_FindUpperBand(out.data(), n, 30, &start, &length)) << filler;
    // The outputs are left alone when no band is found.
    EXPECT_EQ(-1, start);
  }
}

TEST(IsacContainer, LayoutsNoEncoderMakesAreErrors) {
  struct Case {
    std::vector<uint8_t> tail;
  };
  // A count of 0 would never move the walk forward, and a count of 3 with two bytes left would
  // take it past the end.
  const Case cases[] = {
      {{0}},                               // zero count
      {{3, 1}},                            // count past the packet
      {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}, // eleven layers
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> p(8, 0x55);
    p.insert(p.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(-1, TavixRtcIsac_FindUpperBand(p.data(), static_cast<int>(p.size()), 8, nullptr, nullptr));
  }
  // Ten layers of one byte each are the most that is accepted. The start of the walk is checked
  // too: 19 lies beyond the 18 bytes.
  std::vector<uint8_t> ten(8, 0x55);
  ten.insert(ten.end(), 10, 1);
  EXPECT_EQ(0, TavixRtcIsac_FindUpperBand(ten.data(), 18, 8, nullptr, nullptr));
  EXPECT_EQ(-1, TavixRtcIsac_FindUpperBand(ten.data(), 18, 19, nullptr, nullptr));
}

TEST(IsacContainer, GeneratorsOfTwoInstancesAreTheirOwn) {
  IsacFillerGenerator a, b;
  TavixRtcIsac_InitFillerGenerator(&a, 1);
  TavixRtcIsac_InitFillerGenerator(&b, 1);
  const auto lower = Bytes(4, 0);
  std::vector<uint8_t> x(64), y(64), z(64);
  TavixRtcIsac_AssembleSwbPayload(lower.data(), 4, nullptr, 0, 50, &a, x.data(), 64);
  TavixRtcIsac_AssembleSwbPayload(lower.data(), 4, nullptr, 0, 50, &b, y.data(), 64);
  EXPECT_EQ(x, y);  // the same seed, the same bytes, whatever else ran
  // The second call on `a` continues its sequence, so the filler differs although the lower band
  // and the count byte are the same.
  TavixRtcIsac_AssembleSwbPayload(lower.data(), 4, nullptr, 0, 50, &a, z.data(), 64);
  EXPECT_NE(x, z);
}

// Arbitrary packets: the walk ends and any band it reports lies inside.
TEST(IsacContainer, ArbitraryPacketsStayInside) {
  std::mt19937 rng(120);
  for (int iter = 0; iter < 20000; ++iter) {
    std::vector<uint8_t> p(rng() % 64);
    // Every other packet uses only bytes from 0 to 11, so that counts are small and the walk
    // passes through several layers more often.
    for (auto& v : p) v = static_cast<uint8_t>(rng() % (iter % 2 ? 256 : 12));
    // The lower band may take the whole packet, which leaves no layer to walk.
    const int lower = p.empty() ? 0 : static_cast<int>(rng() % (p.size() + 1));
    int start = 0, length = 0;
    const int r = TavixRtcIsac_FindUpperBand(p.data(), static_cast<int>(p.size()), lower, &start, &length);
    if (r == 1) {
      // A count byte always comes before the band, so it cannot start at 0, and its four CRC bytes
      // must also lie inside the packet.
      ASSERT_GE(start, 1);
      ASSERT_LE(start + length + 4, static_cast<int>(p.size()));
    }
  }
}

}  // namespace
