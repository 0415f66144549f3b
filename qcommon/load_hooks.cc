// Binds the library's start and end to the loading and unloading of
// libqcommon.so.
#include "library.h"

namespace {

__attribute__((constructor)) void LoadLibraryState() { qcommon::Start(); }
__attribute__((destructor)) void UnloadLibraryState() { qcommon::Stop(); }

}  // namespace
