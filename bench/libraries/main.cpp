// Speed of the Amazon catalogue against a loopback stand-in of the download host, with a generated
// catalogue of 150,000 entries (the size of the real one): the first load (transfer, cache copy
// and reading), the load from the cached copy when the host fails, and the search per keystroke
// while a query is typed, both the search itself and the grid's list following it. Prints
// medians and the machine's load.
//
//   build/bin/bench_libraries [entries] [runs]

#include "Load.h"
#include "Median.h"
#include "libraries/AmazonLibrary.h"
#include "libraries/LibraryLists.h"
#include "testsupport/RunTask.h"
#include "testsupport/StandIn.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace kestrava;

namespace {

// Several of the queries typed in main are built from these words ("velvet", "oak", "dining",
// "table", "grey"), so changing the list changes what those searches find.
const char* const kWords[] = {"velvet",  "oak",    "walnut", "modern",  "classic", "round",   "square",  "linen",
                              "leather", "accent", "dining", "office",  "outdoor", "storage", "floor",   "table",
                              "lamp",    "mirror", "shelf",  "cabinet", "bench",   "stool",   "ottoman", "rug",
                              "grey",    "white",  "black",  "natural", "tufted",  "swivel",  "wooden",  "metal"};
const char* const kBrands[] = {"Rivet",  "Stone & Beam", "Amazon Basics",           "Nathan James",    "Ravenna Home",
                               "Movian", "Zinus",        "Christopher Knight Home", "Flash Furniture", "Walker Edison"};
// "Chairs" has to stay in this list, because main uses it as the category filter.
const char* const kCategories[] = {"Sofas",    "Chairs", "Tables", "Beds", "Storage",
                                   "Lighting", "Rugs",   "Decor",  "Other"};

// The seed is fixed, so the same number of entries gives the same catalogue on each run and
// timings from separate runs can be compared. Adding, removing or reordering a random draw changes
// all the values drawn after it.
QByteArray generatedCatalog(int entries) {
    QRandomGenerator random(2024);
    QJsonArray items;
    for (int i = 0; i < entries; ++i) {
        QStringList name;
        // The upper bound is exclusive, so a name gets 4 to 9 words, possibly repeated, followed
        // by a number from 0 to 999.
        const int words = 4 + int(random.bounded(6));
        for (int w = 0; w < words; ++w)
            name.append(QString::fromLatin1(kWords[random.bounded(int(std::size(kWords)))]));
        name.append(QString::number(random.bounded(1000)));
        // Padding to nine digits keeps the ids unique and equally long: entry 42 becomes
        // B000000042.
        const QString id = QStringLiteral("B%1").arg(i, 9, 10, QChar('0'));
        items.append(QJsonObject{{"id", id},
                                 {"name", name.join(' ')},
                                 {"brand", kBrands[random.bounded(int(std::size(kBrands)))]},
                                 {"category", kCategories[random.bounded(int(std::size(kCategories)))]},
                                 {"image", "images/small/" + id + ".jpg"},
                                 {"glb", "3dmodels/original/" + id + ".glb"},
                                 {"size", QJsonArray{0.5 + random.bounded(1.0), 0.5, 0.8}},
                                 {"faces", int(random.bounded(200000))}});
    }
    return QJsonDocument(
               QJsonObject{{"version", 1}, {"base", "https://example.invalid/"}, {"credit", "ABO"}, {"items", items}})
        .toJson(QJsonDocument::Compact);
}

// The steady clock does not jump when the system time is set, and the double keeps fractions of a
// millisecond, which the per-keystroke figures need.
double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to 1, not to the default. At least one
    // entry and one run also means the medians and maxima below have samples to work on.
    const int entries = argc > 1 ? std::max(1, std::atoi(argv[1])) : 150000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    kestrava::testing::ensureApplication();

    // This one folder holds the served file and serves as the libraries' cache. It is deleted when
    // main returns, after the libraries declared later are gone.
    QTemporaryDir work;
    const QString catalogFile = work.filePath(QStringLiteral("catalog.json"));
    const QByteArray catalog = generatedCatalog(entries);
    QFile out(catalogFile);
    if (!out.open(QIODevice::WriteOnly) || out.write(catalog) != catalog.size()) return 1;
    // Closing flushes what is still buffered, so the whole catalogue is on disk before the route
    // below refers to it by name.
    out.close();

    kestrava::testing::StandIn standIn({QStringLiteral("download")});
    const QJsonObject served{{"host", "download"}, {"path", "/abo/catalog-v1.json"}, {"file", catalogFile}};
    const QJsonObject failing{{"host", "download"}, {"status", 503}};

    // First loads (from the host) and cached loads (host failing) alternate, each in a fresh
    // library with the same cache folder.
    std::vector<double> first, cached;
    for (int run = 0; run < runs; ++run) {
        // The fresh pass has to come first: it leaves the cached copy that the pass with the
        // failing host depends on.
        for (const bool fresh : {true, false}) {
            standIn.setRoutes({fresh ? served : failing});
            AmazonLibrary library(standIn.endpoints(), work.path().toStdString());
            // The clock starts after the library is constructed, so only the load itself is
            // measured.
            const auto start = std::chrono::steady_clock::now();
            kestrava::testing::runTask(library.load(), std::chrono::minutes(5));
            (fresh ? first : cached).push_back(millisecondsSince(start));
            // A wrong entry count ends the benchmark, so the printed medians never include a load
            // that came up short.
            if (library.items().size() != entries) {
                std::fprintf(stderr, "load failed: %s\n", library.error().value_or("?").toStdString().c_str());
                return 1;
            }
        }
    }

    // Typing queries one key at a time, with and without a category.
    standIn.setRoutes({served});
    AmazonLibrary library(standIn.endpoints(), work.path().toStdString());
    kestrava::testing::runTask(library.load(), std::chrono::minutes(5));
    AmazonResults grid(library);
    // The queries have 15, 16, 10 and 3 characters, 44 keystrokes in all. With two category
    // settings that is 88 samples a run, or 440 for the default five runs. The last query is text
    // that no generated name or brand contains.
    const QStringList typed{QStringLiteral("velvet armchair"), QStringLiteral("oak dining table"),
                            QStringLiteral("rivet grey"), QStringLiteral("zzz")};
    std::vector<double> search, rows;
    // Adding up the result sizes and printing the sum keeps the timed calls from being optimised
    // away as unused.
    size_t sink = 0;
    for (int run = 0; run < runs; ++run)
        for (const std::optional<QString>& category : {std::optional<QString>(), std::optional<QString>("Chairs")})
            for (const QString& query : typed)
                for (qsizetype keys = 1; keys <= query.size(); ++keys) {
                    // Each step searches a longer prefix, as typing would: "o", "oa", "oak" and so
                    // on.
                    const QString text = query.left(keys);
                    auto start = std::chrono::steady_clock::now();
                    sink += size_t(library.matches(text, category).size());
                    search.push_back(millisecondsSince(start));
                    start = std::chrono::steady_clock::now();
                    grid.setCategory(category);
                    grid.setQuery(text);
                    // Asking for the row count inside the timed span means any work put off until
                    // the rows are needed is counted too.
                    sink += size_t(grid.rowCount());
                    rows.push_back(millisecondsSince(start));
                }

    std::printf("Amazon catalogue: %d entries, %.1f MB of JSON\n", entries, catalog.size() / 1e6);
    std::printf("first load (host):        median %8.1f ms (%d runs)\n", median(first), runs);
    std::printf("cached load (host fails): median %8.1f ms (%d runs)\n", median(cached), runs);
    std::printf("search per keystroke:     median %8.2f ms, max %.2f ms (%zu keystrokes)\n", median(search),
                *std::max_element(search.begin(), search.end()), search.size());
    std::printf("grid rows per keystroke:  median %8.2f ms, max %.2f ms\n", median(rows),
                *std::max_element(rows.begin(), rows.end()));
    std::printf("load average: %s   (checksum %zu)\n", loadAverage().c_str(), sink);
    return 0;
}
