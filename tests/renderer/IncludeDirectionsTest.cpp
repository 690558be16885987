// The engine's layering, read from the sources themselves: every #include of every source and
// header under the scanned folders is checked, so a new file cannot slip past.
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

std::vector<Include> includesUnder(const fs::path& folder) {
    static const std::regex include(R"(^\s*#\s*include\s*[<"]([^>"]+)[>"])");
    std::vector<Include> found;
    for (const auto& entry : fs::recursive_directory_iterator(kRoot / folder)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".hpp")) continue;
        std::ifstream in(entry.path());
        std::string text;
        for (int line = 1; std::getline(in, text); ++line) {
            std::smatch m;
            if (std::regex_search(text, m, include)) found.push_back({fs::relative(entry.path(), kRoot), line, m[1]});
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
}

} // namespace
