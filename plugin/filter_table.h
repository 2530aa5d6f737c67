#pragma once

#include "host_records.h"

#if defined(_WIN32)
#define VF_EXPORT  // exported through the module-definition file, by name at ordinal 1
#else
#define VF_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
// Returns the filter's table: the same address, with the same contents, on
// every call.
VF_EXPORT FilterTable* GetFilterTable(void);
}
