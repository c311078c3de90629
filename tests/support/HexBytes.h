// Bytes written as hexadecimal text in test tables ("0cc175b9..." gives 0x0c 0xc1 ...).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ZodTest
{

inline std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

} // namespace ZodTest
