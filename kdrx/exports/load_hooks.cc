// Binds the library's start and stop to the loading and unloading of
// libkdrx.so, as the application object's start and exit hooks did.
#include "core/library.h"
#include "device/open_close.h"

namespace {

__attribute__((constructor)) void LoadLibraryState() { kdrx::Load(); }
__attribute__((destructor)) void UnloadLibraryState() { kdrx::Unload(); }

}  // namespace
