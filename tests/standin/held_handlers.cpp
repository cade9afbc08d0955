#include "tests/standin/held_handlers.h"

#include <string>
#include <vector>

#include "tests/standin/engine.h"

namespace standin {
namespace {

struct Held {
  const void* owner;
  const void* object;
  const void* table;  // the object's first word when it was registered: its vtable
  std::string registration;
};

// Readable memory: a freed block is usually still mapped, but need not be.
bool readable(const void* address) {
  MEMORY_BASIC_INFORMATION region{};
  if (VirtualQuery(address, &region, sizeof region) == 0 || region.State != MEM_COMMIT) return false;
  constexpr DWORD readableProtection = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                                       PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  return (region.Protect & readableProtection) != 0 && (region.Protect & PAGE_GUARD) == 0;
}

const void* firstWord(const void* object) { return *static_cast<const void* const*>(object); }

// Destroyed as this module is unloaded, after the program's main has returned and its own static
// objects are gone: each handler still held must still be what it was.
class HeldHandlers {
 public:
  HeldHandlers() = default;
  HeldHandlers(const HeldHandlers&) = delete;
  HeldHandlers& operator=(const HeldHandlers&) = delete;
  ~HeldHandlers() {
    for (const Held& handler : held) {
      if (!readable(handler.object) || firstWord(handler.object) != handler.table) {
        violation("handlerFreedWhileHeld", handler.registration);
      }
    }
  }

  std::vector<Held> held;
};

HeldHandlers heldHandlers;

}  // namespace

void holdHandler(const void* owner, const void* handler, std::string_view registration) {
  if (handler) heldHandlers.held.push_back({owner, handler, firstWord(handler), std::string(registration)});
}

void letGoHandlers(const void* owner) {
  std::erase_if(heldHandlers.held, [owner](const Held& held) { return held.owner == owner; });
}

}  // namespace standin
