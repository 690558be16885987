#include "usd/UsdLayer.h"

namespace kestrava::usd {

Spec* Spec::child(const std::string& childName) {
    const auto found = m_childIndex.find(childName);
    return found == m_childIndex.end() ? nullptr : &children[found->second];
}

const Spec* Spec::child(const std::string& childName) const { return const_cast<Spec*>(this)->child(childName); }

Spec& Spec::childOrAdd(const std::string& childName) {
    if (Spec* existing = child(childName)) return *existing;
    m_childIndex[childName] = children.size();
    children.push_back({});
    children.back().name = childName;
    return children.back();
}

Spec* Spec::variant(const std::string& set, const std::string& selection) {
    const auto found = m_variantIndex.find(set + "=" + selection);
    return found == m_variantIndex.end() ? nullptr : &variants[found->second];
}

const Spec* Spec::variant(const std::string& set, const std::string& selection) const {
    return const_cast<Spec*>(this)->variant(set, selection);
}

Spec& Spec::variantOrAdd(const std::string& set, const std::string& selection) {
    if (Spec* existing = variant(set, selection)) return *existing;
    m_variantIndex[set + "=" + selection] = variants.size();
    variants.push_back({});
    variants.back().name = set + "=" + selection;
    return variants.back();
}

const Spec* Layer::spec(const std::string& path) const {
    if (path.empty() || path[0] != '/') return nullptr;
    const Spec* s = &root;
    size_t at = 1;
    while (s && at < path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        s = s->child(path.substr(at, end - at));
        at = end + 1;
    }
    return s;
}

} // namespace kestrava::usd
