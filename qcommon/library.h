// The library's start and end: the settings store is opened when
// libqcommon.so loads and closed when it unloads.
#pragma once

#include "settings_store.h"

namespace qcommon {

// The open store, or nullptr when it could not be opened at load.
const SettingsStore* Store();
void Start();
void Stop();

}  // namespace qcommon
