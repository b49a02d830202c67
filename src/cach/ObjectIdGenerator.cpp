/*
 * Generates random object ids. The constructor seeds a two-word xorshift128+ state from getrandom,
 * then from /dev/urandom, and falls back to a mix of clock, process id and address passed through
 * splitMix64 when the state is still all zero. nextWord advances the state. next draws two words,
 * lays them out low byte first into 16 bytes, and spells 31 of their nibbles as hex, plus the
 * fixed '4', through a UUID pattern with the dashes dropped.
 */
#include "cach/ObjectIdGenerator.h"

#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>

namespace PELK {

namespace {

// getrandom is looped because it may return fewer bytes than asked. A zero or failing return stops
// the loop, and the whole buffer is then read from /dev/urandom instead. The result is true only
// when one of the two sources filled every byte.
bool readSystemRandom(unsigned char* bytes, size_t size) {
    size_t filled = 0;
    while (filled < size) {
        const ssize_t got = getrandom(bytes + filled, size - filled, 0);
        if (got <= 0) break;
        filled += static_cast<size_t>(got);
    }
    if (filled == size) return true;
    std::ifstream urandom("/dev/urandom", std::ios::binary);
    return urandom.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(size)).good();
}

// A SplitMix64 step advances x by a fixed odd increment and mixes the result, so two calls on the
// same x give two different words.
uint64_t splitMix64(uint64_t& x) {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

ObjectIdGenerator::ObjectIdGenerator() {
    unsigned char bytes[sizeof(state)];
    // When neither source fills the buffer, state keeps its zero initializer and the fallback
    // seeds it.
    if (readSystemRandom(bytes, sizeof(bytes))) std::memcpy(state, bytes, sizeof(state));
    seedFallbackWhenZero();
}

ObjectIdGenerator::ObjectIdGenerator(uint64_t s0, uint64_t s1) : state{s0, s1} { seedFallbackWhenZero(); }

void ObjectIdGenerator::seedFallbackWhenZero() {
    if (state[0] || state[1]) return;
    // A zero xorshift state only ever yields zero: mix clock, process id and an address instead.
    uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                 (static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) << 1) ^
                 (static_cast<uint64_t>(getpid()) << 32) ^ reinterpret_cast<uintptr_t>(this);
    state[0] = splitMix64(x);
    state[1] = splitMix64(x);
    // If both mixed words still come out zero, one word is forced non-zero, because an all-zero
    // state could never leave zero.
    if (!state[0] && !state[1]) state[1] = 0x9E3779B97F4A7C15ull;
}

// The older word is shifted by 23 and 18 and the newer word by 5, the pair is rotated, and the
// result is the new second word plus the old one. A non-zero state stays non-zero.
uint64_t ObjectIdGenerator::nextWord() {
    uint64_t s1 = state[0];
    const uint64_t s0 = state[1];
    state[0] = s0;
    s1 ^= s1 << 23;
    state[1] = s1 ^ s0 ^ (s1 >> 18) ^ (s0 >> 5);
    return state[1] + s0;
}

std::string ObjectIdGenerator::next() {
    unsigned char bytes[16];
    for (int word = 0; word < 2; ++word) {
        uint64_t value = nextWord();
        // Each word is stored low byte first: word 0 fills bytes 0..7 and word 1 fills bytes
        // 8..15.
        for (int i = 0; i < 8; ++i, value >>= 8) bytes[word * 8 + i] = static_cast<unsigned char>(value & 0xFF);
    }
    static const char* const digits = "0123456789abcdef";
    static const char* const pattern = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
    std::string id;
    id.reserve(32);
    int k = 0;
    for (const char* p = pattern; *p; ++p) {
        if (*p != 'x' && *p != 'y') {
            if (*p != '-') id += *p;
            continue;
        }
        // Nibble k comes from byte k/2, low half first: k=0 takes bytes[0]&0x0F and k=1 takes
        // bytes[0]>>4.
        const unsigned char byte = bytes[k / 2];
        const int nibble = (k % 2 == 0) ? (byte & 0x0F) : (byte >> 4);
        // A 'y' keeps only the low two bits of its nibble and adds 8, so it is one of 8, 9, a or
        // b; for example, nibble 0xE gives 8+2, which is "a".
        id += (*p == 'x') ? digits[nibble] : digits[8 + (nibble & 3)];
        ++k;
    }
    return id;
}

}  // namespace PELK
