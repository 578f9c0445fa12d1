// Where the app's files are: beside the running binary when installed (any prefix, also a
// scratch root unpacked with dpkg -x), else in the build tree.
#pragma once
#include <string>

namespace corva {

// The packaged resources (Info.plist, images, layout files).
std::string resourceDir();
// The folder with the web-process extension.
std::string webExtensionsDir();

}  // namespace corva
