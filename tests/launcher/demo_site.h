// The demo site of `devsite make-demo`, served on loopback, for the launcher's tests.
#pragma once

#include <memory>
#include <string>

#include "program.h"
#include "support/devsite_fixture.h"

namespace launcher_test {

// Writes the demo (its launcher post carries the launcher binary) and starts serving it.
std::unique_ptr<test_support::DevSite> start_demo_site();
// The client's settings for that site, as environment entries.
Env client_env(const test_support::DevSite& site);

}  // namespace launcher_test
