// Compiled against the installed form of the link's header alone (see CMakeLists.txt).
#include <zorvane/onewire.h>
