// Must not build: the conversion knows the machine only by its services.
#include "host/linux_host.h"
