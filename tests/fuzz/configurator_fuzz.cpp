// libFuzzer harness for configurator documents as the cloud storage or a scene file hands them
// over: the document read as the program reads a download, then its picks resolved into load
// overrides the way the studio and the final renders resolve them: the defaults, one pick of each
// option (the last of its variants), render picks of every variant and, when they are few, each of
// their combinations. LibraryError is the documented answer to a document the program refuses;
// any other exception, a crash, a sanitizer report, a timeout or running out of memory is a fault.
//
// Seeds are in tests/fuzz/seeds/configurator. Keep the growing corpus outside the repository:
//   configurator_fuzz -fork=2 -timeout=10 -rss_limit_mb=4096 -dict=tests/fuzz/configurator_fuzz.dict
//                     -artifact_prefix=ARTIFACTS/ CORPUS_DIR tests/fuzz/seeds/configurator

#include "configurator/Combinations.h"
#include "configurator/ConfigResolver.h"
#include "configurator/KestravaConfig.h"
#include "kestrava/core/LibraryError.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <memory>

namespace {

using namespace kestrava;

net::Endpoints storage() {
    net::Endpoints endpoints;
    endpoints.storageHost = QUrl(QStringLiteral("https://storage.test"));
    endpoints.storageDownloadHost = QUrl(QStringLiteral("https://files.test"));
    return endpoints;
}

// Expanding more combinations than this would only measure the loop.
constexpr qint64 kMostCombinations = 64;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QJsonDocument json = QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!json.isObject()) return 0;
    static const net::Endpoints endpoints = storage();
    try {
        const auto config = std::make_shared<const KestravaConfig>(json.object(), endpoints);
        ConfiguredState state{config, {}, {}};
        ConfigResolver::resolve(state);
        ConfigResolver::selectedForUI(state);
        for (const ConfigOption& option : config->options()) {
            if (option.variants.isEmpty()) continue;
            state.selections.insert(option.id, {option.variants.last().id});
            QStringList every;
            for (const ConfigVariant& variant : option.variants) every.append(variant.id);
            state.bulk.insert(option.id, every);
        }
        ConfigResolver::resolve(state);
        ConfigResolver::selectedForUI(state);
        if (combinationCount(state) <= kMostCombinations)
            for (const Combination& combination : combinations(state))
                ConfigResolver::resolve(ConfiguredState{config, combination.selections, state.bulk});
    } catch (const LibraryError&) {
    }
    return 0;
}
