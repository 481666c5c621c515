// The updater: brings the launcher's files up to date and starts the launcher.
#include "startup.h"

int main(int argc, char** argv)
{
    updater::run(argc, argv);
}
