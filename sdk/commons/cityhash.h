// CityHash 1.1, the published non-cryptographic string hashes, written from
// the algorithm's description. The channel-lookup client picks its lookup host
// with the 32-bit form; other users take the 64-bit forms. Results do not
// depend on the machine's byte order: words are read little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavix {
namespace commons {

uint32_t CityHash32(const char* bytes, size_t length);
uint64_t CityHash64(const char* bytes, size_t length);
uint64_t CityHash64WithSeed(const char* bytes, size_t length, uint64_t seed);
uint64_t CityHash64WithSeeds(const char* bytes, size_t length, uint64_t seed0, uint64_t seed1);

}  // namespace commons
}  // namespace tavix
