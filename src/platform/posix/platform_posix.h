// The POSIX platform with its cgroup memory limits read from under
// cgroup_root instead of "/": a tree of plain files that a test lays out.
#pragma once

#include <memory>
#include <string>

#include "platform.h"

namespace kobalux {

std::unique_ptr<Platform> posix_platform(const std::string& cgroup_root);

}  // namespace kobalux
