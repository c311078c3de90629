// Names of the instantiations of a typed test suite over a plain class and its obfuscated
// counterpart: "Plain" for Plain, "Obfuscated" for the other.
#pragma once

#include <string>
#include <type_traits>

namespace ZodTest
{

template <typename Plain> class PlainOrObfuscated
{
public:
    template <typename T> static std::string GetName(int)
    {
        return std::is_same_v<T, Plain> ? "Plain" : "Obfuscated";
    }
};

} // namespace ZodTest
