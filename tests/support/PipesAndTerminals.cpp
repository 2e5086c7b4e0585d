#include "PipesAndTerminals.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

NamedPipe::NamedPipe (const std::string& pathToCreate, int timeoutMs)
    : path (pathToCreate)
{
    valid = ::mkfifo (path.c_str(), 0666) == 0;

    if (! valid)
        return;

    watchdog = std::make_unique<Watchdog> (timeoutMs, [this] (const std::atomic<bool>& stopping)
    {
        // Opening the write end without waiting only works while a reader has the
        // pipe open; that reader then gets the end of the file.
        while (! stopping)
        {
            const auto writer = ::open (path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);

            if (writer >= 0)
                ::close (writer);

            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    });
}

NamedPipe::~NamedPipe()
{
    watchdog = nullptr;

    if (valid)
        ::unlink (path.c_str());
}

//==============================================================================
PseudoTerminal::PseudoTerminal (int timeoutMs)
{
    const auto descriptor = ::posix_openpt (O_RDWR | O_NOCTTY | O_CLOEXEC);

    if (descriptor < 0)
        return;

    char name[PATH_MAX] {};

    if (::grantpt (descriptor) != 0 || ::unlockpt (descriptor) != 0 || ::ptsname_r (descriptor, name, sizeof (name)) != 0)
    {
        ::close (descriptor);
        return;
    }

    controller = descriptor;
    path = name;

    watchdog = std::make_unique<Watchdog> (timeoutMs, [this] (const std::atomic<bool>&)
    {
        // Hanging up: a reader of the terminal end then gets an error or the end.
        const auto toClose = controller.exchange (-1);

        if (toClose >= 0)
            ::close (toClose);
    });
}

PseudoTerminal::~PseudoTerminal()
{
    watchdog = nullptr;

    const auto toClose = controller.exchange (-1);

    if (toClose >= 0)
        ::close (toClose);
}
