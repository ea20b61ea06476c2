// The main of a test group: one executable holding the tests of a folder,
// started under one test's name (tests/tst_NAME links to it), runs that test
// alone, in the process it would have had as its own executable.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

using KorvoTestRun = int (*)(int argc, char** argv);
bool korvoRegisterTest(const char* sourceFile, KorvoTestRun run);

namespace {

// Which test this process runs, for a process that starts itself again
// through /proc/self/exe (the group's own name).
const char* const kTestVariable = "KORVO_GROUP_TEST";

std::map<std::string, KorvoTestRun>& registry()
{
    static std::map<std::string, KorvoTestRun> tests;
    return tests;
}

std::string baseName(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folder(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

bool korvoRegisterTest(const char* sourceFile, KorvoTestRun run)
{
    std::string name = baseName(sourceFile);
    const std::string::size_type dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    registry()[name] = run;
    return true;
}

int main(int argc, char** argv)
{
    const std::string self = argc > 0 ? argv[0] : "";
    auto test = registry().find(baseName(self));
    if (test == registry().end()) {
        const char* inherited = std::getenv(kTestVariable);
        if (inherited)
            test = registry().find(inherited);
        if (test != registry().end() && argc > 0) {
            // The name the test had as its own executable (QCoreApplication
            // takes the application's name from it).
            static std::string asItself;
            asItself = folder(self) + test->first;
            argv[0] = &asItself[0];
        }
    }
    if (test == registry().end()) {
        std::fprintf(stderr, "%s: no test of that name here; start it as one of:\n", self.c_str());
        for (const auto& entry : registry())
            std::fprintf(stderr, "  %s\n", entry.first.c_str());
        return 1;
    }
    setenv(kTestVariable, test->first.c_str(), 1);
    return test->second(argc, argv);
}
