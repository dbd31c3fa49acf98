#pragma once

// GoogleTest prints a scoped enumeration of one byte as "1-byte object <02>". Found by
// argument-dependent lookup, this prints the enumerator's number instead, for every enumeration
// of the project (the steps of the facts, the field rules, the identities).

#include <ostream>
#include <type_traits>

namespace business {

template <typename Enum>
requires std::is_enum_v<Enum>
void PrintTo(const Enum& value, std::ostream* out) { *out << static_cast<long long>(value); }

}  // namespace business
