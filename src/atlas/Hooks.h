#pragma once
// Process-wide print, memory and assertion services of the atlas code.
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace atlas {
namespace internal {

// Every allocation of the atlas code goes through the reallocation hook; a failed
// allocation ends the process, there is nothing sane to continue with.
void* reallocate(void* ptr, size_t size);
void release(void* ptr);

template <typename T, typename... Args>
T* create(Args&&... args)
{
    void* memory = reallocate(nullptr, sizeof(T));
    return new (memory) T(std::forward<Args>(args)...);
}

template <typename T>
void destroy(T* object)
{
    if (!object)
        return;
    object->~T();
    release(object);
}

// Printed whenever a print hook is set (warnings and misuse of the entry points).
void printMessage(const char* format, ...);
// Printed only with a print hook set and the verbose switch on.
void printVerbose(const char* format, ...);
bool isVerbose();

// Prints "\rASSERT: <condition> <source> <line>" and returns false so the caller can take
// its fallback; execution always continues.
bool assertFailed(const char* condition, const char* file, int line);

}  // namespace internal
}  // namespace atlas

#define ATLAS_ASSERT(cond) \
    (static_cast<bool>(cond) ? true : ::atlas::internal::assertFailed(#cond, __FILE__, __LINE__))
