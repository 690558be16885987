// The program as a package: installed into a temporary prefix and moved somewhere else, it still
// renders and opens scenes, and what it reads comes from the moved prefix (each run below is
// followed by one with the file it needs taken out of the prefix, which must then fail naming it).
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

// Runs the installed programs as shell commands and judges them by exit code, printed text and the
// files they write. The suite installs once, moves the result, and its tests then share that one
// tree, so a test that takes something away has to put it back; TakenOut does so at the end of its
// scope. In the two tests that render, a good run comes first and shows that the command works, so
// the failure that follows can be blamed on the missing file.
struct Outcome {
    // Stays -1 when the command could not be started or did not exit normally, so such a run
    // cannot pass for a success.
    int exitCode = -1;
    std::string output;
};

// Within single quotes the shell neither splits a path at its spaces nor expands a `$` in it.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

Outcome run(const std::string& command) {
    Outcome result;
    // popen hands over only standard output; the redirection adds the error messages, which the
    // tests search.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) result.output += buffer;
    // The output is read to its end before this call, which waits for the command; closing earlier
    // could stop a command that is still writing.
    const int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Renames `path` aside for the life of the object, so a run shows where it looks for it.
class TakenOut {
public:
    // A path that does not exist makes the rename throw, so a mistyped path fails the test and
    // does not pass as "taken out".
    explicit TakenOut(fs::path path) : m_path(std::move(path)) { fs::rename(m_path, aside()); }
    // Runs on an early return from a failed ASSERT too, so the tests that follow find the prefix
    // whole.
    ~TakenOut() { fs::rename(aside(), m_path); }
    // A copy would rename the same path back a second time, and an exception leaving a destructor
    // ends the program.
    TakenOut(const TakenOut&) = delete;
    TakenOut& operator=(const TakenOut&) = delete;

private:
    // The new name lies in the same folder, so the rename never crosses file systems and works for
    // a file and a folder alike.
    fs::path aside() const { return m_path.string() + ".aside"; }
    fs::path m_path;
};

class InstallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new kestrava::TestFolder("install");
        const Outcome install = run(quoted(KESTRAVA_CMAKE) + " --install " + quoted(KESTRAVA_BINARY_DIR) + " --prefix " +
                                quoted(*folder / "first"));
        ASSERT_EQ(install.exitCode, 0) << install.output;
        // rename makes no folders, so `moved` has to exist first.
        fs::create_directories(prefix().parent_path());
        // A move leaves nothing at the install path: a program that remembered `first` would find
        // no files there.
        fs::rename(*folder / "first", prefix());
    }
    static void TearDownTestSuite() {
        delete folder;
        // Cleared so that a repeated run of the suite starts from a folder of its own.
        folder = nullptr;
    }
    // Valid only between the suite's set-up and tear-down, while `folder` is set.
    static fs::path prefix() { return *folder / "moved" / "prefix"; }
    static inline kestrava::TestFolder* folder = nullptr;
};

TEST_F(InstallTest, LaysTheProgramOutUnderItsPrefix) {
    for (const char* file : {"bin/kestrava-studio", "bin/ptrender", "lib/kestrava-studio/libkestrava_kernels.so",
                             "lib/kestrava-studio/libkestrava_kernels_v3.so",
                             "lib/kestrava-studio/kestrava-draco-decode",
                             "lib/kestrava-studio/kestrava-model-convert",
                             "share/kestrava-studio/skies/venice_sunset_1k.hdr",
                             "share/kestrava-studio/skies/studio_small_09.hdr", "share/kestrava-studio/ai/kestrava_ai.py",
                             "share/kestrava-studio/ai/ai-requirements.txt",
                             "share/applications/app.kestrava.studio.desktop",
                             "share/mime/packages/app.kestrava.studio.xml"})
        EXPECT_TRUE(fs::is_regular_file(prefix() / file)) << file;
}

// A file that cannot be opened gives an empty string and no error.
std::string readText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The types a shared-mime-info "types" file or a desktop entry's MimeType= line lists.
std::set<std::string> typesIn(const std::string& text, char separator) {
    // Empty pieces are dropped and repeats merge: "a/b;;c/d;" split at ';' gives two types.
    std::set<std::string> types;
    std::stringstream in(text);
    for (std::string type; std::getline(in, type, separator);)
        if (!type.empty()) types.insert(type);
    return types;
}

TEST_F(InstallTest, DesktopEntryAndFileTypesValidate) {
    const fs::path entry = prefix() / "share/applications/app.kestrava.studio.desktop";
    const Outcome desktop = run("desktop-file-validate " + quoted(entry));
    EXPECT_EQ(desktop.exitCode, 0) << desktop.output;
    // The text is searched as well as the exit code; warnings and hints without the word "error"
    // are let through.
    EXPECT_EQ(desktop.output.find("error"), std::string::npos) << desktop.output;
    const Outcome xml = run("xmllint --noout " + quoted(prefix() / "share/mime/packages/app.kestrava.studio.xml"));
    EXPECT_EQ(xml.exitCode, 0) << xml.output;

    // The database the desktop compiles from the installed package maps our names to our types…
    const Outcome database =
        run("XDG_DATA_DIRS=" + quoted(prefix() / "share") + " update-mime-database " + quoted(prefix() / "share/mime"));
    // The files read below are written by this command, so nothing after it makes sense if it
    // failed.
    ASSERT_EQ(database.exitCode, 0) << database.output;
    // The tool prints a note when its folder is outside the search path, which is why
    // XDG_DATA_DIRS names the prefix: any output fails here.
    EXPECT_EQ(database.output, "");
    // Each line of globs2 starts with a weight, so the pairs are looked for inside the text and
    // not as whole lines.
    const std::string globs = readText(prefix() / "share/mime/globs2");
    for (const char* glob : {"application/x-kestrava-scene:*.kestrava", "model/x-ply:*.ply",
                             "model/vnd.usdz+zip:*.usdz", "model/vnd.usda:*.usda", "model/x-usdc:*.usdc",
                             "model/x-usd:*.usd"})
        EXPECT_NE(globs.find(glob), std::string::npos) << glob;

    // …and every type the entry opens is one of ours or one the desktop already knows.
    std::set<std::string> known = typesIn(readText(prefix() / "share/mime/types"), '\n');
    // A machine without this list adds nothing, and each type then has to come from the package.
    known.merge(typesIn(readText("/usr/share/mime/types"), '\n'));
    const std::string text = readText(entry);
    // The leading newline makes the key match only at the start of a line, not as the tail of a
    // longer key.
    const size_t line = text.find("\nMimeType=");
    ASSERT_NE(line, std::string::npos);
    const size_t start = line + std::string("\nMimeType=").size();
    // If no newline follows, npos - start is still a huge count, and substr stops at the end of
    // the text.
    for (const std::string& type : typesIn(text.substr(start, text.find('\n', start) - start), ';')) {
        // These name link schemes, not file types, so the type lists have no entry for them.
        if (!type.starts_with("x-scheme-handler/")) {
            EXPECT_TRUE(known.count(type)) << type;
        }
    }
}

TEST_F(InstallTest, RendersWithTheKernelsAndSkyOfTheMovedPrefix) {
    const fs::path out = *folder / "sofa.png";
    const std::string command = quoted(prefix() / "bin/ptrender") + " --glb " +
                                quoted(KESTRAVA_SOURCE_DIR "/examples/GlamVelvetSofa.glb") +
                                " --size 48x32 --spp 2 --bounces 2 --no-denoise --out " + quoted(out);
    const Outcome rendered = run(command);
    ASSERT_EQ(rendered.exitCode, 0) << rendered.output;
    EXPECT_GT(fs::file_size(out), 0u);

    // `gone` lives for one round of the loop, so the kernels are back before the skies are taken
    // out.
    for (const fs::path& needed : {prefix() / "lib/kestrava-studio", prefix() / "share/kestrava-studio/skies"}) {
        const TakenOut gone(needed);
        const Outcome failed = run(command);
        EXPECT_NE(failed.exitCode, 0) << failed.output;
        // The full path has to appear, which shows that the program looked inside the moved
        // prefix. The picture of the first run still exists, so its presence would prove nothing.
        EXPECT_NE(failed.output.find(needed.string()), std::string::npos) << failed.output;
    }
}

TEST_F(InstallTest, OpensASceneWithBundledReferences) {
    // A headless program of the package: the documents' helper process placed beside the others.
    fs::copy_file(KESTRAVA_SCENE_PROCESS, prefix() / "bin/scene_process");
    const fs::path package = *folder / "Sofa.kestrava";
    // A scene is a folder: scene.json beside `files`, where the relative path "files/sofa.glb"
    // leads.
    fs::create_directories(package / "files");
    fs::copy_file(KESTRAVA_SOURCE_DIR "/examples/GlamVelvetSofa.glb", package / "files/sofa.glb");
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the program reads it. The model is referred to within the scene's own folder, the sky
    // as "bundled", which leads to the prefix's share folder.
    std::ofstream(package / "scene.json") << R"({
      "format": 1, "lights": [], "shots": [],
      "items": [{"id": "00000000-0000-4000-8000-000000000001", "name": "Sofa", "kind": "file",
                 "file": {"file": "files/sofa.glb"}, "position": [0, 0, 0], "rotation": 0, "scale": 1,
                 "materials": []}],
      "look": {"selections": {}, "backdrop": 0, "skyBehind": false, "backgroundColor": [1, 1, 1],
               "sky": {"name": "Small studio", "file": {"bundled": "skies/studio_small_09.hdr"}},
               "skyIntensity": 1, "skyRotation": 0, "sunAzimuth": 135, "sunElevation": 40, "sunIntensity": 2.5,
               "sunColor": [1, 1, 1], "sunSoftness": 1.5, "exposure": 1}})";
    const fs::path out = *folder / "scene.png";
    const std::string command =
        quoted(prefix() / "bin/scene_process") + " render " + quoted(package) + " " + quoted(out) + " 48 32";
    const Outcome opened = run(command);
    ASSERT_EQ(opened.exitCode, 0) << opened.output;
    EXPECT_GT(fs::file_size(out), 0u);

    // Only the sky goes; the model inside the scene and the kernels stay, so the failure belongs
    // to the bundled reference.
    const TakenOut gone(prefix() / "share/kestrava-studio/skies/studio_small_09.hdr");
    const Outcome failed = run(command);
    EXPECT_NE(failed.exitCode, 0) << failed.output;
    // The message uses the sky's name from scene.json, not its file name.
    EXPECT_NE(failed.output.find("The sky Small studio is missing"), std::string::npos) << failed.output;
}

} // namespace
