#include "demo.h"

#include <stdexcept>

namespace devsite {

void make_demo(const DemoOptions&)
{
    throw std::runtime_error("make-demo is not built yet");
}

}  // namespace devsite
