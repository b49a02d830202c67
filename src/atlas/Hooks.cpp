/*
 * Keeps the process-wide print and memory hooks in atomics and builds the internal services on
 * them. Messages are formatted here into one string before the print hook receives it. Allocations
 * go through the reallocation hook and abort on failure. release uses the free hook when one is
 * set and otherwise reallocates to size zero. Each service loads the hook that is current at the
 * time of its call.
 */
#include "atlas/Hooks.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "atlas/Atlas.h"

namespace atlas {
namespace {

// The defaults print with printf, keep verbose off and allocate through the C library.
std::atomic<PrintFunc> g_print{static_cast<PrintFunc>(std::printf)};
std::atomic<bool> g_verbose{false};
std::atomic<ReallocFunc> g_realloc{static_cast<ReallocFunc>(std::realloc)};
std::atomic<FreeFunc> g_free{static_cast<FreeFunc>(std::free)};

// The hook takes "..." so a va_list cannot be forwarded: format here, hand over the text.
void printFormatted(PrintFunc print, const char* format, va_list args)
{
    char local[1024];
    va_list copy;
    va_copy(copy, args);
    // The copy leaves args unconsumed for the second formatting pass, which runs when the text
    // does not fit.
    const int length = std::vsnprintf(local, sizeof(local), format, copy);
    va_end(copy);
    if (length < 0)
        return;
    // length excludes the terminator, so it must be below the buffer size for the text to fit
    // whole. 1023 characters fit; 1024 need the heap.
    if (static_cast<size_t>(length) < sizeof(local)) {
        print("%s", local);
        return;
    }
    // A heap buffer of exactly length + 1 bytes. reallocate aborts rather than returning null.
    char* text = static_cast<char*>(internal::reallocate(nullptr, static_cast<size_t>(length) + 1));
    std::vsnprintf(text, static_cast<size_t>(length) + 1, format, args);
    print("%s", text);
    internal::release(text);
}

// Source path relative to the source root, as the log lines of the rest of the system.
const char* sourcePath(const char* file)
{
    const char* best = file;
    // Keeps whatever follows the last "src/". For "a/src/b/src/atlas/Hooks.cpp" this gives
    // "atlas/Hooks.cpp"; a path without "src/" is kept whole.
    for (const char* p = std::strstr(file, "src/"); p; p = std::strstr(p + 1, "src/"))
        best = p + 4;
    return best;
}

}  // namespace

void SetPrint(PrintFunc print, bool verbose)
{
    g_print.store(print);
    g_verbose.store(verbose);
}

void SetAlloc(ReallocFunc reallocFunc, FreeFunc freeFunc)
{
    // A null reallocation hook falls back to realloc, because every allocation needs one. A null
    // free hook is stored as given, and release then frees through the reallocation hook.
    g_realloc.store(reallocFunc ? reallocFunc : static_cast<ReallocFunc>(std::realloc));
    g_free.store(freeFunc);
}

namespace internal {

void* reallocate(void* ptr, size_t size)
{
    void* result = g_realloc.load()(ptr, size);
    // A null result for a request of size zero is accepted, not treated as an out-of-memory
    // failure.
    if (!result && size > 0) {
        if (PrintFunc print = g_print.load())
            print("\rout of memory allocating %zu bytes\n", size);
        std::abort();
    }
    return result;
}

void release(void* ptr)
{
    if (!ptr)
        return;
    if (FreeFunc freeFunc = g_free.load())
        freeFunc(ptr);
    else
        g_realloc.load()(ptr, 0);
}

void printMessage(const char* format, ...)
{
    PrintFunc print = g_print.load();
    if (!print)
        return;
    va_list args;
    va_start(args, format);
    printFormatted(print, format, args);
    va_end(args);
}

void printVerbose(const char* format, ...)
{
    PrintFunc print = g_print.load();
    if (!print || !g_verbose.load())
        return;
    va_list args;
    va_start(args, format);
    printFormatted(print, format, args);
    va_end(args);
}

bool isVerbose()
{
    // Matches the condition printVerbose checks, so callers can skip costly work done only for
    // verbose output.
    return g_print.load() != nullptr && g_verbose.load();
}

bool assertFailed(const char* condition, const char* file, int line)
{
    if (PrintFunc print = g_print.load())
        print("\rASSERT: %s %s %d\n", condition, sourcePath(file), line);
    // Returning false makes ATLAS_ASSERT evaluate to false, so the caller's test sees the failure.
    return false;
}

}  // namespace internal
}  // namespace atlas
