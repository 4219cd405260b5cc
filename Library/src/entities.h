// The named character references of HTML (generated table in entities.cpp).
#pragma once

#include <cstddef>

namespace qrel {

struct Entity {
  const char* name;        // without the ";"
  unsigned char name_len;
  const char* value;       // UTF-8, one or two code points
  unsigned char value_len;
  bool legacy;             // also recognised without ";"
};

// Sorted by name bytes; entities.cpp checks these against the table it holds.
extern const Entity kEntities[];
extern const std::size_t kEntityCount;
constexpr std::size_t kEntityNameMax = 31;  // longest name, without ";"
constexpr std::size_t kEntityLegacyMax = 6;
constexpr std::size_t kEntityLegacyMin = 2;
constexpr std::size_t kEntityValueMax = 6;  // bytes

} // namespace qrel
