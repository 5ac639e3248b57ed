// The constants of the cache unit: it defines none. The holder exists so that
// users of the unit can name it as they name every unit's constants.
#pragma once

namespace tavix {
namespace rtc {
namespace cache {

class cache_itemsConstants {
 public:
  cache_itemsConstants() = default;
};

extern const cache_itemsConstants g_cache_items_constants;

}  // namespace cache
}  // namespace rtc
}  // namespace tavix
