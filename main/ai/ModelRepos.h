// The two model snapshots the installer downloads and the helper loads, in download order, and
// which of their files the helper reads (the rest of a snapshot is never downloaded).
#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <array>

namespace kestrava::ai {

struct Repo {
    QString id;        // the repository on the model hub
    QString revision;  // a pinned 40-character commit
    QString folder;    // under "models/" in the AI root
    QStringList files; // wildcards of the file names the helper loads; "*" stays inside a folder
};

inline const std::array<Repo, 2>& modelRepos() {
    static const std::array<Repo, 2> repos{{
        // The image model: a 4-step image model that edits from reference pictures, in the
        // diffusers layout (its single-file copy of the transformer is left out).
        {QStringLiteral("black-forest-labs/FLUX.2-klein-4B"), QStringLiteral("0eeac0d3d5a1179e84510324ffcac805059a296f"),
         QStringLiteral("flux2-klein-4b"),
         {QStringLiteral("model_index.json"), QStringLiteral("scheduler/*.json"), QStringLiteral("tokenizer/*"),
          QStringLiteral("text_encoder/*.json"), QStringLiteral("text_encoder/*.safetensors"),
          QStringLiteral("transformer/*.json"), QStringLiteral("transformer/*.safetensors"),
          QStringLiteral("vae/*.json"), QStringLiteral("vae/*.safetensors")}},
        // The chat model.
        {QStringLiteral("Qwen/Qwen3-4B-Instruct-2507"), QStringLiteral("cdbee75f17c01a7cc42f958dc650907174af0554"),
         QStringLiteral("qwen3-4b-instruct-2507"),
         {QStringLiteral("*.json"), QStringLiteral("*.safetensors"), QStringLiteral("merges.txt"),
          QStringLiteral("*.jinja")}},
    }};
    return repos;
}

inline const Repo& imageRepo() { return modelRepos()[0]; }
inline const Repo& chatRepo() { return modelRepos()[1]; }

// Whether the helper loads the snapshot's file `name` (a path inside the repository).
inline bool helperLoads(const Repo& repo, const QString& name) {
    for (const QString& pattern : repo.files)
        if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern)).match(name).hasMatch())
            return true;
    return false;
}

} // namespace kestrava::ai
