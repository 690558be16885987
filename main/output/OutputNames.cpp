/*
 * Turns free text into names fit for files. One function joins parts into a name, the other makes
 * a list of names distinct, and both pass the text through the same character filter.
 */
#include "output/OutputNames.h"

#include <map>
#include <set>

namespace kestrava {

namespace {

// "/" would open a folder; control characters (C0, DEL and, in UTF-8, C1) have no place in a name.
std::string safe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // In UTF-8, U+0080 to U+009F are 0xC2 and a second byte. Both are consumed, so the pair
        // becomes one dash.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += '-';
            ++i;
        } else if (c == '/' || c < 0x20 || c == 0x7F) {
            out += '-';
        } else {
            out += char(c);
        }
    }
    return out;
}

} // namespace

std::string outputName(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& part : parts) {
        if (part.empty()) continue;
        if (!joined.empty()) joined += outputNameSeparator;
        joined += part;
    }
    return safe(joined);
}

std::vector<std::string> uniqueNames(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    std::set<std::string> taken;
    std::map<std::string, int> seen;
    for (const std::string& raw : names) {
        // Cleaned before counting, so "a/b" and "a-b" become "a-b" and "a-b 2".
        const std::string name = safe(raw);
        int& count = seen[name];
        ++count;
        // A numbered name may be taken already: "a", "a 2", "a" gives "a", "a 2", "a 3".
        std::string candidate = count == 1 ? name : name + " " + std::to_string(count);
        while (taken.count(candidate)) candidate = name + " " + std::to_string(++count);
        taken.insert(candidate);
        out.push_back(candidate);
    }
    return out;
}

} // namespace kestrava
