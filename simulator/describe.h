// `loggersim show`: an image told for people, from the logger's side of its memory.
#pragma once

#include <string>

#include "simulator/image.h"

namespace sim {

std::string DescribeImage(const Image& image);

}  // namespace sim
