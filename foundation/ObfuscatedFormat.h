// What the obfuscated registry value and the obfuscated INI entry have in common: the magic and
// the version at the start of their headers.
#pragma once

#include <cstdint>

namespace Vantic
{

constexpr char ObfuscatedValueMagic[4] = {'K', 'R', 'R', 'G'};
constexpr uint32_t ObfuscatedValueVersion = 1;

} // namespace Vantic
