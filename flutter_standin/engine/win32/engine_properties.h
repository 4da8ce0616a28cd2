// Reading the property record the host creates the engine with.
#pragma once

#include "flutter_windows.h"
#include "outbox_events.h"

namespace flutter_standin {

// The assets directory and the ICU data file must exist, relative paths taken from the directory
// of the process's executable. The compiled application library is not needed by the stand-in.
bool DataFilesPresent(const FlutterDesktopEngineProperties& properties);

// The record as the outbox reports it: paths exactly as given, in UTF-8.
EngineStartEvent DescribeProperties(const FlutterDesktopEngineProperties& properties);

}  // namespace flutter_standin
