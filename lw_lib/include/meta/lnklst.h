// LWLinkedList: index-addressed list container.
#pragma once

#include "lwerr.h"

#include <climits>
#include <cstddef>
#include <deque>

// A list of values addressed by a zero-based index. It owns the element copies it holds, never
// what a pointer element points to: freeing those is the holder's business.
//
// The store is random-access and cheap at both ends, so reading any index costs the same, a walk
// over all items by index is linear, and appending or emptying by repeated Remove(0) costs a
// constant per item; inserting or removing in the middle moves the shorter side.
//
// No lock of its own: a list that two threads reach is guarded by its holder.
template <typename T> class LWLinkedList
{
public:
    int GetCount() const { return static_cast<int>(m_items.size()); }

    // Puts a copy of in_value at in_index, 0 (first) to GetCount() (append). False, with nothing
    // changed, for any other index.
    bool Insert(int in_index, const T &in_value);

    // Drops the element at in_index, 0 to GetCount() - 1. False, with nothing changed, otherwise.
    bool Remove(int in_index);

    // Copies the element at in_index into out_value. False, with out_value untouched, when there is
    // no element at that index.
    bool GetAt(int in_index, T &out_value) const;

private:
    // Called only with an index that passed the public check.
    bool InsertNode(int in_index, const T &in_value);
    bool RemoveNode(int in_index);

    std::deque<T> m_items;
};

template <typename T> bool LWLinkedList<T>::Insert(int in_index, const T &in_value)
{
    // The count is a signed 32-bit number, so a full list takes no more.
    if (in_index < 0 || in_index > GetCount() || GetCount() == INT_MAX)
        return false;
    return InsertNode(in_index, in_value);
}

template <typename T> bool LWLinkedList<T>::Remove(int in_index)
{
    if (in_index < 0 || in_index >= GetCount())
        return false;
    return RemoveNode(in_index);
}

template <typename T> bool LWLinkedList<T>::GetAt(int in_index, T &out_value) const
{
    if (in_index < 0 || in_index >= GetCount())
        return false;
    out_value = m_items[static_cast<std::size_t>(in_index)];
    return true;
}

template <typename T> bool LWLinkedList<T>::InsertNode(int in_index, const T &in_value)
{
    if (!LW_ASSERT((in_index >= 0) && (in_index <= GetCount())))
        return false;
    m_items.insert(m_items.begin() + in_index, in_value);
    return true;
}

template <typename T> bool LWLinkedList<T>::RemoveNode(int in_index)
{
    if (!LW_ASSERT((in_index >= 0) && (in_index < GetCount())))
        return false;
    m_items.erase(m_items.begin() + in_index);
    return true;
}
