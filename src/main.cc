#include "driver/driver.h"
#include "textio/textio.h"

// Arguments are accepted and ignored.
int main() {
  textio::run_start();
  driver::driver_main();
}
