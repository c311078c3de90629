// A telemetry record: dimension names and their values, both wide text.
#pragma once

#include <string>
#include <unordered_map>

namespace Zarvo::Analytics
{

// Names are compared exactly; every write is an insert or replace. No order of entries is
// promised, neither to the formatter nor to the service.
using PropertyMap = std::unordered_map<std::wstring, std::wstring>;

} // namespace Zarvo::Analytics
