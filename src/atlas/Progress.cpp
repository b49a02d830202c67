/*
 * Reports a step's percentage to an optional callback: 0 on construction, 100 on destruction, and
 * rounded-up values in between. The mutex serialises callback calls and updates to the maximum. A
 * callback that returns false sets the cancel flag, which callers poll.
 */
#include "atlas/Progress.h"

#include <cmath>

namespace atlas {
namespace internal {

ProgressReporter::ProgressReporter(ProgressCategory category, uint32_t maxValue, ProgressFunc func, void* userData)
    : m_category(category), m_maxValue(maxValue), m_func(func), m_userData(userData)
{
    report(0);
}

ProgressReporter::~ProgressReporter()
{
    report(100);
}

void ProgressReporter::setMaxValue(uint32_t maxValue)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_maxValue = maxValue;
}

void ProgressReporter::increment(uint32_t units)
{
    // The atomic add lets threads count concurrently; value is the total after this call.
    const uint32_t value = m_value.fetch_add(units) + units;
    if (!m_func)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_maxValue == 0)
        return;
    const uint32_t percent =
        static_cast<uint32_t>(std::ceil(static_cast<double>(value) / m_maxValue * 100.0));
    // 100 is left to the destructor, and a repeated percentage is not reported again.
    if (percent == m_lastPercent || percent >= 100)
        return;
    m_lastPercent = percent;
    if (!m_func(m_category, static_cast<int>(percent), m_userData))
        m_cancel.store(true);
}

void ProgressReporter::report(uint32_t percent)
{
    if (!m_func)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_func(m_category, static_cast<int>(percent), m_userData))
        m_cancel.store(true);
}

}  // namespace internal
}  // namespace atlas
