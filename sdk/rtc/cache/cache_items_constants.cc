#include "sdk/rtc/cache/cache_items_constants.h"

namespace tavix {
namespace rtc {
namespace cache {

const cache_itemsConstants g_cache_items_constants;

}  // namespace cache
}  // namespace rtc
}  // namespace tavix
