// The demo site of `devsite make-demo`, served on loopback, for the launcher's tests.
#pragma once

#include <memory>
#include <string>

#include "program.h"
#include "support/devsite_fixture.h"

namespace launcher_test {

// A copy of the demo (its launcher post carries the launcher binary), served; the demo itself
// is written once per test program. With public_key, the demo is signed and public_key
// receives the site's key.
std::unique_ptr<test_support::DevSite> start_demo_site(std::string* public_key = nullptr);
// The client's settings for that site, as environment entries; with a key, trusting it.
Env client_env(const test_support::DevSite& site, const std::string& signing_key = {});

}  // namespace launcher_test
