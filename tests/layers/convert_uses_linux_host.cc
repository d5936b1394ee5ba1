// Must not build: the conversion knows the machine only by its services.
#include "host/posix/linux_host.h"
