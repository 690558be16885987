// One USD layer as its file states it, before composition: prim specs with their metadata,
// properties, children and variants. The text and the binary readers both produce it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrava::usd {

struct Reference {
    std::string asset;    // empty: a prim of the same layer
    std::string primPath; // empty: the layer's default prim
};

struct Value {
    enum class Kind { none, blocked, number, numbers, text, texts, references, dictionary };
    Kind kind = Kind::none;
    bool isArray = false;
    std::vector<double> numbers; // a number, a tuple, a matrix or an array of them, flattened
    std::string text;            // a string, token, asset path or path
    std::vector<std::string> texts;
    std::vector<Reference> references;
    std::map<std::string, std::string> dictionary; // text entries only (variant selections)

    bool isNumber() const { return kind == Kind::number || kind == Kind::numbers; }
    double number(double fallback) const { return isNumber() && !numbers.empty() ? numbers[0] : fallback; }
};

struct Property {
    std::string typeName; // "point3f[]", "token", … ; "rel" for relationships
    Value value;          // its default, or failing that its earliest time sample
    bool hasValue = false;
    std::vector<std::string> targets; // relationship targets or attribute connections
    std::map<std::string, Value> metadata;
};

struct Spec {
    enum class Specifier { def, over, klass };
    std::string name;
    Specifier specifier = Specifier::over;
    std::string typeName;
    std::map<std::string, Value> metadata; // references, payload, inherits, variants, active, …
    std::map<std::string, Property> properties;
    std::vector<Spec> children;
    std::vector<Spec> variants; // each named "set=selection"

    Spec* child(const std::string& childName);
    const Spec* child(const std::string& childName) const;
    Spec& childOrAdd(const std::string& childName);
    Spec* variant(const std::string& set, const std::string& selection);
    const Spec* variant(const std::string& set, const std::string& selection) const;
    Spec& variantOrAdd(const std::string& set, const std::string& selection);

private:
    std::unordered_map<std::string, size_t> m_childIndex;
    std::unordered_map<std::string, size_t> m_variantIndex; // by "set=selection"
};

struct Layer {
    std::string identifier;                // its path in the package or on disk
    std::map<std::string, Value> metadata; // upAxis, metersPerUnit, defaultPrim, subLayers, …
    Spec root;

    // The spec at an absolute prim path ("/A/B"), or none.
    const Spec* spec(const std::string& path) const;
};

} // namespace kestrava::usd
