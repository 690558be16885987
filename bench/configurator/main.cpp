// Speed of the configurator's pure logic on a generated configurator: 12 options of 8 variants,
// every option with conditional logic of its own and every variant with visibility, a material
// change, node transforms and node rules whose conditions nest. Prints the median time of one
// resolution (picks changing from run to run), of the inspector's selected list, and of
// expanding every combination of three options' render picks (8 × 8 × 8), with the machine's load.
//
//   build/bin/bench_configurator [runs]

#include "Load.h"
#include "Median.h"
#include "configurator/Combinations.h"
#include "configurator/ConfigResolver.h"

#include <QJsonArray>
#include <QJsonObject>

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace kestrava;

namespace {

// Builds one large configurator in memory as JSON, parses it once, and times three operations of
// the configurator logic on it. Options, conditions and picks refer to each other only through the
// id strings, so the generator and the picks must make them with the same helpers. Each timed call
// receives its run number, from which its picks follow, and adds the size of its result to a
// shared sum printed at the end.
constexpr int kOptions = 12, kVariants = 8;

QString optionId(int o) { return QStringLiteral("option-%1").arg(o); }
QString variantId(int o, int v) { return QStringLiteral("o%1-v%2").arg(o).arg(v); }

QJsonObject condition(int o, int v, const char* test = "IS") {
    return {{"sourceConfigId", optionId(o)}, {"sourceVariantId", variantId(o, v)}, {"condition", test}};
}

// Ties the options into a ring: the rules inside option o look at option o + 1, and the rule on
// the option itself looks at option o + 3, both modulo the option count. Option 11 thus depends on
// options 0 and 2, and no option is without rules.
QJsonObject generated() {
    QJsonArray options;
    for (int o = 0; o < kOptions; ++o) {
        QJsonArray variants;
        for (int v = 0; v < kVariants; ++v) {
            const QString node = QStringLiteral("Node_%1_%2").arg(o).arg(v);
            // For option 0, variant 2, the expression below reads: option 1 is variant 2 and not
            // variant 0, or option 1 is variant 3.
            const int other = (o + 1) % kOptions;
            // Three levels of expression: any(all(IS, IS_NOT), IS).
            const QJsonObject expression{
                {"any", QJsonArray{QJsonObject{{"all", QJsonArray{condition(other, v), condition(other, 0, "IS_NOT")}}},
                                   condition(other, (v + 1) % kVariants)}}};
            // Each variant shows its own node and hides the next one's, wrapping round, so variant
            // 7 hides the node of variant 0. The colour repeats one two-digit hex number three
            // times: variant 5 gives 10, hence #0a0a0a. The 7 in the VARIANT rule is the last
            // variant's index and must stay below kVariants to name a real variant.
            variants.append(QJsonObject{
                {"id", variantId(o, v)},
                {"title", QStringLiteral("Variant %1").arg(v)},
                {"model_changes",
                 QJsonObject{
                     {"visibility",
                      QJsonObject{{"show", QJsonArray{node}},
                                  {"hide", QJsonArray{QStringLiteral("Node_%1_%2").arg(o).arg((v + 1) % kVariants)}}}},
                     {"materials", QJsonObject{{"materials", QJsonArray{QStringLiteral("Material_%1").arg(o)}},
                                               {"color", QStringLiteral("#%1%1%1").arg(v * 2, 2, 16, QChar('0'))},
                                               {"roughness", 0.5}}},
                     {"transforms", QJsonObject{{node, QJsonObject{{"position", QJsonArray{v, 0, o}}}}}}}},
                {"conditionalLogic",
                 QJsonObject{{"enabled", true},
                             {"rules", QJsonArray{QJsonObject{{"targetType", "NODE"},
                                                              {"nodeAction", "HIDE"},
                                                              {"targetNodes", QJsonArray{node + "_extra"}},
                                                              {"expression", expression}},
                                                  QJsonObject{{"targetType", "VARIANT"},
                                                              {"action", "HIDE"},
                                                              {"conditions", QJsonArray{condition(other, 7)}}}}}}}});
        }
        options.append(QJsonObject{
            {"id", optionId(o)},
            {"title", QStringLiteral("Option %1").arg(o)},
            {"variants", variants},
            {"configConditionalLogic",
             QJsonObject{
                 {"enabled", true},
                 {"rules", QJsonArray{QJsonObject{{"action", "HIDE"},
                                                  {"conditions", QJsonArray{condition((o + 3) % kOptions, 7)}}}}}}}});
    }
    return {{"productTitle", "Generated"}, {"modelUrl", "https://storage.test/b/model.glb"}, {"configs", options}};
}

// Times each call on its own and returns the median, which a few slow runs hardly move. The clock
// is read again before push_back runs, so growing the vector is not counted. With no runs the
// median would be a meaningless 0, so callers pass at least 1.
template <typename Work>
double medianMicroseconds(int runs, Work work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work(i);
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    return median(times);
}

} // namespace

int main(int argc, char** argv) {
    // Text that is not a number makes atoi return 0, which max raises to 1.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    net::Endpoints endpoints;
    endpoints.storageHost = QUrl(QStringLiteral("https://storage.test"));
    endpoints.storageDownloadHost = QUrl(QStringLiteral("https://files.test"));
    // Parsed here once, outside the timed work, so the figures leave out reading the JSON.
    const ConfigRef config = std::make_shared<const KestravaConfig>(generated(), endpoints);

    // Picks that change from run to run, so no two neighbouring resolutions are alike.
    const auto picksFor = [](int run) {
        // Run 0 picks variants 0, 3, 6 and 1 for the first four options, and run 1 moves each on
        // by one. The pattern repeats every 8 runs. The timed lambdas call this themselves, so
        // building the picks is part of their figures.
        Picks picks;
        for (int o = 0; o < kOptions; ++o) picks.insert(optionId(o), {variantId(o, (run + o * 3) % kVariants)});
        return picks;
    };
    // Collects something from every result and is printed at the end, so the compiler cannot drop
    // the timed calls as unused.
    size_t sink = 0;
    const double resolve = medianMicroseconds(runs, [&](int run) {
        sink += ConfigResolver::resolve({config, picksFor(run), {}}).overrides.fabrics.size();
    });
    const double selected = medianMicroseconds(runs, [&](int run) {
        sink += ConfigResolver::selectedForUI({config, picksFor(run), {}}).size();
    });
    // Options 0, 4 and 8 each get all 8 variants, which makes 8 × 8 × 8 = 512 combinations.
    Picks bulk;
    for (int o = 0; o < 3; ++o)
        for (int v = 0; v < kVariants; ++v) bulk[optionId(o * 4)].append(variantId(o * 4, v));
    // One call here expands the whole set, so a tenth of the runs is used: 2000 become 200, and
    // fewer than 10 still leave 1.
    const double expand = medianMicroseconds(std::max(1, runs / 10), [&](int run) {
        sink += combinations({config, picksFor(run), bulk}).size();
    });

    std::printf("configurator: %d options x %d variants, rules on every option and variant\n", kOptions, kVariants);
    std::printf("resolve:            median %8.1f us (%d runs)\n", resolve, runs);
    std::printf("selectedForUI:      median %8.1f us (%d runs)\n", selected, runs);
    // Counted outside the timing. The run count repeats the expression passed to the measurement
    // above and must change with it.
    std::printf("combinations 8^3:   median %8.1f us (%lld combinations, %d runs)\n", expand,
                static_cast<long long>(combinationCount({config, {}, bulk})), std::max(1, runs / 10));
    std::printf("load average: %s   (checksum %zu)\n", loadAverage().c_str(), sink);
    return 0;
}
