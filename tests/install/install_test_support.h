// Helpers for the tests of the installed tree and the package: a private temporary folder and
// programs run to their end with their output captured.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ombrix::install::test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

struct RunResult {
    int exitCode = -1;
    std::string output;  // standard output and standard error, interleaved
};

// Runs `arguments` (the program looked up on the PATH when it has no slash) with standard input
// empty, the process environment changed by `environment`, and waits for it to end.
RunResult run(const std::vector<std::string>& arguments,
              const std::map<std::string, std::string>& environment = {});

// The whole file, or an empty text when it cannot be read.
std::string readFile(const std::filesystem::path& path);

}  // namespace ombrix::install::test
