#pragma once
// Insertion-only chained hash map over plain keys. Equal keys may be inserted several
// times; a lookup meets the newest first and getNext walks on to older ones. The index
// of a key is its insertion position, which callers use as the key's value.
#include <cstdint>
#include <cstring>

#include "atlas/Array.h"

namespace atlas {
namespace internal {

// sdbm over the key's bytes in memory order.
inline uint32_t sdbmHash(const void* data, size_t size)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint32_t h = 5381;
    for (size_t i = 0; i < size; i++)
        h = h * 65599u + bytes[i];
    return h;
}

struct EdgeKey {
    uint32_t v0;
    uint32_t v1;
};

template <typename Key>
class HashMap {
public:
    explicit HashMap(uint32_t sizeHint = 0) : m_sizeHint(sizeHint) {}
    HashMap(const HashMap&) = delete;
    HashMap& operator=(const HashMap&) = delete;

    // Drops every key; the next insertion sizes the slots for sizeHint keys.
    void reset(uint32_t sizeHint)
    {
        m_sizeHint = sizeHint;
        m_slots.releaseMemory();
        m_entries.releaseMemory();
    }

    uint32_t size() const { return m_entries.size(); }
    uint32_t slotCount() const { return m_slots.size(); }
    const Key& key(uint32_t index) const { return m_entries[index].key; }

    uint32_t add(const Key& key)
    {
        if (m_slots.isEmpty())
            allocate();
        const uint32_t slot = hashOf(key);
        const uint32_t index = m_entries.size();
        m_entries.push_back(Entry{key, m_slots[slot]});
        m_slots[slot] = index;
        return index;
    }

    uint32_t get(const Key& key) const
    {
        if (m_slots.isEmpty())
            return UINT32_MAX;
        return findFrom(key, m_slots[hashOf(key)]);
    }

    uint32_t getNext(const Key& key, uint32_t current) const { return findFrom(key, m_entries[current].next); }

private:
    void allocate()
    {
        // A size hint of 0 still gets one slot; a zero modulus would be undefined.
        uint32_t slots = static_cast<uint32_t>(static_cast<double>(m_sizeHint) * 1.3);
        if (slots == 0)
            slots = 1;
        m_slots.resize(slots);
        m_slots.fill(UINT32_MAX);
        m_entries.reserve(m_sizeHint);
    }

    uint32_t hashOf(const Key& key) const { return sdbmHash(&key, sizeof(Key)) % m_slots.size(); }

    uint32_t findFrom(const Key& key, uint32_t index) const
    {
        while (index != UINT32_MAX) {
            const Entry& entry = m_entries[index];
            if (std::memcmp(&entry.key, &key, sizeof(Key)) == 0)
                return index;
            index = entry.next;
        }
        return UINT32_MAX;
    }

    // Key and next link side by side: a chain step touches one cache line.
    struct Entry {
        Key key;
        uint32_t next;
    };

    uint32_t m_sizeHint;
    Array<uint32_t> m_slots;
    Array<Entry> m_entries;
};

}  // namespace internal
}  // namespace atlas
