#pragma once
// Progress of one long atlas step, reported through the atlas's optional callback.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "atlas/Atlas.h"

namespace atlas {
namespace internal {

class ProgressReporter {
public:
    // Reports 0 at once.
    ProgressReporter(ProgressCategory category, uint32_t maxValue, ProgressFunc func, void* userData);
    // Reports 100.
    ~ProgressReporter();

    void setMaxValue(uint32_t maxValue);
    // One more unit finished.
    void increment(uint32_t units = 1);
    bool isCancelled() const { return m_cancel.load(); }
    void cancel() { m_cancel.store(true); }

private:
    void report(uint32_t percent);

    ProgressCategory m_category;
    std::atomic<uint32_t> m_value{0};
    uint32_t m_maxValue;
    uint32_t m_lastPercent = 0;
    std::atomic<bool> m_cancel{false};
    ProgressFunc m_func;
    void* m_userData;
    std::mutex m_mutex;
};

}  // namespace internal
}  // namespace atlas
