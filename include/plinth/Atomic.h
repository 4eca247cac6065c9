#pragma once

#include <atomic>
#include <cstdint>

namespace Plinth {

// The 32-bit word operations beneath reference counts, spin locks and state
// words. Each is one locked instruction and a full barrier (sequentially
// consistent), whatever the caller does around it.
using AtomicWord = std::atomic<int32_t>;

// Returns the new value.
inline int32_t atomicIncrement(AtomicWord& word) { return word.fetch_add(1, std::memory_order_seq_cst) + 1; }

// Returns the new value.
inline int32_t atomicDecrement(AtomicWord& word) { return word.fetch_sub(1, std::memory_order_seq_cst) - 1; }

// Stores value; returns the old value.
inline int32_t atomicExchange(AtomicWord& word, int32_t value) { return word.exchange(value, std::memory_order_seq_cst); }

// Stores exchange only if the word equals comparand; returns the old value
// either way, so the change happened exactly when the result == comparand.
inline int32_t atomicCompareExchange(AtomicWord& word, int32_t exchange, int32_t comparand)
{
    int32_t expected = comparand;
    word.compare_exchange_strong(expected, exchange, std::memory_order_seq_cst);
    return expected;
}

// Adds delta; returns the new value.
inline int32_t atomicAdd(AtomicWord& word, int32_t delta) { return word.fetch_add(delta, std::memory_order_seq_cst) + delta; }

// A plain read of a word that other threads change atomically (state words,
// counters read without a lock). Relaxed: the reader acts on a snapshot.
inline int32_t atomicLoad(const AtomicWord& word) { return word.load(std::memory_order_relaxed); }

// A plain whole-word store, for words that others read with atomicLoad.
inline void atomicStore(AtomicWord& word, int32_t value) { word.store(value, std::memory_order_relaxed); }

// Pointer exchange, for the fast queue's links.
template <typename T>
inline T* atomicExchangePointer(std::atomic<T*>& word, T* value)
{
    return word.exchange(value, std::memory_order_seq_cst);
}

} // namespace Plinth
