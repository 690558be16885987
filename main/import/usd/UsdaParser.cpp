#include "usd/UsdaParser.h"

#include "kestrava/core/LibraryError.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace kestrava::usd {

namespace {

// Nesting deeper than this is refused instead of exhausting the stack.
constexpr int kMaxDepth = 128;

struct Token {
    enum class Kind { end, word, number, string, asset, path, punct };
    Kind kind = Kind::end;
    std::string text;
    double number = 0;
    int line = 1;
};

bool isWordStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '.'; }

class Lexer {
public:
    Lexer(std::string_view text, const std::string& fileName) : m_text(text), m_fileName(fileName) {}

    [[noreturn]] void fail(const std::string& what, int line) const {
        throw LibraryError(m_fileName + " could not be read: " + what + " on line " + std::to_string(line) + ".");
    }

    Token next() {
        skipSpace();
        Token t;
        t.line = m_line;
        if (m_at >= m_text.size()) return t;
        const char c = m_text[m_at];
        if (c == '"' || c == '\'') return string(t);
        if (c == '@') return asset(t);
        if (c == '<') {
            const size_t end = m_text.find('>', m_at);
            if (end == std::string_view::npos) fail("an unfinished path", m_line);
            t.kind = Token::Kind::path;
            t.text = std::string(m_text.substr(m_at + 1, end - m_at - 1));
            m_at = end + 1;
            return t;
        }
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' ||
            (c == '.' && m_at + 1 < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_at + 1]))))
            return number(t);
        if (isWordStart(c)) {
            const size_t start = m_at;
            while (m_at < m_text.size() && isWordChar(m_text[m_at])) ++m_at;
            t.kind = Token::Kind::word;
            t.text = std::string(m_text.substr(start, m_at - start));
            if (t.text == "inf" || t.text == "nan") {
                t.kind = Token::Kind::number;
                t.number = t.text == "inf" ? std::numeric_limits<double>::infinity()
                                           : std::numeric_limits<double>::quiet_NaN();
            }
            return t;
        }
        t.kind = Token::Kind::punct;
        t.text = std::string(1, c);
        ++m_at;
        return t;
    }

private:
    void skipSpace() {
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c == '\n') {
                ++m_line;
                ++m_at;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++m_at;
            } else if (c == '#') {
                while (m_at < m_text.size() && m_text[m_at] != '\n') ++m_at;
            } else {
                break;
            }
        }
    }

    Token& string(Token& t) {
        const char quote = m_text[m_at];
        const bool triple = m_text.substr(m_at, 3) == std::string(3, quote);
        m_at += triple ? 3 : 1;
        t.kind = Token::Kind::string;
        while (true) {
            if (m_at >= m_text.size()) fail("an unfinished string", t.line);
            const char c = m_text[m_at];
            if (triple ? m_text.substr(m_at, 3) == std::string(3, quote) : c == quote) {
                m_at += triple ? 3 : 1;
                return t;
            }
            if (c == '\n') {
                if (!triple) fail("an unfinished string", t.line);
                ++m_line;
            }
            if (c == '\\' && m_at + 1 < m_text.size()) {
                const char e = m_text[++m_at];
                t.text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                ++m_at;
                continue;
            }
            t.text += c;
            ++m_at;
        }
    }

    Token& asset(Token& t) {
        const bool triple = m_text.substr(m_at, 3) == "@@@";
        const std::string_view close = triple ? "@@@" : "@";
        const size_t start = m_at + close.size();
        const size_t end = m_text.find(close, start);
        if (end == std::string_view::npos || m_text.substr(start, end - start).find('\n') != std::string_view::npos)
            fail("an unfinished asset path", t.line);
        t.kind = Token::Kind::asset;
        t.text = std::string(m_text.substr(start, end - start));
        m_at = end + close.size();
        return t;
    }

    Token& number(Token& t) {
        size_t start = m_at;
        if (m_text[m_at] == '+') start = ++m_at;
        size_t end = m_at + 1;
        while (end < m_text.size() &&
               (std::isalnum(static_cast<unsigned char>(m_text[end])) || m_text[end] == '.' ||
                ((m_text[end] == '-' || m_text[end] == '+') && (m_text[end - 1] == 'e' || m_text[end - 1] == 'E'))))
            ++end;
        const std::string_view s = m_text.substr(start, end - start);
        t.kind = Token::Kind::number;
        if (s == "-inf") {
            t.number = -std::numeric_limits<double>::infinity();
        } else {
            const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), t.number);
            // Out of range still reads (as infinity); the conversion refuses coordinates that are not finite.
            if (ec == std::errc::result_out_of_range)
                t.number =
                    s[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
            else if (ec != std::errc() || p != s.data() + s.size())
                fail("the number " + std::string(s), m_line);
        }
        m_at = end;
        return t;
    }

    std::string_view m_text;
    const std::string& m_fileName;
    size_t m_at = 0;
    int m_line = 1;
};

class Parser {
public:
    Parser(std::string_view text, const std::string& fileName) : m_lexer(text, fileName) { advance(); }

    Layer layer() {
        Layer layer;
        if (peekPunct("(")) layerMetadata(layer);
        while (m_token.kind != Token::Kind::end) primSpec(layer.root, 0);
        return layer;
    }

private:
    [[noreturn]] void fail(const std::string& what) const { m_lexer.fail(what, m_token.line); }

    void advance() { m_token = m_lexer.next(); }

    bool peekPunct(const char* p) const { return m_token.kind == Token::Kind::punct && m_token.text == p; }
    bool peekWord(const char* w) const { return m_token.kind == Token::Kind::word && m_token.text == w; }

    void expectPunct(const char* p) {
        if (!peekPunct(p)) fail(std::string("expected '") + p + "'");
        advance();
    }

    std::string word() {
        if (m_token.kind != Token::Kind::word) fail("expected a name");
        std::string w = std::move(m_token.text);
        advance();
        return w;
    }

    std::string stringOrWord() {
        if (m_token.kind != Token::Kind::string && m_token.kind != Token::Kind::word) fail("expected a name");
        std::string w = std::move(m_token.text);
        advance();
        return w;
    }

    void enter() {
        if (++m_depth > kMaxDepth) fail("nesting too deep");
    }
    void leave() { --m_depth; }

    // Values -------------------------------------------------------------------------------

    static void mergeInto(Value& list, Value&& item) {
        if (item.kind == Value::Kind::number || item.kind == Value::Kind::numbers) {
            list.numbers.insert(list.numbers.end(), item.numbers.begin(), item.numbers.end());
            if (list.kind == Value::Kind::none) list.kind = Value::Kind::numbers;
        } else if (item.kind == Value::Kind::text) {
            list.texts.push_back(std::move(item.text));
            if (list.kind == Value::Kind::none) list.kind = Value::Kind::texts;
        } else if (item.kind == Value::Kind::references) {
            list.references.insert(list.references.end(), item.references.begin(), item.references.end());
            if (list.kind == Value::Kind::none) list.kind = Value::Kind::references;
        }
    }

    Value value() {
        enter();
        Value v;
        switch (m_token.kind) {
        case Token::Kind::number:
            v.kind = Value::Kind::number;
            v.numbers = {m_token.number};
            advance();
            break;
        case Token::Kind::string:
            v.kind = Value::Kind::text;
            v.text = std::move(m_token.text);
            advance();
            break;
        case Token::Kind::asset: {
            Reference r{std::move(m_token.text), {}};
            advance();
            if (m_token.kind == Token::Kind::path) {
                r.primPath = std::move(m_token.text);
                advance();
            }
            skipParenthesised(); // a reference's layer offset or custom data
            v.kind = Value::Kind::references;
            v.text = r.asset;
            v.references = {std::move(r)};
            break;
        }
        case Token::Kind::path:
            v.kind = Value::Kind::references;
            v.text = m_token.text;
            v.references = {Reference{{}, std::move(m_token.text)}};
            advance();
            skipParenthesised();
            break;
        case Token::Kind::word:
            if (m_token.text == "None") {
                v.kind = Value::Kind::blocked;
            } else if (m_token.text == "true" || m_token.text == "false") {
                v.kind = Value::Kind::number;
                v.numbers = {m_token.text == "true" ? 1.0 : 0.0};
            } else {
                v.kind = Value::Kind::text;
                v.text = m_token.text;
            }
            advance();
            break;
        case Token::Kind::punct:
            if (peekPunct("[") || peekPunct("(")) {
                const bool isArray = peekPunct("[");
                const char* close = isArray ? "]" : ")";
                advance();
                while (!peekPunct(close)) {
                    mergeInto(v, value());
                    if (!peekPunct(",")) break;
                    advance();
                }
                expectPunct(close);
                if (v.kind == Value::Kind::none) v.kind = isArray ? Value::Kind::numbers : Value::Kind::none;
                v.isArray = isArray;
            } else if (peekPunct("{")) {
                v = dictionary();
            } else {
                fail("unexpected '" + m_token.text + "'");
            }
            break;
        case Token::Kind::end:
            fail("unexpected end of file");
        }
        leave();
        return v;
    }

    // `{ type name = value … }`: text entries are kept, the rest is read and dropped.
    Value dictionary() {
        enter();
        Value v;
        v.kind = Value::Kind::dictionary;
        expectPunct("{");
        while (!peekPunct("}")) {
            word(); // the value's type
            if (peekPunct("[")) {
                advance();
                expectPunct("]");
            }
            const std::string key = stringOrWord();
            expectPunct("=");
            Value entry = value();
            if (entry.kind == Value::Kind::text) v.dictionary[key] = std::move(entry.text);
            if (peekPunct(",") || peekPunct(";")) advance();
        }
        expectPunct("}");
        leave();
        return v;
    }

    // `{ time: value, … }`: the value at the earliest time stands for the attribute.
    std::optional<Value> timeSamples() {
        enter();
        expectPunct("{");
        std::optional<Value> earliest;
        double earliestTime = std::numeric_limits<double>::infinity();
        while (!peekPunct("}")) {
            if (m_token.kind != Token::Kind::number) fail("expected a time");
            const double time = m_token.number;
            advance();
            expectPunct(":");
            Value v = value();
            if (time < earliestTime && v.kind != Value::Kind::blocked) {
                earliestTime = time;
                earliest = std::move(v);
            }
            if (peekPunct(",")) advance();
        }
        expectPunct("}");
        leave();
        return earliest;
    }

    void skipParenthesised() {
        if (!peekPunct("(")) return;
        enter();
        int depth = 0;
        do {
            if (m_token.kind == Token::Kind::end) fail("unexpected end of file");
            if (peekPunct("(")) ++depth;
            if (peekPunct(")")) --depth;
            advance();
        } while (depth > 0);
        leave();
    }

    // Metadata -------------------------------------------------------------------------------

    // `( name = value … )`, with list-op words before a name and bare doc strings.
    void metadata(std::map<std::string, Value>& out) {
        expectPunct("(");
        while (!peekPunct(")")) {
            if (m_token.kind == Token::Kind::string) {
                advance(); // documentation
                continue;
            }
            if (peekPunct(";")) {
                advance();
                continue;
            }
            std::string op;
            std::string name = word();
            if (name == "prepend" || name == "append" || name == "add" || name == "delete" || name == "reorder") {
                op = name;
                name = word();
            }
            expectPunct("=");
            Value v = value();
            if (op == "delete" || op == "reorder") continue;
            Value& slot = out[name];
            if (op.empty() || slot.kind == Value::Kind::none)
                slot = std::move(v);
            else
                mergeInto(slot, std::move(v));
        }
        expectPunct(")");
    }

    void layerMetadata(Layer& layer) { metadata(layer.metadata); }

    // Prims ----------------------------------------------------------------------------------

    void primSpec(Spec& parent, int depth) {
        enter();
        Spec::Specifier specifier;
        const std::string kind = word();
        if (kind == "def")
            specifier = Spec::Specifier::def;
        else if (kind == "over")
            specifier = Spec::Specifier::over;
        else if (kind == "class")
            specifier = Spec::Specifier::klass;
        else
            fail("expected def, over or class");
        std::string typeName;
        if (m_token.kind == Token::Kind::word) typeName = word();
        if (m_token.kind != Token::Kind::string) fail("expected the prim's name");
        const std::string name = std::move(m_token.text);
        advance();
        Spec& spec = parent.childOrAdd(name);
        spec.specifier = specifier;
        if (!typeName.empty()) spec.typeName = typeName;
        if (peekPunct("(")) metadata(spec.metadata);
        primBody(spec, depth);
        leave();
    }

    void primBody(Spec& spec, int depth) {
        expectPunct("{");
        while (!peekPunct("}")) {
            if (m_token.kind == Token::Kind::end) fail("unexpected end of file");
            if (peekWord("def") || peekWord("over") || peekWord("class")) {
                primSpec(spec, depth + 1);
            } else if (peekWord("variantSet")) {
                variantSet(spec, depth);
            } else if (peekWord("reorder")) {
                advance();
                word();
                expectPunct("=");
                value();
            } else if (peekPunct(";")) {
                advance();
            } else {
                property(spec);
            }
        }
        expectPunct("}");
    }

    void variantSet(Spec& spec, int depth) {
        advance();
        if (m_token.kind != Token::Kind::string) fail("expected the variant set's name");
        const std::string set = std::move(m_token.text);
        advance();
        expectPunct("=");
        expectPunct("{");
        while (!peekPunct("}")) {
            if (m_token.kind != Token::Kind::string) fail("expected a variant's name");
            const std::string selection = std::move(m_token.text);
            advance();
            Spec& body = spec.variantOrAdd(set, selection);
            if (peekPunct("(")) metadata(body.metadata);
            enter();
            primBody(body, depth + 1);
            leave();
        }
        expectPunct("}");
    }

    void property(Spec& spec) {
        std::string op;
        if (peekWord("prepend") || peekWord("append") || peekWord("add") || peekWord("delete")) op = word();
        std::string first = word();
        while (first == "custom" || first == "uniform" || first == "varying" || first == "config") first = word();

        if (first == "rel") {
            std::string name = word();
            if (const size_t dot = name.find('.'); dot != std::string::npos) name = name.substr(0, dot);
            Property& p = spec.properties[name];
            p.typeName = "rel";
            if (peekPunct("=")) {
                advance();
                Value v = value();
                if (op != "delete") {
                    if (op.empty()) p.targets.clear();
                    for (const Reference& r : v.references) p.targets.push_back(r.primPath);
                }
            }
            if (peekPunct("(")) metadata(p.metadata);
            return;
        }

        std::string typeName = first;
        if (peekPunct("[")) {
            advance();
            expectPunct("]");
            typeName += "[]";
        }
        std::string name = word();
        std::string suffix;
        if (const size_t dot = name.find('.'); dot != std::string::npos) {
            suffix = name.substr(dot + 1);
            name = name.substr(0, dot);
        }
        Property& p = spec.properties[name];
        p.typeName = typeName;
        if (peekPunct("=")) {
            advance();
            if (suffix == "timeSamples") {
                if (std::optional<Value> sample = timeSamples(); sample && !p.hasValue) {
                    p.value = std::move(*sample);
                    p.hasValue = true;
                }
            } else if (suffix == "connect") {
                Value v = value();
                if (op != "delete") {
                    if (op.empty()) p.targets.clear();
                    for (const Reference& r : v.references) p.targets.push_back(r.primPath);
                }
            } else if (suffix.empty()) {
                Value v = value();
                if (op.empty()) {
                    // A default value wins over time samples read before it.
                    p.value = std::move(v);
                    p.hasValue = p.value.kind != Value::Kind::blocked;
                }
            } else {
                value(); // splines and other forms this reader leaves alone
            }
        }
        if (peekPunct("(")) metadata(p.metadata);
    }

    Lexer m_lexer;
    Token m_token;
    int m_depth = 0;
};

} // namespace

Layer parseUsda(std::string_view text, const std::string& fileName) {
    if (text.substr(0, 5) != "#usda")
        throw LibraryError(fileName + " could not be read: it does not start with \"#usda\".");
    Layer layer = Parser(text, fileName).layer();
    layer.identifier = fileName;
    return layer;
}

} // namespace kestrava::usd
