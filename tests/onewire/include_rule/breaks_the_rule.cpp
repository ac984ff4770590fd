// A file that breaks the link's include rule in every way the check knows; the check must refuse it.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>

#include "app/cycle.h"
#include "onewire/onewire.h"
#include "platform/posix/line_settings.h"
