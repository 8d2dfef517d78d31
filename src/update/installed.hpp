// Whether a directory is a genuine installed copy of this application, and its version.
#pragma once

#include <string>

namespace tamsok::update {

// The version that the bundle's property list gives, exactly as written, when the bundle
// is a genuine copy: a directory (not a link) holding the regular file
// Contents/MacOS/Tamso-K (not a link) and a readable Contents/Info.plist whose
// CFBundleIdentifier is the build's bundle identifier and whose CFBundleExecutable is
// "Tamso-K". The empty text in every other case; nothing is reported.
std::string installedVersion(const std::string& bundlePath);

}  // namespace tamsok::update
