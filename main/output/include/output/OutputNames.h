// Names of the files final renders write. Parts are joined with " – " (a space, an en dash U+2013
// and a space); every name is made safe to stand as one file name in the output folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrava {

inline constexpr std::string_view outputNameSeparator = " \u2013 ";

// The parts that are not empty, joined with " – ", with every "/" and every control character
// made a "-" so the name stays one file inside the output folder. Without an extension.
std::string outputName(const std::vector<std::string>& parts);

// The names in order, each made safe like a part of an output name and then unique within the
// list: a name met again gets " 2", " 3" … (Key, Key 2, Key 3), and a made name that another entry
// already carries counts on until it is free.
std::vector<std::string> uniqueNames(const std::vector<std::string>& names);

} // namespace kestrava
