// Writes the retry policy a program starts with to the file it is given, for the test of
// its environment variables.
#include <string>

#include "files.h"
#include "network.h"

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const network::RetryPolicy p = network::retry_policy();
    files::write_file_atomic(argv[1], std::to_string(p.attempts) + " " + std::to_string(p.pause.count()) + " " +
                                          std::to_string(p.download_timeout.count()) + " " +
                                          std::to_string(p.connect_timeout.count()) + " " +
                                          std::to_string(p.stall_timeout.count()) + "\n");
}
