// Whether a directory is a genuine installed copy of this application, and its version.
#pragma once

#include <string>

namespace tamsok::update {

// The version that the bundle's property list gives, exactly as written, when the bundle
// is a genuine copy: a directory (not a link) holding the regular file
// Contents/MacOS/Tamso-K (not a link) and a readable Contents/Info.plist whose
// CFBundleIdentifier is the build's bundle identifier and whose CFBundleExecutable is
// "Tamso-K". The empty text in every other case; nothing is reported.
// On Windows (installed_windows.cpp) the bundle is an install folder (not a reparse point)
// holding the regular file Tamso-K.exe (not a reparse point either), and the version is its
// version resource's ProductVersion, when that parses and the resource's BundleIdentifier
// and OriginalFilename are the build's (installed_resource.hpp).
std::string installedVersion(const std::string& bundlePath);

// Where an install folder holds its copy, and where that copy's executable is: the bundle
// Tamso-K.app in the folder and its Contents/MacOS/Tamso-K; on Windows the folder itself is
// the copy, and its executable Tamso-K.exe.
std::string installedCopyIn(const std::string& installFolder);
std::string installedExecutable(const std::string& bundlePath);

}  // namespace tamsok::update
