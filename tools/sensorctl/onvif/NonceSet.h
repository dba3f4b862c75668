// A set of 16-byte keys (the first bytes of a SHA-1) in one flat table:
// open addressing with linear probing, no allocation per key. It doubles
// before it is three quarters full; it is emptied whole, never key by key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct NonceKey {
    uint64_t a;
    uint64_t b;
    bool operator==(const NonceKey& o) const { return a == o.a && b == o.b; }
};

struct NonceHash {
    size_t operator()(const NonceKey& k) const {
        return static_cast<size_t>(k.a ^ (k.b * 0x9e3779b97f4a7c15ULL));
    }
};

class NonceSet {
  public:
    bool contains(const NonceKey& key) const {
        if (m_slots.empty()) {
            return false;
        }
        const NonceKey k = stored(key);
        for (size_t i = home(k);; i = next(i)) {
            if (m_slots[i] == k) {
                return true;
            }
            if (isEmpty(m_slots[i])) {
                return false;
            }
        }
    }
    // False when the key was there already.
    bool insert(const NonceKey& key) {
        if (4 * (m_size + 1) > 3 * m_slots.size()) {
            grow();
        }
        const NonceKey k = stored(key);
        size_t i = home(k);
        for (; !isEmpty(m_slots[i]); i = next(i)) {
            if (m_slots[i] == k) {
                return false;
            }
        }
        m_slots[i] = k;
        ++m_size;
        return true;
    }
    void clear() {
        std::vector<NonceKey>().swap(m_slots);
        m_size = 0;
    }
    size_t size() const { return m_size; }
    size_t capacity() const { return m_slots.size(); }

  private:
    static constexpr size_t kSmallest = 64;
    static bool isEmpty(const NonceKey& k) { return k.a == 0 && k.b == 0; }
    // The all-zero key marks an empty slot; a key of all zeros is kept as
    // {0, 1} (two keys in 2^128 then count as one).
    static NonceKey stored(const NonceKey& k) { return isEmpty(k) ? NonceKey{0, 1} : k; }
    size_t home(const NonceKey& k) const { return NonceHash()(k) & (m_slots.size() - 1); }
    size_t next(size_t i) const { return (i + 1) & (m_slots.size() - 1); }
    void grow() {
        std::vector<NonceKey> old(m_slots.empty() ? kSmallest : 2 * m_slots.size(), NonceKey{0, 0});
        old.swap(m_slots);
        for (const NonceKey& k : old) {
            if (!isEmpty(k)) {
                size_t i = home(k);
                while (!isEmpty(m_slots[i])) {
                    i = next(i);
                }
                m_slots[i] = k;
            }
        }
    }

    std::vector<NonceKey> m_slots;
    size_t m_size = 0;
};
