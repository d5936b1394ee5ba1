// convert: carries 1988 tax returns forward into 1989 returns.
#include "driver/batch.h"
#include "host/linux_host.h"

int main(int argc, char** argv) {
  host::LinuxHost machine;
  machine.exit(driver::run_convert(machine, machine, machine, argc, argv));
}
