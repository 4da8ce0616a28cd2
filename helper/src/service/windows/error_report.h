#pragma once

#include <string>

#include "common/error_chain.h"

namespace helper::service {

// The report that ends the process on failure: "Error: " and the message, then the causes under
// "Caused by:" (numbered from 0 when there are several), ending in one newline.
std::string render_error_report(const ErrorChain& error);

}  // namespace helper::service
