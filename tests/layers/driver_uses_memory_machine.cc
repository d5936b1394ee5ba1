// Must not build: the batch runs on whatever machine it is given.
#include "host/memory/memory_machine.h"
