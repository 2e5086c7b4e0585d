/*
 * Turns a SerialPortConfig into a Windows device-control block, opens a COM device for exclusive
 * overlapped access, and lists the COM ports present. The constructor applies the settings only
 * when opening worked, and setConfig refuses to run without a handle. open sets reads to return at
 * once and watches for received characters, which the reader thread in SerialStreams.cpp waits on.
 * getAvailablePorts walks the present COM-port interfaces and maps each friendly name to its
 * device path.
 */
#include "SerialPort.h"

#include <cstring>

using namespace SerialApi;

//==============================================================================
DCB makeDeviceControlBlock (const SerialPortConfig& config) noexcept
{
    DCB dcb;
    // Zeroing first means every field not set below stays off, so CTS and DSR output flow stay off
    // unless flowControl is 1.
    std::memset (&dcb, 0, sizeof (dcb));

    dcb.DCBlength = sizeof (DCB);
    dcb.BaudRate = static_cast<DWORD> (config.baudRate);
    dcb.fBinary = 1;
    // Only the low byte counts: a dataBits of 264 (0x108) gives 8.
    dcb.ByteSize = static_cast<BYTE> (config.dataBits & 0xff);

    // Any value outside 1 to 4, negatives included, gives no parity.
    switch (config.parity)
    {
        case 1:  dcb.Parity = ODDPARITY;   break;
        case 2:  dcb.Parity = EVENPARITY;  break;
        case 3:  dcb.Parity = SPACEPARITY; break;
        case 4:  dcb.Parity = MARKPARITY;  break;
        default: dcb.Parity = NOPARITY;    break;
    }

    // Parity checking is turned on only when a parity mode was chosen.
    dcb.fParity = dcb.Parity != NOPARITY ? 1 : 0;

    // Any value other than 1 or 2 gives one stop bit.
    switch (config.stopBits)
    {
        case 1:  dcb.StopBits = ONE5STOPBITS; break;
        case 2:  dcb.StopBits = TWOSTOPBITS;  break;
        default: dcb.StopBits = ONESTOPBIT;   break;
    }

    switch (config.flowControl)
    {
        // Output waits for both CTS and DSR, and the driver drives DTR and RTS as handshake lines.
        case 1:
            dcb.fOutxCtsFlow = 1;
            dcb.fOutxDsrFlow = 1;
            dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
            dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
            break;

        case 2:
            dcb.fDtrControl = DTR_CONTROL_ENABLE;
            dcb.fRtsControl = RTS_CONTROL_ENABLE;
            dcb.fOutX = 1;
            dcb.fInX = 1;
            dcb.XonChar = 0x11;     // DC1
            dcb.XoffChar = 0x13;    // DC3
            break;

        default:
            dcb.fDtrControl = DTR_CONTROL_ENABLE;
            dcb.fRtsControl = RTS_CONTROL_ENABLE;
            break;
    }

    // These two limits are set for every mode, but the driver uses them only while a flow control
    // is on.
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    return dcb;
}

//==============================================================================
SerialPort::SerialPort (const juce::String& path, const SerialPortConfig& config)
{
    // A failed open leaves the handle null, so isOpen() reports the failure.
    if (open (path))
        setConfig (config);
}

SerialPort::~SerialPort()
{
    close();
}

bool SerialPort::open (const juce::String& path)
{
    // The path is kept even when opening fails.
    devicePath = path;

    // A share mode of 0 makes the access exclusive. The overlapped flag means every read and write
    // on this handle needs an OVERLAPPED structure, which the stream threads supply.
    auto h = CreateFileA (devicePath.toRawUTF8(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                          OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);

    if (h == INVALID_HANDLE_VALUE)
    {
        // INVALID_HANDLE_VALUE is not null, so it is stored as nullptr to let isOpen() and close()
        // test one value.
        handle = nullptr;
        return false;
    }

    handle = h;

    // Reads return at once with whatever has arrived; writes have no time-out.
    COMMTIMEOUTS timeouts;
    GetCommTimeouts (handle, &timeouts);
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 0;
    SetCommTimeouts (handle, &timeouts);

    SetCommMask (handle, EV_RXCHAR);
    return true;
}

bool SerialPort::setConfig (const SerialPortConfig& config)
{
    if (handle == nullptr)
        return false;

    auto dcb = makeDeviceControlBlock (config);
    return SetCommState (handle, &dcb) != FALSE;
}

void SerialPort::close()
{
    if (handle != nullptr)
    {
        CloseHandle (handle);
        // Clearing the handle makes a second close, such as the destructor after an explicit
        // close, do nothing.
        handle = nullptr;
    }
}

//==============================================================================
juce::StringPairArray SerialPort::getAvailablePorts()
{
    // With true, the friendly-name keys are compared ignoring case.
    juce::StringPairArray ports (true);

    constexpr DWORD detailSize = 264;
    constexpr DWORD nameSize = 1024;
    juce::HeapBlock<char> detailBuffer (detailSize, true);
    char nameBuffer[nameSize];

    // The set holds only present devices that expose the COM-port interface class.
    auto set = SetupDiGetClassDevsA (&comPortInterfaceClass(), nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);

    if (set == INVALID_HANDLE_VALUE)
        return ports;

    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*> (detailBuffer.getData());

    SP_DEVINFO_DATA deviceInfo;
    std::memset (&deviceInfo, 0, sizeof (deviceInfo));
    deviceInfo.cbSize = sizeof (SP_DEVINFO_DATA);

    for (DWORD i = 0; SetupDiEnumDeviceInfo (set, i, &deviceInfo); ++i)
    {
        // Each of the three reads must succeed for this very device, and its text must
        // fit its buffer with the terminating zero; a device that fails one is left out.
        SP_DEVICE_INTERFACE_DATA interfaceData;
        std::memset (&interfaceData, 0, sizeof (interfaceData));
        interfaceData.cbSize = sizeof (SP_DEVICE_INTERFACE_DATA);

        if (! SetupDiEnumDeviceInterfaces (set, nullptr, &comPortInterfaceClass(), i, &interfaceData))
            continue;

        // Clearing the buffer keeps one device's path from showing through in the next.
        std::memset (detailBuffer.getData(), 0, detailSize);
        detail->cbSize = sizeof (SP_DEVICE_INTERFACE_DETAIL_DATA_A);

        if (! SetupDiGetDeviceInterfaceDetailA (set, &interfaceData, detail, detailSize, nullptr, &deviceInfo))
            continue;

        const auto pathCapacity = detailSize - offsetof (SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);

        if (std::memchr (detail->DevicePath, 0, pathCapacity) == nullptr)
            continue;

        std::memset (nameBuffer, 0, nameSize);

        if (! SetupDiGetDeviceRegistryPropertyA (set, &deviceInfo, SPDRP_FRIENDLYNAME, nullptr,
                                                 reinterpret_cast<BYTE*> (nameBuffer), nameSize, nullptr))
            continue;

        if (std::memchr (nameBuffer, 0, nameSize) == nullptr)
            continue;

        // A friendly name seen again, ignoring case, replaces the earlier entry, so the later
        // device's path wins.
        ports.set (juce::String::fromUTF8 (nameBuffer), juce::String::fromUTF8 (detail->DevicePath));
    }

    // The early return above has no list to free, so only this path destroys it.
    SetupDiDestroyDeviceInfoList (set);
    return ports;
}
