// JSON written one value at a time, laid out as nlohmann::json's dump(1) lays out a whole tree:
// a member or element a line, one space of indent a level. A dump then costs the memory of one
// value, not of a tree as large as the scene (a scene of a million materials would take tens of
// gigabytes as a tree). The writer keeps no keys: the caller writes an object's members in the
// order of their names.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kestrava {

class JsonWriter {
public:
    explicit JsonWriter(std::ostream& out) : m_out(out) {}
    ~JsonWriter() { flush(); }

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // The name of the member whose value comes next.
    void key(std::string_view name);

    // A float as the double that prints with the float's shortest digits, as nlohmann prints that
    // double ("1.0", "0.25", "1e+20"); NaN and the infinities as the texts "nan", "inf", "-inf".
    void number(float value);
    void integer(int64_t value);
    void integer(uint64_t value);
    void boolean(bool value);
    // Escaped as nlohmann escapes, bytes that are not UTF-8 replaced.
    void string(std::string_view value);

    // Hands what was written so far to the stream (the writer keeps up to a megabyte of it).
    void flush();

private:
    struct Level {
        bool object;
        bool empty = true;
    };
    // Starts a value: after its key, or on a line of its own in an array.
    void beforeValue();
    void newLine();
    void close(char bracket);
    void quoted(std::string_view text);

    // Text for the stream, written in large pieces: a dump is mostly short tokens.
    void put(std::string_view text);

    std::ostream& m_out;
    std::string m_text;
    std::vector<Level> m_levels;
    bool m_afterKey = false;
};

} // namespace kestrava
