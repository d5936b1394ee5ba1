// Must not build: the console knows nothing of returns.
#include "convert/convert_return.h"
