#include "reports/reports.h"

#include "reports/round_table.h"

namespace reports {

void display_schedule(std::int32_t unit, std::int32_t n) {
  write_round_table(unit, n);
}

}  // namespace reports
