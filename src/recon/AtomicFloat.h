#pragma once
// Float accumulation shared between threads (C++17 has no atomic_ref).

namespace PELK {

inline void atomicAddFloat(float& target, float value)
{
    float expected, desired;
    __atomic_load(&target, &expected, __ATOMIC_RELAXED);
    do {
        desired = expected + value;
    } while (!__atomic_compare_exchange(&target, &expected, &desired, true, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED));
}

}  // namespace PELK
