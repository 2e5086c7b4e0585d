#include "TemporaryFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace
{
    juce::File getTemporaryDirectory()
    {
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
    restorePermissions();
    folder.deleteRecursively();
}

void TemporaryFolder::restorePermissions() const
{
    ::chmod (folder.getFullPathName().toRawUTF8(), 0700);

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findDirectories))
        if (! entry.getFile().isSymbolicLink())
            ::chmod (entry.getFile().getFullPathName().toRawUTF8(), 0700);
}

juce::StringArray TemporaryFolder::getFileNames() const
{
    juce::StringArray names;

    for (auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        names.add (f.getFileName());

    names.sort (false);
    return names;
}
