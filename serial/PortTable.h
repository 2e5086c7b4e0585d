#pragma once

#include <juce_core/juce_core.h>

#include <vector>

#if ! defined (_WIN32)

namespace SerialApi
{

//==============================================================================
/*
    The table of serial ports that the Linux serial layer presents as COM ports.

    Present devices are found through the tty class in sysfs, as common serial
    tools on Linux find them: every tty that has a parent device and a device
    node, except the placeholder UARTs that the 8250 platform driver always
    creates (their "type" attribute reads 0, i.e. no UART was found). That
    takes in USB adaptors (ttyUSB*, ttyACM*) and real hardware UARTs (ttyS* with
    a UART behind it, ttyAMA*, ...), and leaves out virtual terminals and
    pseudo-terminals.

    A USB device's description is its USB product string; other devices are
    described as "Serial Port". The friendly name is
        "<description> - <device node> (COMn)"
    so it ends in "(COMn)" as a Windows friendly name does. "COM" appears in it
    only there: a "COM" inside a description or a node is written "Com".

    COM numbers are fixed per device node:
        ttyS0 to ttyS8      COM1 to COM9
        ttyUSB0 to ttyUSB39 COM10 to COM49
        ttyACM0 to ttyACM39 COM50 to COM89
    Any other device (and one whose number is taken by the mapping directory)
    gets the highest free number counting down from COM99, in the order of the
    device names. Numbers never exceed 99; a device that finds no free number is
    not listed.

    The mapping directory adds and overrides ports: a symbolic link named COMn
    (n from 1 to 99, no leading zero) that points at a character device makes
    that device port COMn, whether or not it was found in sysfs. When two links
    point at the same device, the lower number wins. The directory is
    $PAVOLINE_COM_PORTS_DIR, or else pavoline/com-ports under $XDG_CONFIG_HOME,
    or else ~/.config/pavoline/com-ports.

    A port from the mapping directory is opened through its link there, not through
    the device it was listed with, so that the kernel follows the link by its own
    rules: where it refuses (fs.protected_symlinks, with another user's link in a
    shared, sticky directory), the port does not open, though it is still listed.
    Every port, mapped or not, opens only while what it opens is the character
    device that the listing found.

    For tests, $PAVOLINE_TTY_CLASS_DIR replaces /sys/class/tty and
    $PAVOLINE_DEV_DIR replaces /dev.

    The table is ordered by COM number.
*/
struct PortEntry
{
    int number = 0;                 // the n of COMn, 1 to 99
    juce::String devicePath;        // the device node
    juce::String description;
    juce::String openPath;          // what is opened: the COMn link of a mapped port, else the device node
    juce::uint64 deviceNumber = 0;  // the device (st_rdev) that the listing found

    juce::String getFriendlyName() const;
};

struct PortScanLocations
{
    juce::File ttyClassDir;         // normally /sys/class/tty
    juce::File deviceDir;           // normally /dev
    juce::File mappingDir;          // the COMn links
};

/** The locations the layer uses, taken from the environment as described above. */
PortScanLocations getDefaultScanLocations();

/** The default mapping directory, from the environment. */
juce::File getMappingDirectory();

/** Lists the ports found in the given places, ordered by COM number. */
std::vector<PortEntry> scanPorts (const PortScanLocations& locations);

/** Opens a listed port through its openPath, with the given access (O_RDONLY, O_WRONLY or
    O_RDWR), as a terminal that does not become the controlling one and does not block.
    Returns the descriptor, or -1 with errno set: as open() sets it, or ENXIO where what
    opened is not the device that the listing found (the link was changed meanwhile).
*/
int openListedPort (const PortEntry& entry, int access);

/** The fixed COM number of a device node name such as "ttyUSB2", or 0 when the scheme gives it none. */
int getFixedPortNumber (const juce::String& deviceName);

/** Parses a port name such as "\\.\COM7", "COM7" or "com7": the port number 1 to 99, or 0. */
int parsePortName (const juce::String& name);

} // namespace SerialApi

#endif
