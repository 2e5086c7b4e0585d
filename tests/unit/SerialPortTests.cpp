/*
 * Tests the serial layer from the outside: building the Windows-style device control block from a
 * port config, reading COM names and fixed port numbers, scanning a tty class tree with COM
 * mapping links, finding the mapping folder from the environment, listing and opening ports of
 * fake boards, and putting a terminal into raw mode. ScopedVariable changes the environment for
 * one scope, so the scanner can be pointed at a FakeSysfs tree built in a temporary folder.
 * describe and strings turn results into StringArrays, so each listing is compared in full, in
 * order. The tests share no state; each builds its own boards and trees.
 */
#include <gtest/gtest.h>

#include "serial/Communicator.h"
#include "serial/PortTable.h"
#include "serial/SerialPort.h"
#include "support/ChildProcesses.h"
#include "support/FakeBoard.h"
#include "support/SharedFolderProtection.h"
#include "support/TemporaryFolder.h"

#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace SerialApi;

namespace
{
    //==============================================================================
    /** Sets an environment variable for the length of a scope. */
    struct ScopedVariable
    {
        ScopedVariable (const char* variableName, const juce::String& value)
            : name (variableName)
        {
            // The old value is copied into a String because the pointer getenv returns may not
            // survive the setenv below.
            if (const auto* old = std::getenv (name))
            {
                // hadValue tells an unset variable from one set to an empty string, so the
                // destructor can restore either case exactly.
                hadValue = true;
                previous = old;
            }

            ::setenv (name, value.toRawUTF8(), 1);
        }

        // Nested ScopedVariables on the same name must be destroyed in reverse order, which locals
        // are, or an outer value would be lost.
        ~ScopedVariable()
        {
            if (hadValue)
                ::setenv (name, previous.toRawUTF8(), 1);
            else
                ::unsetenv (name);
        }

        // Only the pointer is kept: the caller's name string must outlive this object; the tests
        // pass literals.
        const char* name;
        bool hadValue = false;
        juce::String previous;
    };

    //==============================================================================
    /** A stand-in for /sys/class/tty, the devices behind it and /dev. Fake device nodes are
        links to distinct real character devices, since the listing wants character devices. */
    struct FakeSysfs
    {
        // The four folders are siblings under the temporary root; the devices folder is reached by
        // the scanner only through each tty's device link.
        FakeSysfs()
        {
            classDir = root.getChildFile ("class/tty");
            devicesDir = root.getChildFile ("devices");
            devDir = root.getChildFile ("dev");
            mappingDir = root.getChildFile ("com-ports");

            for (auto& dir : { classDir, devicesDir, devDir, mappingDir })
                dir.createDirectory();
        }

        /** A tty whose parent device lives at devices/<parent>; an empty node leaves /dev without it. */
        void addTty (const juce::String& name, const juce::String& parent, const char* node, const char* type = nullptr)
        {
            // Each tty is a folder named after it, as in the class tree.
            const auto entry = classDir.getChildFile (name);
            entry.createDirectory();

            // An empty parent gives the tty no device link, as for tty0 below; such an entry is
            // not listed.
            if (parent.isNotEmpty())
            {
                const auto parentDir = devicesDir.getChildFile (parent);
                parentDir.createDirectory();
                // The link target is an absolute path, so it resolves wherever the class folder
                // sits.
                link (parentDir.getFullPathName(), entry.getChildFile ("device"));
            }

            // The type file is written only when asked for; ttyS0 gets "4" and is listed, ttyS1
            // gets "0" and is left out as a placeholder.
            if (type != nullptr)
                entry.getChildFile ("type").replaceWithText (type);

            // The code checks for a null node, not an empty one: ttyS2 passes nullptr and so has
            // no entry in the dev folder.
            if (node != nullptr)
                link (node, devDir.getChildFile (name));
        }

        // The id files hold fixed values; the product file is optional and ends in a newline,
        // which the listing does not show in the name.
        void addUsbDevice (const juce::String& path, const char* product)
        {
            const auto dir = devicesDir.getChildFile (path);
            dir.createDirectory();
            dir.getChildFile ("idVendor").replaceWithText ("0403");
            dir.getChildFile ("idProduct").replaceWithText ("6015");

            if (product != nullptr)
                dir.getChildFile ("product").replaceWithText (juce::String (product) + "\n");
        }

        // A failed ASSERT here returns only from this helper, not from the calling test, so the
        // test goes on and fails later on its expectations.
        static void link (const juce::String& target, const juce::File& linkFile)
        {
            ASSERT_EQ (::symlink (target.toRawUTF8(), linkFile.getFullPathName().toRawUTF8()), 0);
        }

        // The devices folder is not passed: the scanner finds parents by following each tty's
        // device link.
        PortScanLocations getLocations() const      { return { classDir, devDir, mappingDir }; }

        // temporary is declared before root, so it exists when root is initialised from its
        // folder.
        TemporaryFolder temporary { "pavoline-sysfs" };
        const juce::File root { temporary.getFolder() };
        juce::File classDir, devicesDir, devDir, mappingDir;
    };

    // Names are kept in table order, so a comparison checks the numbering order as well as the
    // contents.
    juce::StringArray describe (const std::vector<PortEntry>& table)
    {
        juce::StringArray lines;

        for (const auto& entry : table)
            lines.add (entry.getFriendlyName());

        return lines;
    }

    juce::StringArray strings (std::initializer_list<juce::String> items)
    {
        juce::StringArray array;

        for (const auto& item : items)
            array.add (item);

        return array;
    }

    // Fields run baud rate, data bits, parity, stop bits, flow control: 57600 baud, 8 bits, no
    // parity, one stop bit, no flow control.
    SerialPortConfig linkConfig()   { return { 57600, 8, 0, 0, 0 }; }
}

//==============================================================================
TEST (SerialPortConfigTest, DeviceControlBlockFollowsTheTables)
{
    // Parity counts 0 none, 1 odd, 2 even, 3 space, 4 mark; stop bits 0 one, 1 one and a half, 2
    // two; flow 0 none, 1 hardware, 2 XON/XOFF.
    struct Case
    {
        SerialPortConfig config;
        BYTE parity, fParity, stopBits;
        DWORD ctsFlow, dsrFlow, dtrControl, rtsControl, outX, inX;
    };

    const Case cases[] = {
        { { 57600, 8, 0, 0, 0 }, NOPARITY,    0, ONESTOPBIT,   0, 0, DTR_CONTROL_ENABLE,    RTS_CONTROL_ENABLE,    0, 0 },
        { { 9600,  7, 1, 2, 0 }, ODDPARITY,   1, TWOSTOPBITS,  0, 0, DTR_CONTROL_ENABLE,    RTS_CONTROL_ENABLE,    0, 0 },
        { { 9600,  8, 2, 1, 1 }, EVENPARITY,  1, ONE5STOPBITS, 1, 1, DTR_CONTROL_HANDSHAKE, RTS_CONTROL_HANDSHAKE, 0, 0 },
        { { 9600,  8, 3, 0, 2 }, SPACEPARITY, 1, ONESTOPBIT,   0, 0, DTR_CONTROL_ENABLE,    RTS_CONTROL_ENABLE,    1, 1 },
        { { 9600,  8, 4, 0, 0 }, MARKPARITY,  1, ONESTOPBIT,   0, 0, DTR_CONTROL_ENABLE,    RTS_CONTROL_ENABLE,    0, 0 },
        // values outside the tables fall back to the first row
        { { 9600,  8, 7, 5, 9 }, NOPARITY,    0, ONESTOPBIT,   0, 0, DTR_CONTROL_ENABLE,    RTS_CONTROL_ENABLE,    0, 0 },
        { { 9600,  8, -1, -1, -1 }, NOPARITY, 0, ONESTOPBIT,   0, 0, DTR_CONTROL_ENABLE,    RTS_CONTROL_ENABLE,    0, 0 },
    };

    // Each row checks every field of the block, so a wrong default in any of them shows.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "parity " << c.config.parity << ", stop bits " << c.config.stopBits
                                         << ", flow " << c.config.flowControl);
        const auto dcb = makeDeviceControlBlock (c.config);

        EXPECT_EQ (dcb.DCBlength, 28u);
        EXPECT_EQ (dcb.BaudRate, static_cast<DWORD> (c.config.baudRate));
        EXPECT_EQ (dcb.fBinary, 1u);
        EXPECT_EQ (dcb.ByteSize, c.config.dataBits);
        EXPECT_EQ (dcb.Parity, c.parity);
        EXPECT_EQ (dcb.fParity, c.fParity);
        EXPECT_EQ (dcb.StopBits, c.stopBits);
        EXPECT_EQ (dcb.fOutxCtsFlow, c.ctsFlow);
        EXPECT_EQ (dcb.fOutxDsrFlow, c.dsrFlow);
        EXPECT_EQ (dcb.fDtrControl, c.dtrControl);
        EXPECT_EQ (dcb.fRtsControl, c.rtsControl);
        EXPECT_EQ (dcb.fOutX, c.outX);
        EXPECT_EQ (dcb.fInX, c.inX);
        // The XON and XOFF limits are the same for every row, whatever the flow control.
        EXPECT_EQ (dcb.XonLim, 2048);
        EXPECT_EQ (dcb.XoffLim, 512);

        // everything else stays zero
        EXPECT_EQ (dcb.fDsrSensitivity + dcb.fTXContinueOnXoff + dcb.fErrorChar + dcb.fNull + dcb.fAbortOnError, 0);
        // The fields are non-negative, so a zero sum means each one is zero.
        EXPECT_EQ (dcb.ErrorChar + dcb.EofChar + dcb.EvtChar, 0);
        // XonChar is set exactly when software flow control is on, as in the row with flow 2.
        EXPECT_EQ (dcb.XonChar != 0, c.outX != 0);
    }

    // only the low byte of the data bits is used
    EXPECT_EQ (makeDeviceControlBlock ({ 9600, 0x107, 0, 0, 0 }).ByteSize, 7);
}

//==============================================================================
TEST (PortTableTest, NamesAndNumbers)
{
    struct Case { const char* text; int number; };

    // A COM name is read with or without the "\\.\" prefix, in any case, as 1 to 99 with no
    // leading zero; "COM100", "COM07", a trailing ")" and a Linux path all give 0.
    for (const auto& c : { Case { "\\\\.\\COM7", 7 }, Case { "COM12", 12 }, Case { "com99", 99 },
                           Case { "\\\\.\\COM", 0 }, Case { "COM0", 0 }, Case { "COM100", 0 }, Case { "COM07", 0 },
                           Case { "COM3)", 0 }, Case { "\\\\.\\", 0 }, Case { "/dev/ttyUSB0", 0 } })
        EXPECT_EQ (parsePortName (c.text), c.number) << c.text;

    // Fixed numbers come in blocks: ttyS0 to ttyS8 become 1 to 9, ttyUSB0 to ttyUSB39 become 10 to
    // 49, ttyACM0 to ttyACM39 become 50 to 89; ttyUSB39 is 10 + 39 = 49. Other names and leading
    // zeros give 0.
    for (const auto& c : { Case { "ttyS0", 1 }, Case { "ttyS8", 9 }, Case { "ttyS9", 0 }, Case { "ttyUSB0", 10 },
                           Case { "ttyUSB39", 49 }, Case { "ttyUSB40", 0 }, Case { "ttyACM0", 50 }, Case { "ttyACM39", 89 },
                           Case { "ttyAMA0", 0 }, Case { "ttyUSB", 0 }, Case { "ttyUSB01", 0 } })
        EXPECT_EQ (getFixedPortNumber (c.text), c.number) << c.text;
}

TEST (PortTableTest, ListsPresentDevicesWithMappingOverrides)
{
    // Each device node is a link to a different real character device, since two entries sharing
    // one device could be taken for the same port.
    FakeSysfs fs;
    fs.addTty ("ttyS0", "pnp0/00:01", "/dev/null", "4");                          // a real UART
    fs.addTty ("ttyS1", "platform/serial8250", "/dev/zero", "0");                  // placeholder
    fs.addTty ("ttyS2", "pnp0/00:02", nullptr, "4");                               // no device node
    fs.addTty ("tty0", {}, "/dev/zero");                                           // virtual terminal
    fs.addUsbDevice ("usb1/1-1", "FT231X USB UART");
    fs.addTty ("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0", "/dev/zero");
    fs.addUsbDevice ("usb1/1-2", nullptr);
    fs.addTty ("ttyACM1", "usb1/1-2/1-2:1.0", "/dev/full");
    // ttyAMA0 has no fixed number; the first listing shows it at COM99.
    fs.addTty ("ttyAMA0", "platform/uart0", "/dev/random");                        // outside the scheme
    // The tab in this product name is shown as a space, and the "COM" inside it is written "Com"
    // in the listing.
    fs.addUsbDevice ("usb1/1-3", "USB COMBO\tadaptor");
    fs.addTty ("ttyUSB7", "usb1/1-3/1-3:1.0/ttyUSB7", "/dev/urandom");

    // The listing shows each node by its path under the fake dev folder.
    const auto dev = fs.devDir.getFullPathName();

    // Without mapping links, every device sits at its fixed number.
    EXPECT_EQ (describe (scanPorts (fs.getLocations())),
               strings ({ "Serial Port - " + dev + "/ttyS0 (COM1)",
                                    "FT231X USB UART - " + dev + "/ttyUSB0 (COM10)",
                                    "USB ComBO adaptor - " + dev + "/ttyUSB7 (COM17)",
                                    "USB Serial Device - " + dev + "/ttyACM1 (COM51)",
                                    "Serial Port - " + dev + "/ttyAMA0 (COM99)" }));

    // COM3 moves ttyS0; COM10 adds a device that takes ttyUSB0's number, which then takes the
    // highest free one after ttyAMA0; the others are not valid links and change nothing.
    FakeSysfs::link (dev + "/ttyS0", fs.mappingDir.getChildFile ("COM3"));
    // /dev/tty is not in the class tree, so this link adds a port of its own at COM10.
    FakeSysfs::link ("/dev/tty", fs.mappingDir.getChildFile ("COM10"));
    // The same device under a higher number is not listed again; the expected table shows /dev/tty
    // only at COM10.
    FakeSysfs::link ("/dev/tty", fs.mappingDir.getChildFile ("COM20"));            // same device, higher number
    // Leading zero, out of range and non-numeric link names are ignored, as parsePortName rejects
    // them.
    FakeSysfs::link ("/dev/tty", fs.mappingDir.getChildFile ("COM05"));
    FakeSysfs::link ("/dev/tty", fs.mappingDir.getChildFile ("COM100"));
    FakeSysfs::link ("/dev/tty", fs.mappingDir.getChildFile ("COMX"));
    FakeSysfs::link ("/nowhere/ttyQ9", fs.mappingDir.getChildFile ("COM4"));       // dangling
    fs.mappingDir.getChildFile ("COM5").replaceWithText ("not a device");

    // ttyS1, ttyS2 and tty0 stay out of the mapped listing just as before.
    const auto mapped = scanPorts (fs.getLocations());

    // The rows stay sorted by number; ttyUSB0 loses 10 to the mapped device and moves to 98, one
    // below ttyAMA0's 99.
    EXPECT_EQ (describe (mapped),
               strings ({ "Serial Port - " + dev + "/ttyS0 (COM3)",
                                    "Serial Port - /dev/tty (COM10)",
                                    "USB ComBO adaptor - " + dev + "/ttyUSB7 (COM17)",
                                    "USB Serial Device - " + dev + "/ttyACM1 (COM51)",
                                    "FT231X USB UART - " + dev + "/ttyUSB0 (COM98)",
                                    "Serial Port - " + dev + "/ttyAMA0 (COM99)" }));

    // A mapped port is opened through its link, also where it is shown under its sysfs node.
    juce::StringArray openPaths;

    for (const auto& entry : mapped)
        openPaths.add (entry.openPath);

    const auto links = fs.mappingDir.getFullPathName();
    // /dev/tty is opened through COM10, and ttyS0 through COM3 although its shown path is the dev
    // node; unmapped ports open at their node.
    EXPECT_EQ (openPaths, strings ({ links + "/COM3", links + "/COM10", dev + "/ttyUSB7", dev + "/ttyACM1",
                                     dev + "/ttyUSB0", dev + "/ttyAMA0" }));

    // Missing places list nothing.
    EXPECT_TRUE (scanPorts ({ fs.root.getChildFile ("none"), fs.devDir, fs.root.getChildFile ("none") }).empty());
}

TEST (PortTableTest, MappingDirectoryComesFromTheEnvironment)
{
    // XDG_CONFIG_HOME is set first so that the fallback below gives a known path.
    ScopedVariable config ("XDG_CONFIG_HOME", "/tmp/config-home");

    {
        // The dedicated variable wins over any config folder.
        ScopedVariable mapping ("PAVOLINE_COM_PORTS_DIR", "/tmp/my-ports");
        EXPECT_EQ (getMappingDirectory().getFullPathName(), "/tmp/my-ports");
    }

    // The value is saved before being removed, so the test can put it back at the end.
    const auto saved = juce::String (std::getenv ("PAVOLINE_COM_PORTS_DIR"));
    ::unsetenv ("PAVOLINE_COM_PORTS_DIR");
    // With no override, the folder is pavoline/com-ports under XDG_CONFIG_HOME.
    EXPECT_EQ (getMappingDirectory().getFullPathName(), "/tmp/config-home/pavoline/com-ports");

    {
        ScopedVariable home ("HOME", "/tmp/someone");
        // An empty XDG_CONFIG_HOME counts as unset, so the folder falls back to .config under
        // HOME.
        ScopedVariable noConfig ("XDG_CONFIG_HOME", "");
        EXPECT_EQ (getMappingDirectory().getFullPathName(), "/tmp/someone/.config/pavoline/com-ports");
    }

    // Only a non-empty saved value is put back.
    if (saved.isNotEmpty())
        ::setenv ("PAVOLINE_COM_PORTS_DIR", saved.toRawUTF8(), 1);
}

//==============================================================================
TEST (SerialPortTest, AvailablePortsAreTheFakeBoards)
{
    {
        // With the fake port environment in place but no board made, nothing is listed.
        auto environment = FakePortEnvironment::getOrCreate();
        EXPECT_EQ (SerialPort::getAvailablePorts().size(), 0);
    }

    // The boards are made in reverse order of their numbers, so the listing shows it sorts by COM
    // number, not by creation.
    FakeBoard second (12), first (7);
    const auto ports = SerialPort::getAvailablePorts();

    ASSERT_EQ (ports.getAllKeys(), strings ({ first.getFriendlyName(), second.getFriendlyName() }));
    EXPECT_EQ (ports.getAllValues(), strings ({ first.getDevicePath(), second.getDevicePath() }));
    // Lookup ignores case: a lowercased friendly name still finds the device path.
    EXPECT_TRUE (ports.getIgnoresCase());
    EXPECT_EQ (ports[first.getFriendlyName().toLowerCase()], first.getDevicePath());
}

TEST (SerialPortTest, DeviceWhoseNameOrPathDoesNotFitIsLeftOut)
{
    FakeSysfs fs;
    // A product name of 1100 bytes makes the listed name too long, so ttyUSB0 is left out while
    // ttyUSB1 beside it stays.
    fs.addUsbDevice ("usb1/1-1", juce::String::repeatedString ("x", 1100).toRawUTF8());
    fs.addTty ("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0", "/dev/zero");
    fs.addUsbDevice ("usb1/1-2", "Short");
    fs.addTty ("ttyUSB1", "usb1/1-2/1-2:1.0/ttyUSB1", "/dev/full");

    ScopedVariable ttyClass ("PAVOLINE_TTY_CLASS_DIR", fs.classDir.getFullPathName());
    ScopedVariable mapping ("PAVOLINE_COM_PORTS_DIR", fs.mappingDir.getFullPathName());

    {
        // ttyUSB1 gets its fixed number, 10 + 1 = 11.
        ScopedVariable devices ("PAVOLINE_DEV_DIR", fs.devDir.getFullPathName());
        EXPECT_EQ (SerialPort::getAvailablePorts().getAllKeys(),
                   strings ({ "Short - " + fs.devDir.getFullPathName() + "/ttyUSB1 (COM11)" }));
    }

    // A device directory so deep that no node's path fits the 264-byte detail buffer.
    auto deepDir = fs.root.getChildFile (juce::String::repeatedString ("d", 200)).getChildFile (juce::String::repeatedString ("e", 60));
    deepDir.createDirectory();
    // The one node in the deep folder has a path of over 260 bytes, with a 200-byte and a 60-byte
    // folder name in it.
    FakeSysfs::link ("/dev/full", deepDir.getChildFile ("ttyUSB1"));

    // This variable is set after the earlier one on the same name has been restored, so the two
    // never overlap.
    ScopedVariable devices ("PAVOLINE_DEV_DIR", deepDir.getFullPathName());
    EXPECT_EQ (SerialPort::getAvailablePorts().size(), 0);
}

//==============================================================================
TEST (SerialPortTest, OpensExclusivelyAndCloses)
{
    FakeBoard board (7);

    // Ports are opened by Windows-style device paths even on this platform.
    SerialPort port ("\\\\.\\COM7", linkConfig());
    ASSERT_TRUE (port.isOpen());
    EXPECT_EQ (port.getDevicePath(), "\\\\.\\COM7");

    // A second open of the same port fails, as on Windows.
    SerialPort second ("\\\\.\\COM7", linkConfig());
    EXPECT_FALSE (second.isOpen());
    // setConfig fails on a port that did not open.
    EXPECT_FALSE (second.setConfig (linkConfig()));

    port.close();
    EXPECT_FALSE (port.isOpen());
    port.close();   // closing twice is harmless

    // Once the first holder closes, the port can be opened again by another object.
    EXPECT_TRUE (second.open ("\\\\.\\COM7"));

    // Absent ports, and a path without a port, do not open.
    for (auto* path : { "\\\\.\\COM42", "\\\\.\\", "\\\\.\\COM7x" })
    {
        // COM42 has no board, the bare prefix has no number and "COM7x" is not a valid name, so
        // none opens and each handle stays null.
        SerialPort absent (path, linkConfig());
        EXPECT_FALSE (absent.isOpen()) << path;
        EXPECT_EQ (absent.getHandle(), nullptr);
    }
}

TEST (SerialPortTest, SetConfigPutsTheLineIntoRawModeWithItsSettings)
{
    FakeBoard board (7);
    SerialPort port ("\\\\.\\COM7", linkConfig());
    ASSERT_TRUE (port.isOpen());

    // The constructor applied 57600 8N1 in raw mode.
    auto tio = board.getTerminalSettings();
    // Raw mode: 8 data bits with no parity, two stop bits or hardware flow, no line editing, echo,
    // signals, output processing or input translation, and CLOCAL so modem lines are ignored.
    EXPECT_EQ (cfgetospeed (&tio), static_cast<speed_t> (B57600));
    EXPECT_EQ (tio.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t> (CS8));
    EXPECT_EQ (tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ (tio.c_oflag & OPOST, 0u);
    EXPECT_EQ (tio.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_NE (tio.c_cflag & CLOCAL, 0u);

    struct Case { SerialPortConfig config; bool ok; tcflag_t cflags; tcflag_t iflags; };

    // Unlike the control block, termios settings reject values they cannot do: a non-standard
    // rate, 9 or 4 data bits and one and a half stop bits make setConfig return false.
    const Case cases[] = {
        { { 9600,   7, 2, 2, 0 }, true,  CS7 | PARENB | CSTOPB, INPCK },
        { { 9600,   8, 1, 0, 1 }, true,  CS8 | PARENB | PARODD | CRTSCTS, INPCK },
        { { 9600,   8, 4, 0, 0 }, true,  CS8 | PARENB | PARODD | CMSPAR, INPCK },
        { { 9600,   8, 3, 0, 0 }, true,  CS8 | PARENB | CMSPAR, INPCK },
        { { 115200, 5, 0, 0, 2 }, true,  CS5, IXON | IXOFF },
        { { 12345,  8, 0, 0, 0 }, false, 0, 0 },     // not a standard rate
        { { 57600,  9, 0, 0, 0 }, false, 0, 0 },
        { { 57600,  4, 0, 0, 0 }, false, 0, 0 },
        { { 57600,  8, 0, 1, 0 }, false, 0, 0 },     // one and a half stop bits
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.config.baudRate << " " << c.config.dataBits << " " << c.config.parity
                                         << " " << c.config.stopBits << " " << c.config.flowControl);
        // ASSERT stops at the first row whose result is wrong, so later rows are not checked
        // against a line left in an unknown state.
        ASSERT_EQ (port.setConfig (c.config), c.ok);

        if (c.ok)
        {
            // A pseudo-terminal keeps 8 bits without parity whatever is asked: its framing
            // bits are not checked here.
            const auto checked = static_cast<tcflag_t> (PARODD | CMSPAR | CSTOPB | CRTSCTS);
            tio = board.getTerminalSettings();
            EXPECT_EQ (tio.c_cflag & checked, c.cflags & checked);
            // INPCK is on whenever parity is asked for; IXON and IXOFF only for flow control 2.
            EXPECT_EQ (tio.c_iflag & (IXON | IXOFF | INPCK), c.iflags);
        }
    }

    port.close();
    // After close, setConfig fails rather than touching the line.
    EXPECT_FALSE (port.setConfig (linkConfig()));
}

//==============================================================================
TEST (SerialPortTest, MappedPortOpensOnlyWhereTheKernelFollowsItsLink)
{
    if (! isRunningAsRoot())
        GTEST_SKIP() << "handing the mapping folder and its links to other users needs root";

    // If the folder protection this test needs cannot be set up, the test is skipped with the
    // reason given.
    SharedFolderProtection protection (1, 1);

    if (! protection.getProblem().empty())
        GTEST_SKIP() << protection.getProblem();

    // A shared folder (1777) of a third user's: with fs.protected_symlinks, the kernel
    // follows a link there only for its owner or where the folder's owner made it.
    const uid_t folderOwner = 1, anotherUser = 65534;
    // The frame sendStopAll is expected to write.
    const std::vector<juce::uint8> stopAll { 0xf0, 0xaa, 0x05, 0x04, 0x55 };

    struct Case
    {
        const char* description;
        uid_t linkOwner;
        bool alsoInSysfs;   // sysfs lists the terminal too, under a device node of its own
        bool opens;
    };

    const Case cases[] = {
        { "another user's link is refused",                                anotherUser, false, false },
        { "another user's link to a device that sysfs lists is refused",   anotherUser, true,  false },
        { "the user's own link opens",                                     ::getuid(),  false, true },
        { "the user's own link to a device that sysfs lists opens",        ::getuid(),  true,  true },
        { "the folder owner's link opens",                                 folderOwner, false, true },
    };

    // Each case gets a fresh board, so links and ownership from an earlier case cannot carry over.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);

        FakeBoard board (1);
        const auto folder = board.getEnvironment().getMappingDirectory().getFullPathName();
        const auto link = folder + "/" + board.getPortName();

        // The mapping folder is handed to user 1 and made world-writable with the sticky bit, the
        // shared-folder case protected_symlinks covers.
        ASSERT_EQ (::chown (folder.toRawUTF8(), folderOwner, folderOwner), 0);
        ASSERT_EQ (::chmod (folder.toRawUTF8(), 01777), 0);
        // lchown changes the owner of the link itself, not of the terminal it points to.
        ASSERT_EQ (::lchown (link.toRawUTF8(), c.linkOwner, c.linkOwner), 0);

        FakeSysfs fs;
        std::optional<ScopedVariable> ttyClass, devices;
        auto listedName = board.getFriendlyName();
        auto listedPath = board.getDevicePath();

        // When listed in sysfs too, the terminal appears under the ttyUSB3 node, but the mapping
        // link COM1 names the same device, so it is shown as COM1, not at 13.
        if (c.alsoInSysfs)
        {
            fs.addTty ("ttyUSB3", "usb1/1-1/1-1:1.0/ttyUSB3", board.getDevicePath().toRawUTF8());
            ttyClass.emplace ("PAVOLINE_TTY_CLASS_DIR", fs.classDir.getFullPathName());
            devices.emplace ("PAVOLINE_DEV_DIR", fs.devDir.getFullPathName());
            listedPath = fs.devDir.getChildFile ("ttyUSB3").getFullPathName();
            listedName = "Serial Port - " + listedPath + " (COM1)";
        }

        // The port is listed as ever, whether or not it opens.
        const auto ports = SerialPort::getAvailablePorts();
        EXPECT_EQ (ports.getAllKeys(), strings ({ listedName }));
        EXPECT_EQ (ports.getAllValues(), strings ({ listedPath }));

        // The kernel's own answer, opening the link as a shell's > does; nothing is written.
        const auto opened = ::open (link.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
        EXPECT_EQ (opened >= 0, c.opens) << "the kernel's own answer through the link";

        if (opened >= 0)
            ::close (opened);

        // Share mode 0 asks for exclusive access, as SerialPort itself does.
        const auto handle = CreateFileA ("\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        EXPECT_EQ (handle != INVALID_HANDLE_VALUE, c.opens);

        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle (handle);
        else
            EXPECT_EQ (GetLastError(), static_cast<DWORD> (ERROR_ACCESS_DENIED));

        Communicator communicator;
        EXPECT_EQ (communicator.openPort (listedName), c.opens);
        // A port that did not open cannot send, so the result matches the case's.
        EXPECT_EQ (communicator.sendStopAll(), c.opens);

        // Where the port opened, the frame is awaited first; then nothing else may follow.
        if (c.opens)
        {
            // Waiting for the bytes first keeps waitForQuiet from returning before the frame has
            // arrived.
            EXPECT_TRUE (board.waitForBytes (stopAll.size()));
        }

        // Exactly one stop-all frame where the port opened, and no bytes at all where it did not.
        EXPECT_EQ (board.waitForQuiet(), c.opens ? stopAll : std::vector<juce::uint8>());
        communicator.closePort();
    }
}

TEST (SerialPortTest, PortOpensOnlyAsTheDeviceItWasListedWith)
{
    FakeBoard board (7), other (8);
    // With two boards, the default locations list both; the first entry is board 7's.
    const auto listed = scanPorts (getDefaultScanLocations());
    ASSERT_EQ (listed.size(), 2u);

    const auto& entry = listed[0];
    ASSERT_EQ (entry.number, 7);
    EXPECT_EQ (entry.devicePath, board.getDevicePath());
    // The entry opens through the COM7 mapping link, while its device path is the board's
    // terminal.
    EXPECT_EQ (entry.openPath, board.getEnvironment().getMappingDirectory().getChildFile ("COM7").getFullPathName());

    // Between the listing and the open, the link is pointed at another device.
    struct Case
    {
        const char* description;
        juce::String target;
        bool opens;
    };

    const Case cases[] = {
        { "the listed terminal opens",            board.getDevicePath(), true },
        { "another board's terminal does not",    other.getDevicePath(), false },
        { "another character device does not",    "/dev/null",           false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        const auto link = juce::File (entry.openPath);
        // The link is replaced in place, so the entry still holds the device and path the listing
        // recorded.
        ASSERT_TRUE (link.deleteFile());
        FakeSysfs::link (c.target, link);

        const int fd = openListedPort (entry, O_RDWR);
        // errno is read at once, before the expectations below could change it.
        const int error = errno;
        EXPECT_EQ (fd >= 0, c.opens);

        if (fd >= 0)
        {
            ::close (fd);
        }
        else
        {
            // A link now leading to another device is refused with ENXIO, as for a device that is
            // not there.
            EXPECT_EQ (error, ENXIO);
        }
    }
}
