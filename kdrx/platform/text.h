// Text conversion for kdrx: the shared base library's (base/text.h), under
// the names kdrx's code uses.
#pragma once

#include "base/text.h"

namespace kdrx::platform {

using base::Length;
using base::LocalCharset;
using base::LocalToUtf16;
using base::Utf16ToLocal;
using base::Utf16ToUtf8;
using base::Utf8ToUtf16;
using base::Utf8ToUtf16Strict;

}  // namespace kdrx::platform
