// The installation as the README gives it: `cmake --install --strip` into a
// prefix of the test's own. The private libraries lie below lib/qor (none
// directly in lib/, where another package's files of the same name could
// meet them); every ELF file finds the libraries it needs from where it
// lies, through run paths relative to itself (the build tree is no part of
// an installation); nothing keeps its symbol table or debugging sections;
// the installed programs start.
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace {

namespace fs = std::filesystem;

bool IsElf(fs::path const& file)
{
    std::ifstream in(file, std::ios::binary);
    char magic[4] = {};
    return in.read(magic, 4) && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

// The files below root (symbolic links passed over), relative to it.
std::vector<std::string> Files(std::string const& root)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file(ec) && !it->is_symlink(ec))
            out.push_back(fs::relative(it->path(), root, ec).string());
    return out;
}

// The elements of the RUNPATH and RPATH entries readelf shows.
std::vector<std::string> RunPaths(std::string const& dynamic)
{
    std::vector<std::string> out;
    for (char const* tag : {"Library runpath: [", "Library rpath: ["}) {
        for (size_t at = dynamic.find(tag); at != std::string::npos; at = dynamic.find(tag, at + 1)) {
            size_t const from = at + strlen(tag);
            std::string const list = dynamic.substr(from, dynamic.find(']', from) - from);
            size_t start = 0;
            for (;;) {
                size_t const colon = list.find(':', start);
                out.push_back(list.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
                if (colon == std::string::npos)
                    break;
                start = colon + 1;
            }
        }
    }
    return out;
}

} // namespace

TEST(Install, PrivateLibrariesBelowLibQorEveryLibraryFoundStrippedAndTheProgramStarts)
{
    testutil::TempDir dir;
    std::string const prefix = dir.file("prefix");
    std::string out;
    ASSERT_EQ(testutil::RunProgram(
                  {"timeout", "600", "cmake", "--install", QOR_BUILD_DIR, "--strip", "--prefix", prefix}, &out),
              0)
        << out;

    // Nothing of ours directly in lib/: only the folder of the program.
    std::set<std::string> inLib;
    for (auto const& e : fs::directory_iterator(prefix + "/lib"))
        inLib.insert(e.path().filename().string() + (e.is_directory() ? "/" : ""));
    EXPECT_EQ(inLib, std::set<std::string>{"qor/"});
    for (char const* lib : {"libvelmot.so", "libvplatform.so", "libtessaro.so"})
        EXPECT_TRUE(fs::is_regular_file(prefix + "/lib/qor/" + lib)) << lib;
    for (char const* program : {"qor", "qorctl", "vindle", "tessaro-askpass"})
        EXPECT_TRUE(fs::is_regular_file(prefix + "/bin/" + program)) << program;
    for (char const* module : {"peltra.so", "dorvix.so", "kalment.so", "sorbel.so", "quimrel2.so", "CAPI2032.so",
                               "libqorrexx.so"})
        EXPECT_TRUE(fs::is_regular_file(prefix + "/lib/qor/PlugIns/" + module)) << module;

    int elves = 0;
    for (std::string const& name : Files(prefix)) {
        std::string const file = prefix + "/" + name;
        if (!IsElf(file))
            continue;
        ++elves;
        SCOPED_TRACE(name);
        // Every needed library found (ldd follows the run paths of the file
        // and of each library it loads).
        ASSERT_EQ(testutil::RunProgram({"timeout", "60", "ldd", file}, &out), 0) << out;
        EXPECT_EQ(out.find("not found"), std::string::npos) << out;
        // Run paths only relative to the file itself.
        ASSERT_EQ(testutil::RunProgram({"timeout", "60", "readelf", "-d", "-W", file}, &out), 0) << out;
        for (std::string const& path : RunPaths(out))
            EXPECT_EQ(path.rfind("$ORIGIN", 0), 0u) << "run path \"" << path << "\"";
        // Stripped: no symbol table, no debugging sections.
        ASSERT_EQ(testutil::RunProgram({"timeout", "60", "readelf", "-S", "-W", file}, &out), 0) << out;
        EXPECT_EQ(out.find(" .symtab "), std::string::npos);
        EXPECT_EQ(out.find(" .debug_"), std::string::npos);
    }
    // The programs, the three libraries and at least the four modules of
    // the system and the outside ones.
    EXPECT_GE(elves, 20);

    // The SSH helper runs the engine, which finds its askpass program in
    // the bin folder of its tree: a stand-in for ssh tells where it was
    // pointed to.
    std::string const ssh = dir.file("ssh");
    testutil::WriteFile(ssh, "#!/bin/sh\nprintf '%s' \"$SSH_ASKPASS\"\n[ -x \"$SSH_ASKPASS\" ] && exit 7\nexit 9\n");
    fs::permissions(ssh, fs::perms::owner_all);
    int const rc = testutil::RunProgram({"timeout", "60", "/bin/sh", "-c",
                                         "TESSARO_SSH=\"$1\" TESSARO_ASKPASS_FD=5 exec \"$0\" host.example 5</dev/null",
                                         prefix + "/bin/vindle", ssh},
                                        &out);
    EXPECT_EQ(rc, 7) << "the askpass program at " << out;
    std::error_code ec;
    EXPECT_TRUE(fs::equivalent(out, prefix + "/bin/tessaro-askpass", ec)) << out;

    ASSERT_EQ(testutil::RunProgram({"timeout", "60", prefix + "/bin/qor", "--version"}, &out), 0) << out;
    EXPECT_EQ(out, "qor 6.44\n");
    ASSERT_EQ(testutil::RunProgram({"timeout", "60", prefix + "/bin/qorctl", "--help"}, &out), 0) << out;
    EXPECT_EQ(out.rfind("Usage: qorctl", 0), 0u) << out;
}
