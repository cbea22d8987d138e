// The program's main procedure: one pass from the banner to the stop.
#pragma once

namespace driver {

[[noreturn]] void driver_main();

}  // namespace driver
