#include "library.h"

#include <optional>

namespace qcommon {
namespace {

// Never destroyed, so calls made from other libraries' exit code still
// find a (closed) store rather than a destroyed object.
std::optional<SettingsStore>& OpenStore() {
  static auto* store = new std::optional<SettingsStore>();
  return *store;
}

}  // namespace

const SettingsStore* Store() {
  auto& store = OpenStore();
  return store ? &*store : nullptr;
}

void Start() { OpenStore() = SettingsStore::Open(SettingsStore::DefaultFolder("qcommon")); }
void Stop() { OpenStore().reset(); }

}  // namespace qcommon
