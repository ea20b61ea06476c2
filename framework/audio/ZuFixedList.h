#pragma once

#include <array>

// A list with storage for Capacity elements inside the object: appending and
// removing never allocate, so it can be used under the audio thread's lock.
template <typename T, int Capacity>
class ZuFixedList
{
public:
    int size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    bool isFull() const { return m_size == Capacity; }
    static constexpr int capacity() { return Capacity; }

    const T& at(int i) const { return m_items[size_t(i)]; }
    T& operator[](int i) { return m_items[size_t(i)]; }
    const T& last() const { return m_items[size_t(m_size - 1)]; }

    // False when full; the element is then not stored.
    bool append(const T& item)
    {
        if (m_size == Capacity)
            return false;
        m_items[size_t(m_size++)] = item;
        return true;
    }

    // True when the element is stored, whether now or before; false when it
    // is not there and there is no room for it.
    bool appendOnce(const T& item)
    {
        for (int i = 0; i < m_size; ++i) {
            if (m_items[size_t(i)] == item)
                return true;
        }
        return append(item);
    }

    void removeAt(int i)
    {
        for (int j = i + 1; j < m_size; ++j)
            m_items[size_t(j - 1)] = m_items[size_t(j)];
        --m_size;
    }

    // Removes every element for which pred is true, keeping the order.
    template <typename Pred>
    int removeIf(Pred pred)
    {
        int kept = 0;
        for (int i = 0; i < m_size; ++i) {
            if (!pred(m_items[size_t(i)]))
                m_items[size_t(kept++)] = m_items[size_t(i)];
        }
        const int removed = m_size - kept;
        m_size = kept;
        return removed;
    }

    void clear() { m_size = 0; }

    const T* begin() const { return m_items.data(); }
    const T* end() const { return m_items.data() + m_size; }

private:
    std::array<T, size_t(Capacity)> m_items{};
    int m_size = 0;
};
