// Seed writers kept beside the fuzz targets they feed. A file in fuzz/seeds/ defines
//
//   KOLVANE_FUZZ_SEEDS(netjitter) {
//     kolvane::fuzz::WriteSeed("netjitter_receive_fuzzer", "opus_t2", bytes);
//   }
//
// and fuzz_corpus_generator runs every such writer after its own. Each file links
// against the libraries named for fuzz/ in fuzz/CMakeLists.txt.
#ifndef FUZZ_SEEDS_SEEDS_H_
#define FUZZ_SEEDS_SEEDS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace tavix {
namespace commons {
class packet;
}  // namespace commons
}  // namespace tavix

namespace kolvane {
namespace fuzz {

// Writes OUT_DIR/<target>/<name> unless the generator was asked for other targets.
void WriteSeed(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes);

// A message's bytes as its own pack() writes them.
std::vector<uint8_t> PackedMessage(const tavix::commons::packet& message);

using SeedWriterFunction = void (*)();
struct SeedWriterRegistration {
  SeedWriterRegistration(const char* name, SeedWriterFunction writer);
};
// Every registered writer, in name order so the corpus is the same from run to run.
void RunRegisteredSeedWriters();

}  // namespace fuzz
}  // namespace kolvane

#define KOLVANE_FUZZ_SEEDS(name)                                                        \
  static void KolvaneFuzzSeeds_##name();                                                \
  static const ::kolvane::fuzz::SeedWriterRegistration kolvane_fuzz_seeds_##name##_reg( \
      #name, &KolvaneFuzzSeeds_##name);                                                 \
  static void KolvaneFuzzSeeds_##name()

#endif  // FUZZ_SEEDS_SEEDS_H_
