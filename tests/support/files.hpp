// Whole-file reads and writes for tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tamsok::test_support {

// The file's bytes; empty when it cannot be read, so a file that is not there yet (a
// stand-in that has not run, a /proc entry of a process that is gone) reads as empty.
std::string readFile(const std::filesystem::path& path);

// Replaces the file's content. Throws when it cannot be written: the test's set-up failed.
void writeFile(const std::filesystem::path& path, std::string_view content);

#ifndef _WIN32
// Makes a named pipe with the permission bits `mode`. Throws when it cannot be made.
void makeNamedPipe(const std::filesystem::path& path, unsigned mode);
#endif

}  // namespace tamsok::test_support
