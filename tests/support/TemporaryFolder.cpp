/*
 * Makes a folder with a unique name under TMPDIR, or under /tmp, using mkdtemp, and on destruction
 * removes it with all it holds. Removal clears the append-only and immutable flags, which
 * changeInodeFlags reads and rewrites through the FS_IOC ioctls, and gives folders their rights
 * back first.
 */
#include "TemporaryFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
    /** Deletes a folder and all it holds, also where a test took rights away. */
    void removeRecursively (const std::string& path)
    {
        struct stat info {};

        // lstat makes a symbolic link count as a link, so it is unlinked and never followed.
        if (::lstat (path.c_str(), &info) != 0)
            return;

        // The append-only and immutable flags keep even root from removing a name.
        if (S_ISDIR (info.st_mode) || S_ISREG (info.st_mode))
            changeInodeFlags (path, 0, FS_APPEND_FL | FS_IMMUTABLE_FL);

        if (! S_ISDIR (info.st_mode))
        {
            ::unlink (path.c_str());
            return;
        }

        ::chmod (path.c_str(), 0700);

        if (auto* folder = ::opendir (path.c_str()))
        {
            // Names are gathered first and removed only after closedir, so the folder is not
            // changed while it is being read.
            std::vector<std::string> names;

            while (auto* entry = ::readdir (folder))
                if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                    names.push_back (entry->d_name);

            ::closedir (folder);

            for (auto& name : names)
                removeRecursively (path + "/" + name);
        }

        ::rmdir (path.c_str());
    }

    juce::File getTemporaryDirectory()
    {
        // TMPDIR counts only where it is an absolute path to an existing folder.
        const juce::File fromEnvironment (juce::SystemStats::getEnvironmentVariable ("TMPDIR", {}));

        if (juce::File::isAbsolutePath (fromEnvironment.getFullPathName()) && fromEnvironment.isDirectory())
            return fromEnvironment;

        return juce::File ("/tmp");
    }
}

//==============================================================================
TemporaryFolder::TemporaryFolder (const juce::String& prefix)
{
    auto pattern = getTemporaryDirectory().getChildFile (prefix + "-XXXXXX").getFullPathName().toStdString();

    // mkdtemp replaces the XXXXXX in place, so pattern then holds the folder's real name.
    if (::mkdtemp (pattern.data()) == nullptr)
    {
        // Nothing a test does can be trusted without its folder.
        std::fprintf (stderr, "cannot create a temporary folder %s: %s\n", pattern.c_str(), std::strerror (errno));
        std::abort();
    }

    folder = juce::File (juce::String::fromUTF8 (pattern.c_str()));
}

TemporaryFolder::~TemporaryFolder()
{
    removeRecursively (getPath());
}

void TemporaryFolder::openToEveryone() const
{
    ::chmod (getPath().c_str(), 0755);
}

juce::StringArray TemporaryFolder::getFileNames() const
{
    juce::StringArray names;

    for (auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        names.add (f.getFileName());

    // A case-sensitive sort gives the same order whatever order the file system lists names in.
    names.sort (false);
    return names;
}

//==============================================================================
int changeInodeFlags (const std::string& path, int flagsToSet, int flagsToClear)
{
    // O_NOFOLLOW keeps a link from being followed, and O_NONBLOCK keeps the open of a FIFO from
    // waiting. Returns 0 or the errno.
    const auto descriptor = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);

    if (descriptor < 0)
        return errno;

    int flags = 0;
    int error = ::ioctl (descriptor, FS_IOC_GETFLAGS, &flags) == 0 ? 0 : errno;
    // For example, with FS_APPEND_FL set and both flags to clear, only the append bit goes. A file
    // whose flags would not change gets no SETFLAGS call at all.
    const auto changed = (flags | flagsToSet) & ~flagsToClear;

    if (error == 0 && changed != flags && ::ioctl (descriptor, FS_IOC_SETFLAGS, &changed) != 0)
        error = errno;

    ::close (descriptor);
    return error;
}
