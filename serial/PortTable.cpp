#include "PortTable.h"

#if ! defined (_WIN32)

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <climits>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace SerialApi
{

namespace
{
    /** Reads a small text attribute file, such as a sysfs attribute; empty when it cannot be read. */
    std::string readAttribute (const juce::File& file)
    {
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);

        if (fd < 0)
            return {};

        std::string text;
        char buffer[512];

        for (;;)
        {
            const auto n = ::read (fd, buffer, sizeof (buffer));

            if (n <= 0 || text.size() > 4096)
                break;

            text.append (buffer, static_cast<size_t> (n));
        }

        ::close (fd);
        return text;
    }

    /** Turns raw attribute bytes into displayable text: control characters become blanks,
        invalid UTF-8 becomes question marks, and the ends are trimmed. */
    juce::String toDisplayText (const std::string& raw)
    {
        std::string cleaned;
        cleaned.reserve (raw.size());

        for (auto c : raw)
            cleaned.push_back (static_cast<unsigned char> (c) < 0x20 || c == 0x7f ? ' ' : c);

        if (! juce::CharPointer_UTF8::isValidString (cleaned.c_str(), static_cast<int> (cleaned.size())))
            for (auto& c : cleaned)
                if (static_cast<unsigned char> (c) >= 0x80)
                    c = '?';

        return juce::String::fromUTF8 (cleaned.c_str(), static_cast<int> (cleaned.size())).trim();
    }

    /** The canonical path of a file, following every link; empty when it does not exist. */
    juce::String canonicalPath (const juce::File& file)
    {
        char resolved[PATH_MAX];

        if (::realpath (file.getFullPathName().toRawUTF8(), resolved) == nullptr)
            return {};

        return juce::String::fromUTF8 (resolved);
    }

    /** True when the path names a character device; its device number goes to device. */
    bool isCharacterDevice (const juce::String& path, juce::uint64& device)
    {
        struct stat info {};

        if (::stat (path.toRawUTF8(), &info) != 0 || ! S_ISCHR (info.st_mode))
            return false;

        device = static_cast<juce::uint64> (info.st_rdev);
        return true;
    }

    /** The USB product string of the USB device above a tty's parent device, if there is one. */
    juce::String findUsbProduct (const juce::File& deviceLink, bool& isUsb)
    {
        auto dir = juce::File (canonicalPath (deviceLink));
        isUsb = false;

        for (int depth = 0; depth < 6 && dir.getFullPathName().isNotEmpty(); ++depth)
        {
            if (dir.getChildFile ("idVendor").existsAsFile() && dir.getChildFile ("idProduct").existsAsFile())
            {
                isUsb = true;
                return toDisplayText (readAttribute (dir.getChildFile ("product")));
            }

            const auto parent = dir.getParentDirectory();

            if (parent == dir)
                break;

            dir = parent;
        }

        return {};
    }

    /** Keeps "COM" out of everything but the friendly name's final "(COMn)". */
    juce::String withoutPortTag (const juce::String& text)
    {
        return text.replace ("COM", "Com");
    }

    bool parseNumber (const juce::String& digits, int& number)
    {
        if (digits.isEmpty() || digits.length() > 4 || ! digits.containsOnly ("0123456789"))
            return false;

        if (digits.length() > 1 && digits[0] == '0')
            return false;

        number = digits.getIntValue();
        return true;
    }

    /** n for a text "COMn" ("COM" in any case, n from 1 to 99 without leading zeros), else 0. */
    int parseComNumber (const juce::String& text)
    {
        int number = 0;

        if (! text.startsWithIgnoreCase ("COM") || ! parseNumber (text.substring (3), number) || number < 1 || number > 99)
            return 0;

        return number;
    }

    struct FoundDevice
    {
        juce::String name;          // the sysfs name, such as ttyUSB0
        juce::String node;          // its device node, such as /dev/ttyUSB0
        juce::String canonicalNode; // the node with every link followed
        juce::String description;
        juce::uint64 deviceNumber;
    };

    std::vector<FoundDevice> findPresentDevices (const PortScanLocations& locations)
    {
        std::vector<FoundDevice> found;

        if (! locations.ttyClassDir.isDirectory())
            return found;

        for (const auto& entry : locations.ttyClassDir.findChildFiles (juce::File::findDirectories | juce::File::findFiles, false))
        {
            const auto deviceLink = entry.getChildFile ("device");

            if (! deviceLink.exists())
                continue;   // virtual terminals, pseudo-terminals, the console

            const auto type = entry.getChildFile ("type");

            if (type.exists() && toDisplayText (readAttribute (type)) == "0")
                continue;   // a placeholder UART with no hardware behind it

            const auto name = entry.getFileName();
            const auto node = locations.deviceDir.getChildFile (name.replaceCharacter ('!', '/'));
            const auto canonical = canonicalPath (node);
            juce::uint64 deviceNumber = 0;

            if (canonical.isEmpty() || ! isCharacterDevice (canonical, deviceNumber))
                continue;

            bool isUsb = false;
            auto description = findUsbProduct (deviceLink, isUsb);

            if (description.isEmpty())
                description = isUsb ? "USB Serial Device" : "Serial Port";

            found.push_back ({ name, node.getFullPathName(), canonical, description, deviceNumber });
        }

        std::sort (found.begin(), found.end(),
                   [] (const FoundDevice& a, const FoundDevice& b) { return a.name.compareNatural (b.name) < 0; });
        return found;
    }

    juce::String getEnvironment (const char* name)
    {
        if (const auto* value = std::getenv (name))
            return juce::String::fromUTF8 (value);

        return {};
    }
}

//==============================================================================
juce::String PortEntry::getFriendlyName() const
{
    return withoutPortTag (description) + " - " + withoutPortTag (devicePath) + " (COM" + juce::String (number) + ")";
}

int openListedPort (const PortEntry& entry, int access)
{
    const int fd = ::open (entry.openPath.toRawUTF8(), access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return -1;

    // The link may have been pointed elsewhere since the listing: open only what was listed.
    struct stat info {};

    if (::fstat (fd, &info) != 0 || ! S_ISCHR (info.st_mode)
         || static_cast<juce::uint64> (info.st_rdev) != entry.deviceNumber)
    {
        ::close (fd);
        errno = ENXIO;
        return -1;
    }

    return fd;
}

int getFixedPortNumber (const juce::String& deviceName)
{
    struct Range { const char* prefix; int count; int first; };

    static const Range ranges[] = { { "ttyUSB", 40, 10 },
                                    { "ttyACM", 40, 50 },
                                    { "ttyS",    9,  1 } };

    for (const auto& range : ranges)
    {
        int index = 0;

        if (deviceName.startsWith (range.prefix)
             && parseNumber (deviceName.substring (static_cast<int> (std::strlen (range.prefix))), index)
             && index < range.count)
            return range.first + index;
    }

    return 0;
}

int parsePortName (const juce::String& name)
{
    return parseComNumber (name.startsWith ("\\\\.\\") ? name.substring (4) : name);
}

juce::File getMappingDirectory()
{
    const auto configured = getEnvironment ("PAVOLINE_COM_PORTS_DIR");

    if (configured.isNotEmpty())
        return juce::File (configured);

    auto configHome = getEnvironment ("XDG_CONFIG_HOME");

    if (configHome.isEmpty() || ! juce::File::isAbsolutePath (configHome))
    {
        auto home = getEnvironment ("HOME");

        if (home.isEmpty())
            home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();

        configHome = juce::File (home).getChildFile (".config").getFullPathName();
    }

    return juce::File (configHome).getChildFile ("pavoline").getChildFile ("com-ports");
}

PortScanLocations getDefaultScanLocations()
{
    const auto ttyClass = getEnvironment ("PAVOLINE_TTY_CLASS_DIR");
    const auto devices  = getEnvironment ("PAVOLINE_DEV_DIR");

    return { juce::File (ttyClass.isNotEmpty() ? ttyClass : juce::String ("/sys/class/tty")),
             juce::File (devices.isNotEmpty() ? devices : juce::String ("/dev")),
             getMappingDirectory() };
}

std::vector<PortEntry> scanPorts (const PortScanLocations& locations)
{
    struct Slot
    {
        PortEntry entry;
        juce::String canonicalNode;
        bool fromMapping;
    };

    std::map<int, Slot> ports;

    auto findMapped = [&ports] (const juce::String& canonicalNode) -> Slot*
    {
        for (auto& p : ports)
            if (p.second.fromMapping && p.second.canonicalNode == canonicalNode)
                return &p.second;

        return nullptr;
    };

    // The mapping directory first: its numbers are fixed by name. Such a port is opened
    // through its link, which the kernel then follows (or refuses to) by its own rules.
    if (locations.mappingDir.isDirectory())
    {
        struct MappedLink
        {
            juce::String path, node;
            juce::uint64 deviceNumber;
        };

        std::map<int, MappedLink> links;

        for (const auto& link : locations.mappingDir.findChildFiles (juce::File::findFiles | juce::File::findDirectories, false))
        {
            const int number = parseComNumber (link.getFileName());

            if (number == 0)
                continue;

            const auto node = canonicalPath (link);
            juce::uint64 deviceNumber = 0;

            if (node.isNotEmpty() && isCharacterDevice (node, deviceNumber))
                links[number] = { link.getFullPathName(), node, deviceNumber };
        }

        for (const auto& [number, link] : links)
            if (findMapped (link.node) == nullptr)
                ports[number] = { { number, link.node, "Serial Port", link.path, link.deviceNumber }, link.node, true };
    }

    // Then the devices found in sysfs, at their fixed numbers where those are free.
    std::vector<FoundDevice> unplaced;

    for (const auto& device : findPresentDevices (locations))
    {
        if (auto* mapped = findMapped (device.canonicalNode))
        {
            // Shown under its sysfs node, but still opened through the link.
            mapped->entry.devicePath = device.node;
            mapped->entry.description = device.description;
            continue;
        }

        const auto number = getFixedPortNumber (device.name);

        if (number > 0 && ports.count (number) == 0)
            ports[number] = { { number, device.node, device.description, device.node, device.deviceNumber },
                              device.canonicalNode, false };
        else
            unplaced.push_back (device);
    }

    // The rest take the highest free numbers.
    int next = 99;

    for (const auto& device : unplaced)
    {
        while (next > 0 && ports.count (next) != 0)
            --next;

        if (next == 0)
            break;

        ports[next] = { { next, device.node, device.description, device.node, device.deviceNumber },
                        device.canonicalNode, false };
    }

    std::vector<PortEntry> table;

    for (const auto& p : ports)
        table.push_back (p.second.entry);

    return table;
}

} // namespace SerialApi

#endif
