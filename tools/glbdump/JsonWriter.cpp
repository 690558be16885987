#include "JsonWriter.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace kestrava {

std::string numberText(float value) {
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    // The float's shortest digits d.ddd and its exponent.
    char scientific[32];
    const char* end = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific).ptr;
    std::string out;
    const char* p = scientific;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    std::string digits;
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.') digits += *p;
    int exponent = 0;
    const bool negative = p + 1 < end && p[1] == '-';
    std::from_chars(p + 2, end, exponent); // after "e+" or "e-"
    const int k = int(digits.size());
    const int n = (negative ? -exponent : exponent) + 1; // the decimal point falls after n digits
    // nlohmann's layout of a double's shortest digits: plain from 1e-5 to below 1e15, always with
    // a fraction, else the first digit, the others after a point, and a signed exponent of at
    // least two digits.
    if (k <= n && n <= 15) {
        out += digits;
        out.append(size_t(n - k), '0');
        out += ".0";
    } else if (0 < n && n <= 15) {
        out.append(digits, 0, size_t(n));
        out += '.';
        out.append(digits, size_t(n));
    } else if (-4 < n && n <= 0) {
        out += "0.";
        out.append(size_t(-n), '0');
        out += digits;
    } else {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out.append(digits, 1);
        }
        const int e = n - 1;
        out += e < 0 ? "e-" : "e+";
        if (std::abs(e) < 10) out += '0';
        out += std::to_string(std::abs(e));
    }
    return out;
}

void JsonWriter::newLine() {
    m_out << '\n';
    for (size_t i = 0; i < m_levels.size(); ++i) m_out << ' ';
}

void JsonWriter::beforeValue() {
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (m_levels.empty()) return;
    Level& level = m_levels.back();
    if (!level.empty) m_out << ',';
    level.empty = false;
    newLine();
}

void JsonWriter::quoted(std::string_view text) {
    m_out << nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void JsonWriter::key(std::string_view name) {
    beforeValue();
    quoted(name);
    m_out << ": ";
    m_afterKey = true;
}

void JsonWriter::beginObject() {
    beforeValue();
    m_out << '{';
    m_levels.push_back({true});
}

void JsonWriter::beginArray() {
    beforeValue();
    m_out << '[';
    m_levels.push_back({false});
}

void JsonWriter::close(char bracket) {
    const bool empty = m_levels.back().empty;
    m_levels.pop_back();
    if (!empty) newLine();
    m_out << bracket;
}

void JsonWriter::endObject() { close('}'); }
void JsonWriter::endArray() { close(']'); }

void JsonWriter::number(float value) {
    if (!std::isfinite(value)) return string(value != value ? "nan" : value > 0 ? "inf" : "-inf");
    beforeValue();
    m_out << numberText(value);
}

void JsonWriter::integer(int64_t value) {
    beforeValue();
    m_out << value;
}

void JsonWriter::integer(uint64_t value) {
    beforeValue();
    m_out << value;
}

void JsonWriter::boolean(bool value) {
    beforeValue();
    m_out << (value ? "true" : "false");
}

void JsonWriter::string(std::string_view value) {
    beforeValue();
    quoted(value);
}

} // namespace kestrava
