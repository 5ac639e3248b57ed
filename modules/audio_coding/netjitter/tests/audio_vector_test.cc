// The sample containers against a plain std::vector model: a seeded run of
// every operation, mixing pops off the front (which only move the start)
// with growth, insertion and sources that point into the vector itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "modules/audio_coding/netjitter/audio_vector.h"
#include "modules/audio_coding/netjitter/sync_buffer.h"

namespace TavixRTC {
namespace {

// Reads through operator[], so the result is in logical order wherever the samples lie in storage.
std::vector<int16_t> Contents(const AudioVector& v) {
  std::vector<int16_t> out(v.Size());
  for (size_t i = 0; i < v.Size(); ++i) out[i] = v[i];
  return out;
}

// The cast keeps the low 16 bits of each draw, so values cover the whole int16_t range, extremes
// included.
std::vector<int16_t> Ramp(std::mt19937& rng, size_t n) {
  std::vector<int16_t> r(n);
  for (auto& x : r) x = static_cast<int16_t>(rng());
  return r;
}

// Each step applies one operation to both the vector and the model, then compares size, contents
// and capacity. The generator is seeded, so the seed and step in a failure message are enough to
// replay it.
TEST(AudioVectorModelTest, EveryOperationMatchesAPlainVector) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    AudioVector v(static_cast<size_t>(rng() % 50));
    std::vector<int16_t> m(v.Size(), 0);
    for (int step = 0; step < 3000; ++step) {
      // Zero is a possible count, so empty pushes, pops and inserts are exercised too.
      const size_t n = rng() % 120;
      // The + 1 lets pos equal the size, which makes an insert act as an append.
      const size_t pos = m.empty() ? 0 : rng() % (m.size() + 1);
      // Drawn even for cases that ignore it. Adding or removing a draw changes the rest of the
      // sequence for every seed.
      const std::vector<int16_t> src = Ramp(rng, n);
      switch (rng() % 11) {
        case 0:
          v.PushBack(src.data(), n);
          m.insert(m.end(), src.begin(), src.end());
          break;
        case 1:
          v.PushFront(src.data(), n);
          m.insert(m.begin(), src.begin(), src.end());
          break;
        case 2: {
          v.PopFront(n);
          // The vector is expected to accept a pop larger than its size and end up empty; the
          // model has to clamp, since erasing past end() is undefined.
          m.erase(m.begin(), m.begin() + static_cast<long>(std::min(n, m.size())));
          break;
        }
        case 3:
          v.PopBack(n);
          m.resize(m.size() - std::min(n, m.size()));
          break;
        case 4:
          v.InsertAt(src.data(), n, pos);
          m.insert(m.begin() + static_cast<long>(pos), src.begin(), src.end());
          break;
        case 5:
          v.InsertZerosAt(n, pos);
          m.insert(m.begin() + static_cast<long>(pos), n, 0);
          break;
        case 6:
          v.OverwriteAt(src.data(), n, pos);
          // An overwrite running past the end extends the vector: size 100, pos 90 and n 30 give
          // 120.
          if (pos + n > m.size()) m.resize(pos + n);
          std::copy(src.begin(), src.end(), m.begin() + static_cast<long>(pos));
          break;
        case 7: {
          // A source inside the vector itself, which growth may move.
          if (m.empty()) break;
          const size_t from = rng() % m.size();
          const size_t len = std::min(n, m.size() - from);
          // Copied out first because std::vector does not allow inserting a range of its own
          // elements.
          const std::vector<int16_t> piece(m.begin() + static_cast<long>(from),
                                           m.begin() + static_cast<long>(from + len));
          if (rng() % 2) {
            v.PushBack(&v[from], len);
            m.insert(m.end(), piece.begin(), piece.end());
          } else {
            v.InsertAt(&v[from], len, pos);
            m.insert(m.begin() + static_cast<long>(pos), piece.begin(), piece.end());
          }
          break;
        }
        case 8: {
          AudioVector other;
          other.PushBack(src.data(), n);
          if (rng() % 2) {
            v.PushFront(other);
            m.insert(m.begin(), src.begin(), src.end());
          } else {
            v.PushBack(other);
            m.insert(m.end(), src.begin(), src.end());
          }
          break;
        }
        case 9: {
          // The destination starts non-empty and with one sample popped, so the copy must replace
          // old contents rather than add to them.
          AudioVector copy(3);
          copy.PopFront(1);
          v.CopyFrom(&copy);
          ASSERT_EQ(Contents(copy), m);
          v.Extend(n);
          m.insert(m.end(), n, 0);
          break;
        }
        case 10:
          // Clearing waits until 4000 samples are exceeded, so the vector gets long before it
          // starts again; below that the step does nothing.
          if (m.size() > 4000) {
            v.Clear();
            m.clear();
          }
          break;
      }
      ASSERT_EQ(v.Size(), m.size()) << "seed " << seed << " step " << step;
      ASSERT_EQ(Contents(v), m) << "seed " << seed << " step " << step;
      ASSERT_GE(v.Capacity(), v.Size());
      if (!m.empty()) {
        // Checks that Data() points at the first live sample, with the last one size - 1 further
        // on, even after pops off the front.
        ASSERT_EQ(v.Data()[m.size() - 1], m.back());
      }
    }
  }
}

// Both vectors hold samples 100 to 299 of a, one pushed directly and one reached by popping, so
// the fade must give equal results. The 60 faded samples overlap: 200 + 200 - 60 = 340.
TEST(AudioVectorModelTest, CrossFadeAfterPopsMatchesAFreshVector) {
  std::mt19937 rng(7);
  const std::vector<int16_t> a = Ramp(rng, 300), b = Ramp(rng, 200);
  AudioVector fresh, popped, tail;
  fresh.PushBack(a.data() + 100, 200);
  popped.PushBack(a.data(), 300);
  popped.PopFront(100);
  tail.PushBack(b.data(), 200);
  fresh.CrossFade(tail, 60);
  popped.CrossFade(tail, 60);
  EXPECT_EQ(Contents(fresh), Contents(popped));
  EXPECT_EQ(fresh.Size(), 340u);
}

// The sync buffer keeps its length through a long run of pulls, and the
// history it holds is the last samples pushed.
TEST(AudioVectorModelTest, SyncBufferHoldsTheLastSamplesPushed) {
  // The length is six blocks, so from the sixth pull on none of the initial zeros remain.
  constexpr size_t kLength = 2880, kBlock = 480;
  SyncBuffer sync(1, kLength);
  AudioMultiVector block(1);
  // Starts with the same zeros as the new buffer, which also guarantees that kLength samples exist
  // to compare.
  std::vector<int16_t> all(kLength, 0);
  std::mt19937 rng(3);
  for (int pull = 0; pull < 500; ++pull) {
    const std::vector<int16_t> s = Ramp(rng, kBlock);
    block.Clear();
    block.PushBackInterleaved(s.data(), kBlock);
    sync.PushBack(block);
    all.insert(all.end(), s.begin(), s.end());
    ASSERT_EQ(sync.Size(), kLength);
    ASSERT_GE(sync[0].Capacity(), kLength);
  }
  // The tail of everything pushed, here the blocks of the last six pulls.
  const std::vector<int16_t> last(all.end() - static_cast<long>(kLength), all.end());
  EXPECT_EQ(Contents(sync[0]), last);
}

}  // namespace
}  // namespace TavixRTC
