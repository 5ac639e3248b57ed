// The constants of the report message set: it defines none. The holder and
// its global exist so that users name it as they name every unit's constants.
#pragma once

namespace io {
namespace tavix {
namespace varnel {

class quarmo_report_itemsConstants {
 public:
  quarmo_report_itemsConstants() {}
};

extern const quarmo_report_itemsConstants g_quarmo_report_items_constants;

}  // namespace varnel
}  // namespace tavix
}  // namespace io
