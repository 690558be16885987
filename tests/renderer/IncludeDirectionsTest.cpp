// The program's layering, read from the sources themselves: every #include of every source and
// header under the scanned folders is checked, so a new file cannot slip past. The engine uses no
// Qt; the services (QtCore) use no widgets and no views, which live in views libraries of their own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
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

std::vector<Include> includesUnder(const fs::path& folder) {
    static const std::regex include(R"(^\s*#\s*include\s*[<"]([^>"]+)[>"])");
    std::vector<Include> found;
    for (const fs::path& file : sourcesUnder(folder)) {
        std::ifstream in(file);
        std::string text;
        for (int line = 1; std::getline(in, text); ++line) {
            std::smatch m;
            if (std::regex_search(text, m, include)) found.push_back({fs::relative(file, kRoot), line, m[1]});
        }
    }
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
                                                {"main/modelreading", "main/renderer", "platform/gpu", "platform/math",
                                                 "platform/core"},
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
                                                 "main/libraries", "main/output"},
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
}

} // namespace
