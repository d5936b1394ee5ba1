// Must not build: the PC apart from any operating system knows no host of one.
#include "host/posix/file_streams.h"
