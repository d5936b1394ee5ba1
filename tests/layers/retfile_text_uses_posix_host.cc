// Must not build: retfile's text of return files knows no host of an operating
// system, so that the tests of every host build their returns with it.
#include "host/posix/file_streams.h"
