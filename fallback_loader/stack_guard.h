// The fallback loader's own stack cookies (stack_guard.cpp).
#pragma once

namespace tessalune::fallback {

// Sets the image's stack guard to a random value; false when the system gave none. Call it at the
// entry point, before any function with a stack check runs, from a function that has none itself: a
// check on its way out would compare the new value with the one it stored on entry.
__attribute__((no_stack_protector)) bool seedStackGuard();

}  // namespace tessalune::fallback
