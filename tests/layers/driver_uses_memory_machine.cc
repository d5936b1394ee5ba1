// Must not build: the batch runs on whatever machine it is given.
#include "host/memory_machine.h"
