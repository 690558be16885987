// What a product driven by a product configurator carries. The configurator owns the document,
// its rules and their resolution; the studio keeps the state in the product and compares it.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

namespace kestrava {

// The parsed configurator document as the studio sees it: shared by reference, compared by
// identity, and named by its title. The configurator's own document type implements it.
class ConfiguratorDocument {
public:
    virtual ~ConfiguratorDocument() = default;
    virtual QString title() const = 0;
};

// Option id → the picked variant ids.
using Picks = QMap<QString, QStringList>;

struct ConfiguredState {
    std::shared_ptr<const ConfiguratorDocument> config;
    Picks selections; // the user's picks
    Picks bulk;       // the variants that final renders walk, one image each

    friend bool operator==(const ConfiguredState& a, const ConfiguredState& b) {
        return a.config == b.config && a.selections == b.selections && a.bulk == b.bulk;
    }
};

} // namespace kestrava
