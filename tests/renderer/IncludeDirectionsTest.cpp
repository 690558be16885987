// The program's layering, read from the sources themselves: every #include of every source and
// header under the scanned folders is checked, so a new file cannot slip past. Each library includes
// only the libraries below it in the layering table; the engine uses no Qt; the services (QtCore) use
// no widgets and no views, which live in views libraries of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kRoot = KESTRAVA_SOURCE_DIR;

struct Include {
    fs::path file;
    int line;
    std::string target; // as written between the quotes or angle brackets
};

bool isSource(const fs::path& file) {
    const std::string ext = file.extension().string();
    return ext == ".h" || ext == ".cpp" || ext == ".hpp";
}

// A folder's own sources; a subsystem's views/ folder is its views library, not part of it.
std::vector<fs::path> sourcesUnder(const fs::path& folder) {
    std::vector<fs::path> found;
    for (auto entry = fs::recursive_directory_iterator(kRoot / folder); entry != fs::recursive_directory_iterator();
         ++entry) {
        if (entry->is_directory() && entry->path().filename() == "views") entry.disable_recursion_pending();
        if (entry->is_regular_file() && isSource(entry->path())) found.push_back(entry->path());
    }
    return found;
}

std::vector<Include> includesOf(const fs::path& file) {
    static const std::regex include(R"(^\s*#\s*include\s*[<"]([^>"]+)[>"])");
    std::vector<Include> found;
    std::ifstream in(file);
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        std::smatch m;
        if (std::regex_search(text, m, include)) found.push_back({fs::relative(file, kRoot), line, m[1]});
    }
    return found;
}

std::vector<Include> includesUnder(const fs::path& folder) {
    std::vector<Include> found;
    for (const fs::path& file : sourcesUnder(folder)) std::ranges::move(includesOf(file), std::back_inserter(found));
    return found;
}

// The names of main/'s subsystem folders, as they appear first in an include ("renderer/…").
std::set<std::string> subsystems() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(kRoot / "main"))
        if (entry.is_directory()) names.insert(entry.path().filename().string());
    return names;
}

bool isQt(const std::string& target) {
    static const std::regex qt(R"(^(Qt\w*/|Q[A-Z]\w*$|Q[A-Z]\w*\.h$|qcoro|QCoro|qt6keychain))");
    return std::regex_search(target, qt);
}

bool reachesIntoMain(const std::string& target) {
    static const std::set<std::string> names = subsystems();
    const std::string first = target.substr(0, target.find('/'));
    return target.find("main/") != std::string::npos || (target.find('/') != std::string::npos && names.count(first));
}

// Qt Widgets' headers, as the installed module names them ("QWidget", "QtWidgets/QLabel", …).
bool isWidgets(const std::string& target) {
    static const std::set<std::string> headers = [] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(KESTRAVA_QT_WIDGETS_HEADERS))
            names.insert(entry.path().filename().string());
        return names;
    }();
    return target.starts_with("QtWidgets/") || headers.count(target);
}

// Headers of views: those of every views/ library, and of the subsystems that are views whole.
// The product cards' roles stand apart from the widgets, for the list models that fill them.
bool isView(const std::string& target) {
    static const std::set<std::string> viewHeaders = [] {
        std::set<std::string> names;
        for (const auto& subsystem : fs::directory_iterator(kRoot / "main")) {
            const fs::path include = subsystem.path() / "views" / "include";
            if (!fs::is_directory(include)) continue;
            for (const auto& entry : fs::recursive_directory_iterator(include))
                if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), include).string());
        }
        return names;
    }();
    if (viewHeaders.count(target)) return true;
    if (fs::is_regular_file(kRoot / "main/uikit/roles" / target)) return false;
    const std::string first = target.substr(0, target.find('/'));
    return target.find('/') != std::string::npos &&
           (first == "uikit" || first == "viewport" || first == "inspector" || first == "app");
}

// The layering table. Layers run from the bottom up as the architecture lists them: platform, image,
// modelreading, renderer (with its kernels), import, studio, the services, then the views (uikit; the
// subsystems' views; app). A library may include its own headers and those of any library in a
// lower layer that uses no more of Qt than it does; within its own layer, only the edges listed
// below.
// qtCore: no widgets (QtGui's images are allowed, as the studio model's thumbnails need them).
enum class Uses { noQt, qtCore, qtWidgets };

struct Library {
    const char* folder; // every source under it belongs to it, unless a deeper library claims it
    int layer;
    Uses uses;
};

const Library kLibraries[] = {
    {"platform/core", 0, Uses::noQt},
    {"platform/math", 0, Uses::noQt},
    {"platform/records", 0, Uses::noQt},
    {"platform/gpu", 0, Uses::noQt},
    {"platform/net", 0, Uses::qtCore},
    {"platform/desktop", 0, Uses::qtCore},
    {"main/image", 1, Uses::noQt},
    {"main/modelreading", 2, Uses::noQt},
    {"main/renderer", 3, Uses::noQt},
    {"main/renderer/kernels", 3, Uses::noQt},
    {"main/import", 4, Uses::qtCore},
    {"main/studio", 5, Uses::qtCore},
    {"main/configurator", 6, Uses::qtCore},
    {"main/documents", 6, Uses::qtCore},
    {"main/output", 6, Uses::qtCore},
    {"main/libraries", 6, Uses::qtCore},
    {"main/account", 6, Uses::qtCore},
    {"main/ai", 6, Uses::qtCore},
    {"main/assistant", 6, Uses::qtCore},
    // The product cards' item-data roles sit in uikit's folder but are a QtCore header of their
    // own, which the libraries' list models fill: they stand with the services.
    {"main/uikit/roles", 6, Uses::qtCore},
    {"main/uikit", 7, Uses::qtWidgets},
    {"main/viewport", 8, Uses::qtWidgets},
    {"main/inspector", 8, Uses::qtWidgets},
    {"main/account/views", 8, Uses::qtWidgets},
    {"main/libraries/views", 8, Uses::qtWidgets},
    {"main/output/views", 8, Uses::qtWidgets},
    {"main/assistant/views", 8, Uses::qtWidgets},
    {"main/app", 9, Uses::qtWidgets},
};

struct Edge {
    std::string_view from, to;
};

// The edges within a layer, each with what it is for.
const Edge kEdgesWithinALayer[] = {
    {"platform/records", "platform/math"},   // the records the host and the kernels share hold maths types
    {"platform/gpu", "platform/math"},       // the device's textures, encoders and upscaler take maths types
    {"platform/net", "platform/core"},       // downloads are written atomically; network errors are general errors
    {"main/documents", "main/configurator"}, // a scene holds configured products, opened and saved with it
    {"main/output", "main/configurator"},    // the final renders run the configurator's combinations
    {"main/libraries", "main/account"},      // the cloud library asks with the signed-in session
    {"main/libraries", "main/uikit/roles"},  // the libraries' list models fill the product cards' roles
    {"main/assistant", "main/ai"},           // the assistant talks to the local AI runtime
    {"main/assistant", "main/configurator"}, // its reference renders prepare configured products
    {"main/assistant", "main/output"},       // its reference renders are final renders
};

// The library a file belongs to: the deepest one whose folder holds it.
const Library* libraryOf(const fs::path& file) {
    const std::string path = fs::relative(file, kRoot).generic_string();
    const Library* found = nullptr;
    for (const Library& library : kLibraries) {
        const std::string_view folder = library.folder;
        if (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/' &&
            (!found || folder.size() > std::string_view(found->folder).size()))
            found = &library;
    }
    return found;
}

// Where an include of `file` leads in the tree, looked up as the compiler does: beside the file,
// in its own library's folder, then in every library's public headers (its include/ folder, or the
// folder itself where it has none). None for the system's and outside libraries' headers.
std::optional<fs::path> resolve(const fs::path& file, const std::string& target) {
    std::vector<fs::path> candidates{file.parent_path() / target};
    if (const Library* own = libraryOf(file)) candidates.push_back(kRoot / own->folder / target);
    for (const Library& library : kLibraries) {
        const fs::path folder = kRoot / library.folder;
        candidates.push_back((fs::is_directory(folder / "include") ? folder / "include" : folder) / target);
    }
    for (const fs::path& candidate : candidates)
        if (fs::is_regular_file(candidate)) return candidate.lexically_normal();
    return std::nullopt;
}

bool allowed(const Library& from, const Library& to) {
    if (&from == &to) return true;
    if (to.uses > from.uses) return false;
    if (to.layer < from.layer) return true;
    return std::ranges::any_of(kEdgesWithinALayer,
                               [&](const Edge& e) { return e.from == from.folder && e.to == to.folder; });
}

const Library& libraryAt(std::string_view folder) {
    return *std::ranges::find_if(kLibraries, [&](const Library& l) { return l.folder == folder; });
}

TEST(Layering, EveryIncludeIsAnEdgeOfTheTable) {
    for (const Library& library : kLibraries) ASSERT_TRUE(fs::is_directory(kRoot / library.folder)) << library.folder;
    size_t checked = 0;
    for (const char* top : {"main", "platform"}) {
        for (const auto& entry : fs::recursive_directory_iterator(kRoot / top)) {
            if (!entry.is_regular_file() || !isSource(entry.path())) continue;
            const Library* from = libraryOf(entry.path());
            if (!from) {
                ADD_FAILURE() << fs::relative(entry.path(), kRoot).string() << " belongs to no library of the table";
                continue;
            }
            for (const Include& i : includesOf(entry.path())) {
                const std::optional<fs::path> header = resolve(entry.path(), i.target);
                const Library* to = header ? libraryOf(*header) : nullptr;
                if (!to) continue;
                ++checked;
                if (!allowed(*from, *to))
                    ADD_FAILURE() << i.file.string() << ":" << i.line << " includes \"" << i.target << "\" of "
                                  << to->folder << ": the edge " << from->folder << " -> " << to->folder
                                  << " is not in the layering table";
            }
        }
    }
    EXPECT_GT(checked, 0u) << "no include between libraries was found";
}

struct Rule {
    const char* name;
    std::vector<fs::path> folders;
    std::function<bool(const std::string&)> forbidden;
};

class IncludeDirections : public ::testing::TestWithParam<Rule> {};

TEST_P(IncludeDirections, HoldInEverySource) {
    const Rule& rule = GetParam();
    size_t scanned = 0;
    for (const fs::path& folder : rule.folders) {
        ASSERT_TRUE(fs::is_directory(kRoot / folder)) << folder;
        for (const Include& i : includesUnder(folder)) {
            ++scanned;
            EXPECT_FALSE(rule.forbidden(i.target)) << i.file.string() << ":" << i.line << " includes " << i.target;
        }
    }
    EXPECT_GT(scanned, 0u) << "nothing was scanned";
}

INSTANTIATE_TEST_SUITE_P(Engine, IncludeDirections,
                         ::testing::Values(Rule{"engineNeverIncludesQt",
                                                {"main/image", "main/modelreading", "main/renderer", "platform/gpu",
                                                 "platform/math", "platform/core"},
                                                isQt},
                                           Rule{"kernelsNeverIncludeMain", {"main/renderer/kernels"}, reachesIntoMain},
                                           Rule{"modelReadingNeverIncludesTheRenderer",
                                                {"main/modelreading"},
                                                [](const std::string& target) {
                                                    return target.starts_with("renderer/");
                                                }},
                                           Rule{"servicesNeverIncludeWidgetsOrViews",
                                                {"platform/net", "platform/desktop", "main/studio", "main/import",
                                                 "main/configurator", "main/documents", "main/ai", "main/account",
                                                 "main/libraries", "main/output", "main/assistant"},
                                                [](const std::string& target) {
                                                    return isWidgets(target) || isView(target);
                                                }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IncludeDirectionsRules, RecogniseWhatTheyForbid) {
    EXPECT_TRUE(isQt("QString"));
    EXPECT_TRUE(isQt("QtCore/QObject"));
    EXPECT_TRUE(isQt("QCoro/QCoroTask"));
    EXPECT_FALSE(isQt("queue"));
    EXPECT_TRUE(reachesIntoMain("renderer/Uniforms.h"));
    EXPECT_TRUE(reachesIntoMain("../../main/renderer/Uniforms.h"));
    EXPECT_FALSE(reachesIntoMain("kestrava/records/Uniforms.h"));
    EXPECT_FALSE(reachesIntoMain("Lights.h"));
    EXPECT_TRUE(isWidgets("QWidget"));
    EXPECT_TRUE(isWidgets("QtWidgets/QLabel"));
    EXPECT_FALSE(isWidgets("QObject"));
    EXPECT_FALSE(isWidgets("QImage"));
    EXPECT_TRUE(isView("account/SignInView.h"));
    EXPECT_TRUE(isView("uikit/Theme.h"));
    EXPECT_FALSE(isView("uikit/ProductCardRoles.h"));
    EXPECT_FALSE(isView("account/AccountStore.h"));
    EXPECT_TRUE(isView("output/RenderDialog.h"));
    EXPECT_FALSE(isView("output/FinalRenders.h"));
    EXPECT_TRUE(isView("assistant/AssistantViews.h"));
    EXPECT_FALSE(isView("assistant/AssistantModel.h"));
}

// Includes lead to the library that holds the header, however they are spelt.
TEST(IncludeDirectionsRules, FindTheLibraryOfAnInclude) {
    const fs::path file = kRoot / "main/libraries/Thumbnails.cpp";
    const auto libraryOfInclude = [&](const std::string& target) -> std::string {
        const std::optional<fs::path> found = resolve(file, target);
        const Library* library = found ? libraryOf(*found) : nullptr;
        return library ? library->folder : "(none)";
    };
    EXPECT_EQ(libraryOfInclude("account/AccountStore.h"), "main/account");
    EXPECT_EQ(libraryOfInclude("account/SignInView.h"), "main/account/views");
    EXPECT_EQ(libraryOfInclude("uikit/ProductCardRoles.h"), "main/uikit/roles");
    EXPECT_EQ(libraryOfInclude("uikit/Theme.h"), "main/uikit");
    EXPECT_EQ(libraryOfInclude("kestrava/Math.h"), "platform/math");
    EXPECT_EQ(libraryOfInclude("../renderer/include/renderer/Renderer.h"), "main/renderer");
    EXPECT_EQ(libraryOfInclude("vector"), "(none)");
    EXPECT_EQ(libraryOfInclude("QObject"), "(none)");
}

struct EdgeCase {
    const char* from;
    const char* to;
    bool allowed;
};

class LayeringTable : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(LayeringTable, AllowsOnlyItsEdges) {
    const EdgeCase& c = GetParam();
    EXPECT_EQ(allowed(libraryAt(c.from), libraryAt(c.to)), c.allowed) << c.from << " -> " << c.to;
}

const EdgeCase kEdgeCases[] = {
    {"main/renderer", "main/image", true},
    {"main/import", "main/modelreading", true},
    {"main/app", "main/assistant/views", true},
    {"main/documents", "main/configurator", true},
    {"main/image", "main/modelreading", false},
    {"main/modelreading", "main/renderer", false},
    {"main/renderer", "main/import", false},
    {"main/renderer/kernels", "main/renderer", false},
    {"main/renderer", "platform/net", false},
    {"main/configurator", "main/documents", false},
    {"main/assistant", "main/assistant/views", false},
    {"main/libraries", "main/uikit", false},
    {"main/viewport", "main/inspector", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, LayeringTable, ::testing::ValuesIn(kEdgeCases), [](const auto& info) {
    std::string name = std::string(info.param.from) + "_to_" + info.param.to;
    std::ranges::replace(name, '/', '_');
    return name;
});

} // namespace
