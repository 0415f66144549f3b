// How the device functions refuse a call before anything is sent: the
// trace text of the check that failed and KD_INVALID_ARGS.
#pragma once

#include "core/user_log.h"
#include "kdrx/kdrx.h"

namespace kdrx {

inline KD_STATUS RefuseArguments(const char* tag, const char* text) {
  log::Trace(tag, "%s", text);
  return KD_INVALID_ARGS;
}

}  // namespace kdrx
