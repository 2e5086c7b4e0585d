#pragma once

#include <cstddef>
#include <cstdint>

//==============================================================================
/*
    The serial-port and device-listing calls that SerialPort and the serial
    streams make.

    On Windows these are the system's own functions. Everywhere else this file
    declares a small layer of our own that offers the same calls, with the same
    names, types and constants, over POSIX terminals: termios for the line
    settings, poll() and non-blocking reads and writes for the overlapped I/O,
    and the modem-control ioctls where a device has them.

    Only the subset that the serial code uses exists here, with the meanings it
    relies on:

    - CreateFileA opens "\\.\COMn" (or "COMn") through the port table (see
      PortTable.h), or a device node given by its absolute path. The port is
      opened exclusively: a second open of the same device fails with
      ERROR_ACCESS_DENIED, in this process or another, as it does on Windows.
      Only OPEN_EXISTING with FILE_FLAG_OVERLAPPED is supported.
    - SetCommState puts the device into raw mode and applies the block's rate
      (standard rates only), 5 to 8 data bits, none/odd/even/mark/space parity,
      one or two stop bits (one and a half fails), CTS/RTS and XON/XOFF flow
      control, and asserts or drops DTR and RTS where the device has modem
      lines; pseudo-terminals have none, which is not a failure.
    - SetCommTimeouts accepts the "return at once" time-outs only
      (ReadIntervalTimeout MAXDWORD, everything else 0): a read returns at once
      with what has arrived, and writes have no time-out.
    - WaitCommEvent with EV_RXCHAR completes when the device is readable; the
      wait for it is a readability wait of at most the given time.
    - WriteFile writes what the device takes at once and completes with that
      count; when it takes nothing the write is pending, and waiting on its
      event completes it as soon as the device can take bytes.
    - A pending operation is carried out by the thread that waits for it
      (WaitForSingleObject or GetOverlappedResult with bWait), so nothing runs
      in the background. CancelIo drops the calling thread's pending operations
      on a handle; they complete with ERROR_OPERATION_ABORTED.
    - When the device goes away (pseudo-terminal master closed, adaptor pulled)
      its pending operations complete with ERROR_DEVICE_NOT_CONNECTED, and every
      later call on the handle fails at once with that error without arming any
      event, so a waiting thread sleeps out its time-out instead of spinning.
    - The SetupDi calls list the port table for GUID_DEVINTERFACE_COMPORT: one
      device with one interface per port; the interface's device path is the
      device node and the friendly name is the table's
      "description - node (COMn)".
    - Pseudo-terminals have no line: the kernel keeps their framing at 8 data
      bits without parity whatever is asked, so SetCommState checks the data
      bits and parity it applied only on real devices.
*/

#if defined (_WIN32)

 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
 #include <setupapi.h>
 #include <initguid.h>
 #include <devguid.h>
 #include <ntddser.h>

namespace SerialApi
{
    using ::HANDLE;  using ::DWORD;  using ::BOOL;  using ::BYTE;  using ::WORD;
    using ::DCB;  using ::COMMTIMEOUTS;  using ::OVERLAPPED;  using ::GUID;  using ::HDEVINFO;
    using ::SP_DEVINFO_DATA;  using ::SP_DEVICE_INTERFACE_DATA;  using ::SP_DEVICE_INTERFACE_DETAIL_DATA_A;

    using ::CreateFileA;  using ::CloseHandle;  using ::GetCommTimeouts;  using ::SetCommTimeouts;
    using ::SetCommMask;  using ::GetCommMask;  using ::SetCommState;  using ::WaitCommEvent;
    using ::ReadFile;  using ::WriteFile;  using ::GetOverlappedResult;  using ::CancelIo;
    using ::CreateEventA;  using ::ResetEvent;  using ::WaitForSingleObject;  using ::GetLastError;
    using ::SetupDiGetClassDevsA;  using ::SetupDiEnumDeviceInfo;  using ::SetupDiEnumDeviceInterfaces;
    using ::SetupDiGetDeviceInterfaceDetailA;  using ::SetupDiGetDeviceRegistryPropertyA;
    using ::SetupDiDestroyDeviceInfoList;

    inline const GUID& comPortInterfaceClass() noexcept     { return GUID_DEVINTERFACE_COMPORT; }
    inline HANDLE invalidHandleValue() noexcept             { return INVALID_HANDLE_VALUE; }
}

#else

namespace SerialApi
{
    //==============================================================================
    using HANDLE    = void*;
    using HDEVINFO  = void*;
    using DWORD     = std::uint32_t;
    using BOOL      = int;
    using BYTE      = std::uint8_t;
    using WORD      = std::uint16_t;
    using CHAR      = char;
    using ULONG_PTR = std::uintptr_t;
    using LPCSTR    = const char*;

   #ifndef TRUE
    constexpr BOOL TRUE  = 1;
   #endif
   #ifndef FALSE
    constexpr BOOL FALSE = 0;
   #endif

    inline HANDLE invalidHandleValue() noexcept     { return reinterpret_cast<HANDLE> (~std::uintptr_t {}); }
    inline const HANDLE INVALID_HANDLE_VALUE = invalidHandleValue();

    constexpr DWORD MAXDWORD = 0xffffffffu;
    constexpr DWORD INFINITE = 0xffffffffu;

    // CreateFileA
    constexpr DWORD GENERIC_READ          = 0x80000000u;
    constexpr DWORD GENERIC_WRITE         = 0x40000000u;
    constexpr DWORD OPEN_EXISTING         = 3;
    constexpr DWORD FILE_FLAG_OVERLAPPED  = 0x40000000u;

    // Wait results
    constexpr DWORD WAIT_OBJECT_0 = 0;
    constexpr DWORD WAIT_TIMEOUT  = 258;
    constexpr DWORD WAIT_FAILED   = 0xffffffffu;

    // Communication events
    constexpr DWORD EV_RXCHAR = 0x0001;

    // Device-control block values
    constexpr BYTE NOPARITY    = 0;
    constexpr BYTE ODDPARITY   = 1;
    constexpr BYTE EVENPARITY  = 2;
    constexpr BYTE MARKPARITY  = 3;
    constexpr BYTE SPACEPARITY = 4;

    constexpr BYTE ONESTOPBIT   = 0;
    constexpr BYTE ONE5STOPBITS = 1;
    constexpr BYTE TWOSTOPBITS  = 2;

    constexpr DWORD DTR_CONTROL_DISABLE   = 0;
    constexpr DWORD DTR_CONTROL_ENABLE    = 1;
    constexpr DWORD DTR_CONTROL_HANDSHAKE = 2;

    constexpr DWORD RTS_CONTROL_DISABLE   = 0;
    constexpr DWORD RTS_CONTROL_ENABLE    = 1;
    constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;
    constexpr DWORD RTS_CONTROL_TOGGLE    = 3;

    // Error codes reported by GetLastError
    constexpr DWORD ERROR_SUCCESS              = 0;
    constexpr DWORD ERROR_FILE_NOT_FOUND       = 2;
    constexpr DWORD ERROR_ACCESS_DENIED        = 5;
    constexpr DWORD ERROR_INVALID_HANDLE       = 6;
    constexpr DWORD ERROR_NOT_SUPPORTED        = 50;
    constexpr DWORD ERROR_INVALID_PARAMETER    = 87;
    constexpr DWORD ERROR_INSUFFICIENT_BUFFER  = 122;
    constexpr DWORD ERROR_NO_MORE_ITEMS        = 259;
    constexpr DWORD ERROR_OPERATION_ABORTED    = 995;
    constexpr DWORD ERROR_IO_INCOMPLETE        = 996;
    constexpr DWORD ERROR_IO_PENDING           = 997;
    constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
    constexpr DWORD ERROR_INVALID_DATA         = 13;

    // Device listing
    constexpr DWORD DIGCF_PRESENT         = 0x02;
    constexpr DWORD DIGCF_DEVICEINTERFACE = 0x10;
    constexpr DWORD SPDRP_FRIENDLYNAME    = 0x0c;

    //==============================================================================
    struct GUID
    {
        std::uint32_t Data1;
        std::uint16_t Data2;
        std::uint16_t Data3;
        std::uint8_t  Data4[8];
    };

    /** The class of COM-port device interfaces, {86E0D1E0-8089-11D0-9CE4-08003E301F73}. */
    const GUID& comPortInterfaceClass() noexcept;

    struct DCB
    {
        DWORD DCBlength;
        DWORD BaudRate;
        DWORD fBinary           : 1;
        DWORD fParity           : 1;
        DWORD fOutxCtsFlow      : 1;
        DWORD fOutxDsrFlow      : 1;
        DWORD fDtrControl       : 2;
        DWORD fDsrSensitivity   : 1;
        DWORD fTXContinueOnXoff : 1;
        DWORD fOutX             : 1;
        DWORD fInX              : 1;
        DWORD fErrorChar        : 1;
        DWORD fNull             : 1;
        DWORD fRtsControl       : 2;
        DWORD fAbortOnError     : 1;
        DWORD fDummy2           : 17;
        WORD  wReserved;
        WORD  XonLim;
        WORD  XoffLim;
        BYTE  ByteSize;
        BYTE  Parity;
        BYTE  StopBits;
        char  XonChar;
        char  XoffChar;
        char  ErrorChar;
        char  EofChar;
        char  EvtChar;
        WORD  wReserved1;
    };

    struct COMMTIMEOUTS
    {
        DWORD ReadIntervalTimeout;
        DWORD ReadTotalTimeoutMultiplier;
        DWORD ReadTotalTimeoutConstant;
        DWORD WriteTotalTimeoutMultiplier;
        DWORD WriteTotalTimeoutConstant;
    };

    struct OVERLAPPED
    {
        ULONG_PTR Internal;        // completion status of the last operation
        ULONG_PTR InternalHigh;    // bytes transferred by the last operation
        DWORD Offset;
        DWORD OffsetHigh;
        HANDLE hEvent;
    };

    struct SP_DEVINFO_DATA
    {
        DWORD cbSize;
        GUID ClassGuid;
        DWORD DevInst;
        ULONG_PTR Reserved;
    };

    struct SP_DEVICE_INTERFACE_DATA
    {
        DWORD cbSize;
        GUID InterfaceClassGuid;
        DWORD Flags;
        ULONG_PTR Reserved;
    };

    struct SP_DEVICE_INTERFACE_DETAIL_DATA_A
    {
        DWORD cbSize;
        CHAR DevicePath[1];
    };

    //==============================================================================
    HANDLE CreateFileA (LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, void* securityAttributes,
                        DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
    BOOL CloseHandle (HANDLE object);

    BOOL GetCommTimeouts (HANDLE file, COMMTIMEOUTS* timeouts);
    BOOL SetCommTimeouts (HANDLE file, COMMTIMEOUTS* timeouts);
    BOOL SetCommMask (HANDLE file, DWORD eventMask);
    BOOL GetCommMask (HANDLE file, DWORD* eventMask);
    BOOL SetCommState (HANDLE file, DCB* dcb);
    BOOL WaitCommEvent (HANDLE file, DWORD* eventMask, OVERLAPPED* overlapped);

    BOOL ReadFile (HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* overlapped);
    BOOL WriteFile (HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, OVERLAPPED* overlapped);
    BOOL GetOverlappedResult (HANDLE file, OVERLAPPED* overlapped, DWORD* bytesTransferred, BOOL wait);
    BOOL CancelIo (HANDLE file);

    HANDLE CreateEventA (void* securityAttributes, BOOL manualReset, BOOL initialState, LPCSTR name);
    BOOL ResetEvent (HANDLE event);
    DWORD WaitForSingleObject (HANDLE object, DWORD milliseconds);

    DWORD GetLastError();

    HDEVINFO SetupDiGetClassDevsA (const GUID* classGuid, LPCSTR enumerator, void* parentWindow, DWORD flags);
    BOOL SetupDiEnumDeviceInfo (HDEVINFO set, DWORD memberIndex, SP_DEVINFO_DATA* deviceInfoData);
    BOOL SetupDiEnumDeviceInterfaces (HDEVINFO set, SP_DEVINFO_DATA* deviceInfoData, const GUID* interfaceClassGuid,
                                      DWORD memberIndex, SP_DEVICE_INTERFACE_DATA* deviceInterfaceData);
    BOOL SetupDiGetDeviceInterfaceDetailA (HDEVINFO set, SP_DEVICE_INTERFACE_DATA* deviceInterfaceData,
                                           SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD detailSize,
                                           DWORD* requiredSize, SP_DEVINFO_DATA* deviceInfoData);
    BOOL SetupDiGetDeviceRegistryPropertyA (HDEVINFO set, SP_DEVINFO_DATA* deviceInfoData, DWORD property,
                                            DWORD* propertyRegDataType, BYTE* buffer, DWORD bufferSize,
                                            DWORD* requiredSize);
    BOOL SetupDiDestroyDeviceInfoList (HDEVINFO set);

    //==============================================================================
    /** For tests and diagnostics: called after every write that reached a device, with the
        number of bytes asked for and the number the device took. Null (the default) for none. */
    using WriteObserver = void (*) (HANDLE file, DWORD requested, DWORD taken);
    void setWriteObserver (WriteObserver observer) noexcept;

    /** For tests: makes every device take at most this many bytes per write, as a driver that
        completes writes with fewer bytes than asked for does. 0 (the default) for no limit. */
    void setWriteLimit (DWORD maxBytesPerWrite) noexcept;
}

#endif
