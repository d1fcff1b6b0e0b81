// The stand-in's CFRunLoop: one per thread, delivering the input reports of the
// devices scheduled on it while its thread runs it.
#pragma once

#include <string>

#include "platform/cf/cf_object.h"

struct KxCFRunLoop final : kx20::platform::CFObject {
  KxCFRunLoop();
  // The thread ends: its devices are no longer scheduled anywhere.
  ~KxCFRunLoop() override;

  CFRunLoopRunResult run(const std::string& mode, CFTimeInterval seconds, bool returnAfterSourceHandled);
};

namespace kx20::platform {

KxCFRunLoop& liveRunLoop(CFRunLoopRef runLoop, const char* function);

}  // namespace kx20::platform
