// Diagnostics on stderr, prefixed "rxsim: ". stdout belongs to the port line
// and the control interface's replies. Nothing logged carries key material.
#pragma once

#include <string>

namespace rxsim {

void SetVerboseLogging(bool on);
void Log(const std::string& line);
// Only with --verbose: one line per connection and request.
void LogVerbose(const std::string& line);

}  // namespace rxsim
