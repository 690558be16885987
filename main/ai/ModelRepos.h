// The two model snapshots the installer downloads and the helper loads, in download order.
#pragma once

#include <QString>

#include <array>

namespace kestrava::ai {

struct Repo {
    QString id;       // the repository on the model hub
    QString revision; // a pinned 40-character commit
    QString folder;   // under "models/" in the AI root
};

inline const std::array<Repo, 2>& modelRepos() {
    static const std::array<Repo, 2> repos{{
        // The image model: inpainting keeps the product's own pixels and paints the room around it.
        {QStringLiteral("diffusers/stable-diffusion-xl-1.0-inpainting-0.1"),
         QStringLiteral("115134f363124c53c7d878647567d04daf26e41e"), QStringLiteral("sdxl-inpainting")},
        // The chat model.
        {QStringLiteral("Qwen/Qwen3-4B-Instruct-2507"), QStringLiteral("cdbee75f17c01a7cc42f958dc650907174af0554"),
         QStringLiteral("qwen3-4b-instruct")},
    }};
    return repos;
}

inline const Repo& imageRepo() { return modelRepos()[0]; }
inline const Repo& chatRepo() { return modelRepos()[1]; }

} // namespace kestrava::ai
