// One product placed in the studio, with what the studio knows of its file.
#pragma once

#include "import/Primitive.h"
#include "kestrava/Math.h"
#include "modelreading/GLBOverrides.h"
#include "modelreading/LoadedScene.h"
#include "studio/ConfiguredState.h"
#include "studio/LibraryModel.h"
#include "studio/MaterialEdit.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <stdexcept>

namespace kestrava {

// The facts of one product file: its glTF material variants and its bounds in its own space.
struct ProductInfo {
    QStringList variants;
    float3 boundsMin;
    float3 boundsMax;

    bool operator==(const ProductInfo&) const = default;
};

// A model the studio cannot frame and light: larger than a product model may be. The message says
// how large, in words.
class ModelSizeError : public std::runtime_error {
public:
    explicit ModelSizeError(const QString& predicate);
    // The sentence about the model with `subject` as its subject ("it", "its model chair.glb").
    QString about(const QString& subject) const;

private:
    QString m_predicate;
};

// The facts of a loaded model. Throws ModelSizeError when the model is larger than the studio's
// reach for models.
ProductInfo productInfo(const LoadedScene& scene);

// A product from the Amazon Berkeley Objects catalogue: its identifier, its model's path within
// the catalogue, and its display name.
struct AmazonRef {
    QString id;
    QString glb;
    QString name;

    bool operator==(const AmazonRef&) const = default;
};

struct SceneItem {
    QUuid id = QUuid::createUuid();
    QUrl url; // the product's GLB file
    std::optional<QString> variant;
    float3 position{0, 0, 0}; // metres; the footprint's centre, lowest point at position.y
    float rotation = 0;       // degrees about the vertical axis
    float scale = 1;
    ProductInfo info;
    QMap<int, MaterialEdit> materials; // by the material's index within the product
    std::optional<ConfiguredState> configured;
    GLBOverrides overrides;
    std::optional<LibraryModel> library;
    std::optional<AmazonRef> amazon;
    std::optional<QString> title;

    // The configurator's title, else the given title, else the file name without its extension.
    QString name() const;
    // A stage primitive (cyclorama, floor platform, room corner, box room): it brings its own floor.
    bool isStage() const;
    std::optional<Primitive> primitive() const;
    // Model to world: the footprint's centre to `position`, the lowest point to `position.y`,
    // turned about Y by `rotation` and scaled uniformly.
    float4x4 transform() const;

    bool operator==(const SceneItem&) const = default;
};

} // namespace kestrava
