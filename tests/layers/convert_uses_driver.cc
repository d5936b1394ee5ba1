// Must not build: the conversion of one return knows nothing of the batch.
#include "driver/batch.h"
