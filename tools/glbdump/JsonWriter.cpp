#include "JsonWriter.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace kestrava {

namespace {

// Appends a finite float as nlohmann prints the double read back from the float's shortest text
// (std::to_chars's, fixed where that is no longer: a large whole float keeps its exact digits): those
// digits, in plain notation from 1e-5 up to below 1e15, always with a fraction, and beyond as the
// first digit, the others after a point and a signed exponent of at least two digits.
void appendNumber(std::string& out, float value) {
    if (value == 0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    char text[64];
    const char* const end = std::to_chars(text, text + sizeof text, value).ptr;
    const char* p = text;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    // The significant digits, and n: the decimal point falls after the first n of them.
    char digits[48];
    int k = 0, n = 0;
    bool point = false;
    for (; p < end && *p != 'e'; ++p) {
        if (*p == '.') {
            point = true;
        } else if (k == 0 && *p == '0') {
            if (point) --n; // a leading zero after the point
        } else {
            digits[k++] = *p;
            if (!point) ++n;
        }
    }
    if (p < end) { // an exponent: the text had one digit before its point
        int exponent = 0;
        std::from_chars(p + 2, end, exponent); // after "e+" or "e-"
        n = (p[1] == '-' ? -exponent : exponent) + 1;
    }
    while (k > 1 && digits[k - 1] == '0') --k;
    const std::string_view all(digits, size_t(k));
    if (k <= n && n <= 15) {
        out += all;
        out.append(size_t(n - k), '0');
        out += ".0";
    } else if (0 < n && n <= 15) {
        out += all.substr(0, size_t(n));
        out += '.';
        out += all.substr(size_t(n));
    } else if (-4 < n && n <= 0) {
        out += "0.";
        out.append(size_t(-n), '0');
        out += all;
    } else {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out += all.substr(1);
        }
        const int e = n - 1;
        out += e < 0 ? "e-" : "e+";
        if (std::abs(e) < 10) out += '0';
        char exp[8];
        out.append(exp, std::to_chars(exp, exp + sizeof exp, std::abs(e)).ptr);
    }
}

} // namespace

void JsonWriter::put(std::string_view text) {
    m_text += text;
    if (m_text.size() >= (1u << 20)) flush();
}

void JsonWriter::flush() {
    m_out.write(m_text.data(), std::streamsize(m_text.size()));
    m_text.clear();
}

void JsonWriter::newLine() {
    m_text += '\n';
    m_text.append(m_levels.size(), ' ');
}

void JsonWriter::beforeValue() {
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (m_levels.empty()) return;
    Level& level = m_levels.back();
    if (!level.empty) m_text += ',';
    level.empty = false;
    newLine();
}

void JsonWriter::quoted(std::string_view text) {
    // Printable ASCII without quotes or backslashes is written as it is, as nlohmann would.
    const bool plain =
        std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
    if (plain) {
        m_text += '"';
        m_text += text;
        m_text += '"';
        return;
    }
    put(nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void JsonWriter::key(std::string_view name) {
    beforeValue();
    quoted(name);
    m_text += ": ";
    m_afterKey = true;
}

void JsonWriter::beginObject() {
    beforeValue();
    m_text += '{';
    m_levels.push_back({true});
}

void JsonWriter::beginArray() {
    beforeValue();
    m_text += '[';
    m_levels.push_back({false});
}

void JsonWriter::close(char bracket) {
    const bool empty = m_levels.back().empty;
    m_levels.pop_back();
    if (!empty) newLine();
    m_text += bracket;
    if (m_text.size() >= (1u << 20)) flush();
}

void JsonWriter::endObject() { close('}'); }
void JsonWriter::endArray() { close(']'); }

void JsonWriter::number(float value) {
    if (!std::isfinite(value)) return string(value != value ? "nan" : value > 0 ? "inf" : "-inf");
    beforeValue();
    appendNumber(m_text, value);
}

void JsonWriter::integer(int64_t value) {
    beforeValue();
    char text[24];
    m_text.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

void JsonWriter::integer(uint64_t value) {
    beforeValue();
    char text[24];
    m_text.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

void JsonWriter::boolean(bool value) {
    beforeValue();
    m_text += value ? "true" : "false";
}

void JsonWriter::string(std::string_view value) {
    beforeValue();
    quoted(value);
}

} // namespace kestrava
