// The image builder: copies a set of installation disks into one directory.
#pragma once
#include <string>

#include "install/codes.h"

namespace inst {

[[noreturn]] void ImageMain(int argc, char** argv);
Irc ValidateImageOptions(char** argv);
// The XCOPY command that copies disk contents from `source` into `target`.
std::string BuildCopyCommand(const std::string& source, const std::string& target);
Irc CopyDiskToImage(const std::string& source, const std::string& target, unsigned n);
Irc ImageEndOfRun(Irc code);

}  // namespace inst
