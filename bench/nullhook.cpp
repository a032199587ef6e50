// A hook library whose entry does nothing: the cost of the hooks' calls
// themselves (bench_hooks stages it as "QOR5HOOK.so").
#include <cstdint>

extern "C" __attribute__((visibility("default"))) uintptr_t QorHook(int, int, ...)
{
    return 0;
}
