// Prints the retry policy a program starts with, for the test of its environment variables.
#include <iostream>

#include "network.h"

int main()
{
    const network::RetryPolicy p = network::retry_policy();
    std::cout << p.attempts << " " << p.pause.count() << " " << p.download_timeout.count() << " "
              << p.connect_timeout.count() << " " << p.stall_timeout.count() << "\n";
}
