// One file's Draco streams: which primitives share each buffer view, read once from the file's
// meshes at the first Draco primitive asked for, and the streams decoded so far. Each stream is
// decoded once, for every attribute its primitives take from it, and all of them within the file's
// one allowance (DracoDecode.h): the streams of the meshes its nodes place side by side, at the
// first Draco primitive asked for.
#pragma once

#include "DracoDecode.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

namespace kestrava {

struct DracoStreams {
    struct Stream {
        std::set<int32_t> ids;        // the attribute ids its primitives take from it
        std::set<int64_t> named;      // every id its primitives name, taken or not
        DeclaredSize declared;        // the most any of its primitives' accessors declares
        std::set<int32_t> decodedFor; // the ids `decoded` was decoded for
        std::optional<DracoDecoded> decoded;
        std::exception_ptr refused; // why it was not, when it was refused side by side
    };

    DracoStreams(const Budgets& budgets, const std::atomic<bool>* cancelled) : allowance(budgets, cancelled) {}

    std::map<int64_t, Stream> streams;                        // by buffer view
    std::unordered_map<const nlohmann::json*, size_t> meshOf; // each Draco primitive's mesh
    DracoAllowance allowance;
};

} // namespace kestrava
