// The named character references of HTML (generated table in entities.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qrel {

struct Entity {
    const char* name; // without the ";"
    unsigned char name_len;
    const char* value; // UTF-8, one or two code points
    unsigned char value_len;
    bool legacy; // also recognised without ";"
};

// Sorted by name bytes; entities.cpp checks these against the table it holds.
extern const Entity kEntities[];
extern const std::size_t kEntityCount;
constexpr std::size_t kEntityNameMax = 31; // longest name, without ";"
constexpr std::size_t kEntityLegacyMax = 6;
constexpr std::size_t kEntityLegacyMin = 2;
constexpr std::size_t kEntityValueMax = 6; // bytes

// An open-addressing hash index over kEntities, which the compiler builds
// from the table in entities.cpp: a lookup hashes the name once and compares
// it with the one or two names in its slots, where a binary search compared
// it with a dozen.
constexpr std::size_t kEntityIndexSize = 4096; // a power of two, about twice the names

constexpr std::uint32_t entity_hash(const char* name, std::size_t len) {
    std::uint32_t h = 2166136261u; // FNV-1a
    for (std::size_t i = 0; i < len; ++i) h = (h ^ static_cast<unsigned char>(name[i])) * 16777619u;
    return h;
}

struct EntityIndex {
    std::uint16_t slot[kEntityIndexSize]; // 0: empty; else the position in kEntities plus one
};

constexpr EntityIndex make_entity_index(const Entity* table, std::size_t count) {
    EntityIndex index{};
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t s = entity_hash(table[i].name, table[i].name_len) & (kEntityIndexSize - 1);
        while (index.slot[s]) s = (s + 1) & (kEntityIndexSize - 1);
        index.slot[s] = static_cast<std::uint16_t>(i + 1);
    }
    return index;
}

extern const EntityIndex kEntityIndex;

} // namespace qrel
