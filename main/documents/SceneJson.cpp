#include "SceneJson.h"

#include "documents/SceneFile.h"

#include <QStringDecoder>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrava {

namespace {

using json = nlohmann::json;
constexpr size_t npos = std::string_view::npos;

// Hands the bytes to the parser one at a time and keeps how far it has read, so that what the
// parser does not place itself (a key given twice, a number past any range) can be placed.
class ReadingBytes {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    ReadingBytes() = default;
    ReadingBytes(const char* at, const char** reached) : m_at(at), m_reached(reached) {}

    reference operator*() const { return *m_at; }
    ReadingBytes& operator++() {
        *m_reached = ++m_at;
        return *this;
    }
    ReadingBytes operator++(int) {
        ReadingBytes before = *this;
        ++*this;
        return before;
    }
    bool operator==(const ReadingBytes& other) const { return m_at == other.m_at; }

private:
    const char* m_at = nullptr;
    const char** m_reached = nullptr;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// What ends a bare word of JSON text (a number, true, false or null).
bool endsWord(char c) { return isSpace(c) || std::string_view(",:[]{}\"").find(c) != npos; }

// "line L, column C" of the byte at `at`, the column counted in characters.
std::string place(std::string_view text, size_t at) {
    const std::string_view before = text.substr(0, at);
    const size_t newline = before.rfind('\n');
    const std::string_view line = newline == npos ? before : before.substr(newline + 1);
    const auto characters = std::count_if(line.begin(), line.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; });
    return "line " + std::to_string(std::count(before.begin(), before.end(), '\n') + 1) + ", column " +
           std::to_string(characters + 1);
}

// The piece of text that holds the byte at `at`, and where it begins: a string ending there (with
// its quotes), a bare word, or the one character.
struct Piece {
    size_t start;
    std::string_view text;
};

Piece pieceAt(std::string_view text, size_t at) {
    if (text[at] == '"' && at > 0)
        if (const size_t open = text.rfind('"', at - 1); open != npos) return {open, text.substr(open, at + 1 - open)};
    if (endsWord(text[at])) return {at, text.substr(at, 1)};
    size_t start = at, end = at + 1;
    while (start > 0 && !endsWord(text[start - 1])) --start;
    while (end < text.size() && !endsWord(text[end])) ++end;
    return {start, text.substr(start, end - start)};
}

// The piece in quotes, cut after 20 characters; none when it is not printable text.
std::optional<std::string> inQuotes(std::string_view piece) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString decoded = decoder(QByteArrayView(piece.data(), qsizetype(piece.size())));
    if (decoder.hasError() ||
        std::any_of(decoded.cbegin(), decoded.cend(), [](QChar c) { return c.category() == QChar::Other_Control; }))
        return std::nullopt;
    const QString shown = decoded.size() > 20 ? decoded.left(20) + QChar(0x2026) : decoded;
    return "\u201C" + shown.toStdString() + "\u201D";
}

// Whether a word that is no value was meant as a number: NaN, Infinity and the like included.
bool meantAsNumber(std::string_view word) {
    if (word.empty()) return false;
    if (std::string_view("0123456789+-.").find(word[0]) != npos) return true;
    std::string lower(word);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower == "nan" || lower == "inf" || lower == "infinity";
}

// A piece without the quotes of a JSON string, which the message's own quotes stand for.
std::string_view unquoted(std::string_view piece) {
    if (piece.size() >= 2 && piece.front() == '"' && piece.back() == '"') return piece.substr(1, piece.size() - 2);
    return piece;
}

// What is wrong with `piece`, in the user's words, after the library's description of the
// syntax error ("… - invalid literal; last read: …").
std::string why(std::string_view library, std::string_view piece) {
    const auto says = [&](std::string_view words) { return library.find(words) != npos; };
    if (says("invalid string")) return "a text holds a character that is not allowed there";
    const std::optional<std::string> shown = inQuotes(unquoted(piece));
    if (!shown) return "it holds bytes that are not text";
    if (says("invalid number") || says("invalid literal"))
        return *shown + (meantAsNumber(piece) ? " is not a valid number" : " is not a valid value");
    return *shown + " is not expected there";
}

[[noreturn]] void damaged(const std::string& problem) { throw SceneFileDamagedError(problem); }

} // namespace

json parseSceneJson(const QByteArray& bytes) {
    const std::string_view text(bytes.constData(), size_t(bytes.size()));
    if (std::all_of(text.begin(), text.end(), isSpace)) damaged("it is empty");
    const char* reached = text.data();
    // The keys read so far in each object that is open, by the depth of its keys.
    std::vector<std::set<std::string>> keys;
    size_t values = 0;
    const auto check = [&](int depth, json::parse_event_t event, json& parsed) {
        const size_t level = size_t(depth);
        switch (event) {
        case json::parse_event_t::key:
            if (!keys[level].insert(parsed.get_ref<const std::string&>()).second) {
                // The parser has just read the key's closing quote.
                const Piece key = pieceAt(text, size_t(reached - text.data()) - 1);
                const std::optional<std::string> shown = inQuotes(parsed.get_ref<const std::string&>());
                damaged("it is damaged at " + place(text, key.start) + " (" + shown.value_or("a key") +
                        " is given twice in one object)");
            }
            return true;
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end:
            return true;
        case json::parse_event_t::object_start:
            if (keys.size() < level + 2) keys.resize(level + 2);
            keys[level + 1].clear();
            break;
        default:
            break;
        }
        // Each parsed value takes tens of bytes: the count is capped, so that the memory a file
        // can claim stays a small multiple of its size.
        if (++values > SceneFile::maxValues) throw SceneFileDecodingError("it holds more values than any scene");
        return true;
    };
    try {
        return json::parse(ReadingBytes(text.data(), &reached), ReadingBytes(text.data() + text.size(), &reached),
                           check);
    } catch (const json::parse_error& error) {
        // The library's place is the byte it read last, counted from 1: past the end when the text
        // stops before it is whole.
        if (error.byte > text.size()) damaged("it ends too early");
        const size_t at = error.byte > 0 ? error.byte - 1 : 0;
        const std::string_view library = error.what();
        const Piece piece = pieceAt(text, at);
        // Within a string the place is the very character; otherwise where the piece begins.
        const size_t start = library.find("invalid string") != npos ? at : piece.start;
        damaged("it is damaged at " + place(text, start) + " (" + why(library, piece.text) + ")");
    } catch (const json::exception& error) {
        // The only other failure while parsing: a number past any range ("number overflow parsing
        // '1e400'"), the last thing read.
        const std::string_view library = error.what();
        const size_t open = library.find('\''), close = library.rfind('\'');
        if (open != npos && close > open) {
            const std::string_view number = library.substr(open + 1, close - open - 1);
            const size_t start = text.substr(0, size_t(reached - text.data())).rfind(number);
            if (start != npos)
                damaged("it is damaged at " + place(text, start) + " (" +
                        inQuotes(number).value_or("a number") + " is too large a number)");
        }
        damaged("it holds a number that is too large");
    }
}

} // namespace kestrava
