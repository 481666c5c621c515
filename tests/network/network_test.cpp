#include <gtest/gtest.h>

#include "files.h"
#include "network.h"
#include "support/test_server.h"

using namespace test_support;

TEST(Network, SmokeDownload)
{
    TempWorkDir dir;
    FastRetries fast;
    TestServer server([](const Request&) { return Reply::text(200, "hello"); });
    network::download_file(server.origin() + "/a", "x/y.txt");
    EXPECT_EQ(files::read_file("x/y.txt"), "hello");
}
