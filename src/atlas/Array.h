/*
 * Keeps the elements in one buffer that it gets through reallocate and gives back through release.
 * m_size counts the used slots and m_capacity the allocated ones, and m_size never exceeds
 * m_capacity. Copying is deleted, so each buffer has a single owner; a move hands the buffer over
 * and leaves the source empty with a null buffer. Every change of capacity goes through
 * setCapacity.
 */
#pragma once
// Growable array of plain elements. Growth rule: a full array grows to exactly the new
// size when it had no capacity, otherwise to newSize + newSize / 4; reserve and resize
// set the exact capacity; capacity 0 releases the buffer. Elements are copied bytewise.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "atlas/Hooks.h"

namespace atlas {
namespace internal {

template <typename T>
class Array {
    static_assert(std::is_trivially_copyable<T>::value, "Array elements are copied bytewise");

public:
    Array() = default;
    ~Array() { setCapacity(0); }
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;
    Array(Array&& other) noexcept { moveFrom(other); }
    Array& operator=(Array&& other) noexcept
    {
        if (this != &other) {
            // Frees this array's own buffer first; moveFrom overwrites the pointer, and the old
            // block would otherwise be lost.
            setCapacity(0);
            moveFrom(other);
        }
        return *this;
    }

    uint32_t size() const { return m_size; }
    uint32_t capacity() const { return m_capacity; }
    bool isEmpty() const { return m_size == 0; }
    T* data() { return m_buffer; }
    const T* data() const { return m_buffer; }
    T& operator[](uint32_t i) { return m_buffer[i]; }
    const T& operator[](uint32_t i) const { return m_buffer[i]; }
    T& back() { return m_buffer[m_size - 1]; }
    const T& back() const { return m_buffer[m_size - 1]; }
    T* begin() { return m_buffer; }
    T* end() { return m_buffer + m_size; }
    const T* begin() const { return m_buffer; }
    const T* end() const { return m_buffer + m_size; }

    void push_back(const T& value)
    {
        if (m_size == m_capacity) {
            const T copy = value;  // value may live in the buffer that is about to move
            grow(m_size + 1);
            m_buffer[m_size++] = copy;
            return;
        }
        m_buffer[m_size++] = value;
    }

    void pop_back() { m_size--; }

    void append(const T* values, uint32_t count)
    {
        if (count == 0)
            return;
        if (m_size + count > m_capacity)
            grow(m_size + count);
        std::memcpy(m_buffer + m_size, values, sizeof(T) * count);
        m_size += count;
    }

    void reserve(uint32_t capacity)
    {
        if (capacity > m_capacity)
            setCapacity(capacity);
    }

    // New elements are zeroed.
    void resize(uint32_t size)
    {
        if (size > m_capacity)
            setCapacity(size);
        // Shrinking only lowers m_size and keeps the capacity. Growing again later still zeroes
        // the slots above the lowered size.
        if (size > m_size)
            std::memset(static_cast<void*>(m_buffer + m_size), 0, sizeof(T) * (size - m_size));
        m_size = size;
    }

    void fill(const T& value)
    {
        for (uint32_t i = 0; i < m_size; i++)
            m_buffer[i] = value;
    }

    // Keeps the buffer for reuse, while releaseMemory below also frees it.
    void clear() { m_size = 0; }

    void releaseMemory()
    {
        m_size = 0;
        setCapacity(0);
    }

    void removeAt(uint32_t index)
    {
        // Shifts the later elements down by one, so order is kept; with size 5 and index 1, three
        // elements move.
        std::memmove(static_cast<void*>(m_buffer + index), m_buffer + index + 1,
                     sizeof(T) * (m_size - index - 1));
        m_size--;
    }

    void setCapacity(uint32_t capacity)
    {
        if (capacity == m_capacity)
            return;
        // Truncates m_size before the buffer shrinks, so elements past the new capacity are
        // dropped and m_size stays within capacity.
        if (capacity < m_size)
            m_size = capacity;
        if (capacity == 0) {
            release(m_buffer);
            m_buffer = nullptr;
        } else {
            m_buffer = static_cast<T*>(reallocate(m_buffer, sizeof(T) * static_cast<size_t>(capacity)));
        }
        m_capacity = capacity;
    }

private:
    void grow(uint32_t newSize)
    {
        // The first allocation is exact, so repeated push_back from empty gives capacities 1, 2,
        // 3, 5, 7, 10: grow(4) gives 4 + 1 and grow(8) gives 8 + 2.
        if (m_capacity == 0) {
            setCapacity(newSize);
            return;
        }
        // Computed in 64 bits so newSize + newSize / 4 cannot wrap, then clamped to UINT32_MAX.
        const uint64_t wanted = static_cast<uint64_t>(newSize) + newSize / 4;
        setCapacity(wanted > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(wanted));
    }

    void moveFrom(Array& other)
    {
        m_buffer = other.m_buffer;
        m_size = other.m_size;
        m_capacity = other.m_capacity;
        other.m_buffer = nullptr;
        other.m_size = other.m_capacity = 0;
    }

    T* m_buffer = nullptr;
    uint32_t m_size = 0;
    uint32_t m_capacity = 0;
};

}  // namespace internal
}  // namespace atlas
