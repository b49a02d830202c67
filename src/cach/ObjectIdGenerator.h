#pragma once
#include <cstdint>
#include <string>

namespace PELK {

// Object ids: 32 lower-case hex digits, a version-4 UUID text without dashes, drawn from
// xorshift128+ (shifts 23, 18, 5).
class ObjectIdGenerator {
public:
    // Seeds from the operating system's random source; falls back to a non-zero seed.
    ObjectIdGenerator();
    // Seeds with the given state; an all-zero state (which would repeat one id forever) is
    // replaced by the fallback seed.
    ObjectIdGenerator(uint64_t s0, uint64_t s1);

    std::string next();
    uint64_t nextWord();

    uint64_t state[2] = {0, 0};

private:
    void seedFallbackWhenZero();
};

}  // namespace PELK
