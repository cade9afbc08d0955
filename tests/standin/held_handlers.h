// The program's event handlers that the engine holds, checked once more as the engine is unloaded at
// the process's end. A COM object the engine holds a reference to must live until the engine lets go
// of it, and the engine may use it up to its own end: a handler freed before then is violation
// handlerFreedWhileHeld. Freed memory often still looks like the object it was; the tests run a copy
// of the program that overwrites what it frees, so that the check sees it.
#pragma once

#include <string_view>

#include <windows.h>

namespace standin {

// `handler` registered by `registration` on the view that `owner` stands for.
void holdHandler(const void* owner, const void* handler, std::string_view registration);
// The view let go of its handlers: closed, or gone.
void letGoHandlers(const void* owner);

}  // namespace standin
