#include "sdk/rtc/report/quarmo_report_items_constants.h"

namespace io {
namespace tavix {
namespace varnel {

const quarmo_report_itemsConstants g_quarmo_report_items_constants;

}  // namespace varnel
}  // namespace tavix
}  // namespace io
