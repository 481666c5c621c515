// The updater: brings the launcher's files up to date and starts the launcher.
#include "process.h"
#include "startup.h"

int main(int argc, char** argv)
{
    // Its lines reach a Windows console as UTF-8. It takes no options; on Windows Qt reads
    // the wide command line itself.
    process::prepare_console();
    updater::run(argc, argv);
}
