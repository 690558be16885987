// A folder of its own for one test, made fresh under the system's temporary folder and removed
// with the object, so tests of several checkouts running at once never share files.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace kestrava {

// A new, empty folder named after `prefix`; the caller removes it.
inline std::filesystem::path makeTestFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("kestrava-" + prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("could not make a test folder");
    return pattern;
}

class TestFolder {
public:
    explicit TestFolder(const std::string& prefix) : m_path(makeTestFolder(prefix)) {}
    ~TestFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

} // namespace kestrava
