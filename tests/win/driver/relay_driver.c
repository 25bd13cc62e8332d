/* lumoxrelay.sys: a test-only kernel driver for Wine's winedevice.exe that
 * stands in for the virtual camera and microphone driver.
 *
 * Each root-enumerated device node of the service gets a device object that
 * registers a capture-class device interface. Every I/O control the device
 * receives, and the close of every handle to it, is relayed over the named
 * pipe \Device\NamedPipe\lumox-vcam to the Windows build of lumox-vcam, which
 * answers it as the real driver would:
 *
 *   request  {u32 code, u32 input size, u32 output capacity, u32 id length}
 *            hardware id (ASCII, no terminator), input bytes
 *   reply    {u32 status, u32 output size} output bytes
 *
 * Words are little-endian; status 0 is success, else a Windows error code.
 * Code 0 means "a handle to the device was closed" and carries no input.
 * One request at a time per device (a kernel mutex); the pipe is opened on
 * first use and opened again once when the server has gone away. */
#include <ntddk.h>

#define RELAY_TAG 'yleR'
#define RELAY_PIPE L"\\Device\\NamedPipe\\lumox-vcam"
#define RELAY_MAX_ID 128
#define RELAY_MAX_OUTPUT 4096
#define RELAY_CLOSE_CODE 0
#define RELAY_WIN32_INVALID_FUNCTION 1
#define RELAY_WIN32_INVALID_PARAMETER 87

/* KSCATEGORY_CAPTURE */
static const GUID kCaptureCategory = {0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

typedef struct RelayDevice {
    PDEVICE_OBJECT lower;
    UNICODE_STRING interfaceName;
    KMUTEX lock;
    HANDLE pipe; /* NULL until opened */
    ULONG idLength;
    char id[RELAY_MAX_ID];
} RelayDevice;

static void closePipe(RelayDevice* device) {
    if (device->pipe) {
        ZwClose(device->pipe);
        device->pipe = NULL;
    }
}

static NTSTATUS openPipe(RelayDevice* device) {
    UNICODE_STRING name;
    OBJECT_ATTRIBUTES attributes;
    IO_STATUS_BLOCK io;
    RtlInitUnicodeString(&name, RELAY_PIPE);
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
    return ZwCreateFile(&device->pipe, GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE, &attributes, &io, NULL,
                        FILE_ATTRIBUTE_NORMAL, 0, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE,
                        NULL, 0);
}

static NTSTATUS writeAll(HANDLE pipe, const void* bytes, ULONG size) {
    const UCHAR* at = (const UCHAR*)bytes;
    while (size > 0) {
        IO_STATUS_BLOCK io;
        NTSTATUS status = ZwWriteFile(pipe, NULL, NULL, NULL, &io, (PVOID)at, size, NULL, NULL);
        if (!NT_SUCCESS(status)) return status;
        if (io.Information == 0 || io.Information > size) return STATUS_PIPE_BROKEN;
        at += io.Information;
        size -= (ULONG)io.Information;
    }
    return STATUS_SUCCESS;
}

static NTSTATUS readAll(HANDLE pipe, void* bytes, ULONG size) {
    UCHAR* at = (UCHAR*)bytes;
    while (size > 0) {
        IO_STATUS_BLOCK io;
        NTSTATUS status = ZwReadFile(pipe, NULL, NULL, NULL, &io, at, size, NULL, NULL);
        if (!NT_SUCCESS(status)) return status;
        if (io.Information == 0 || io.Information > size) return STATUS_PIPE_BROKEN;
        at += io.Information;
        size -= (ULONG)io.Information;
    }
    return STATUS_SUCCESS;
}

/* One exchange over an open pipe. `win32` receives the server's status word;
 * the output is bounded by `capacity`, and a longer answer is an error. */
static NTSTATUS exchange(RelayDevice* device, ULONG code, const void* input, ULONG inputSize, void* output,
                         ULONG capacity, ULONG* returned, ULONG* win32) {
    ULONG header[4];
    ULONG reply[2];
    NTSTATUS status;
    header[0] = code;
    header[1] = inputSize;
    header[2] = capacity;
    header[3] = device->idLength;
    status = writeAll(device->pipe, header, sizeof header);
    if (NT_SUCCESS(status)) status = writeAll(device->pipe, device->id, device->idLength);
    if (NT_SUCCESS(status) && inputSize) status = writeAll(device->pipe, input, inputSize);
    if (NT_SUCCESS(status)) status = readAll(device->pipe, reply, sizeof reply);
    if (!NT_SUCCESS(status)) return status;
    if (reply[1] > capacity || reply[1] > RELAY_MAX_OUTPUT) return STATUS_PIPE_BROKEN;
    if (reply[1]) status = readAll(device->pipe, output, reply[1]);
    if (!NT_SUCCESS(status)) return status;
    *returned = reply[1];
    *win32 = reply[0];
    return STATUS_SUCCESS;
}

/* Relays one request; opens the pipe when needed and retries once on a
 * fresh pipe when the old one broke (the server restarted). */
static NTSTATUS relay(RelayDevice* device, ULONG code, const void* input, ULONG inputSize, void* output,
                      ULONG capacity, ULONG* returned) {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    ULONG win32 = 0;
    int attempt;
    *returned = 0;
    KeWaitForSingleObject(&device->lock, Executive, KernelMode, FALSE, NULL);
    for (attempt = 0; attempt < 2; ++attempt) {
        if (!device->pipe && !NT_SUCCESS(status = openPipe(device))) {
            device->pipe = NULL;
            break;
        }
        status = exchange(device, code, input, inputSize, output, capacity, returned, &win32);
        if (NT_SUCCESS(status)) break;
        closePipe(device);
        *returned = 0;
    }
    KeReleaseMutex(&device->lock, FALSE);
    if (!NT_SUCCESS(status)) return STATUS_DEVICE_NOT_CONNECTED;
    if (win32 == 0) return STATUS_SUCCESS;
    *returned = 0;
    if (win32 == RELAY_WIN32_INVALID_FUNCTION) return STATUS_INVALID_DEVICE_REQUEST;
    if (win32 == RELAY_WIN32_INVALID_PARAMETER) return STATUS_INVALID_PARAMETER;
    return STATUS_UNSUCCESSFUL;
}

static NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

static NTSTATUS WINAPI onCreate(PDEVICE_OBJECT object, PIRP irp) {
    (void)object;
    return complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS WINAPI onClose(PDEVICE_OBJECT object, PIRP irp) {
    RelayDevice* device = (RelayDevice*)object->DeviceExtension;
    ULONG returned = 0;
    relay(device, RELAY_CLOSE_CODE, NULL, 0, NULL, 0, &returned);
    return complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS WINAPI onDeviceControl(PDEVICE_OBJECT object, PIRP irp) {
    RelayDevice* device = (RelayDevice*)object->DeviceExtension;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG inputSize = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG capacity = stack->Parameters.DeviceIoControl.OutputBufferLength;
    void* buffer = irp->AssociatedIrp.SystemBuffer;
    ULONG returned = 0;
    NTSTATUS status;
    if (code == RELAY_CLOSE_CODE || ((inputSize || capacity) && !buffer))
        return complete(irp, STATUS_INVALID_PARAMETER, 0);
    if (capacity > RELAY_MAX_OUTPUT) capacity = RELAY_MAX_OUTPUT;
    /* Buffered: the input and the output share the system buffer. */
    status = relay(device, code, buffer, inputSize, buffer, capacity, &returned);
    return complete(irp, status, returned);
}

static NTSTATUS WINAPI onPnp(PDEVICE_OBJECT object, PIRP irp) {
    RelayDevice* device = (RelayDevice*)object->DeviceExtension;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status;
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
        IoSetDeviceInterfaceState(&device->interfaceName, TRUE);
        irp->IoStatus.Status = STATUS_SUCCESS;
        break;
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_REMOVE_DEVICE:
        IoSetDeviceInterfaceState(&device->interfaceName, FALSE);
        irp->IoStatus.Status = STATUS_SUCCESS;
        if (stack->MinorFunction == IRP_MN_REMOVE_DEVICE) {
            PDEVICE_OBJECT lower = device->lower;
            IoSkipCurrentIrpStackLocation(irp);
            status = IoCallDriver(lower, irp);
            KeWaitForSingleObject(&device->lock, Executive, KernelMode, FALSE, NULL);
            closePipe(device);
            KeReleaseMutex(&device->lock, FALSE);
            RtlFreeUnicodeString(&device->interfaceName);
            IoDetachDevice(lower);
            IoDeleteDevice(object);
            return status;
        }
        break;
    default: break;
    }
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(device->lower, irp);
}

/* The first string of the hardware-id property, as ASCII. */
static void readHardwareId(PDEVICE_OBJECT pdo, RelayDevice* device) {
    WCHAR ids[RELAY_MAX_ID + 2];
    ULONG size = 0;
    ULONG i;
    device->idLength = 0;
    RtlZeroMemory(ids, sizeof ids);
    if (!NT_SUCCESS(IoGetDeviceProperty(pdo, DevicePropertyHardwareID, sizeof ids - 2 * sizeof(WCHAR), ids, &size)))
        return;
    for (i = 0; i < RELAY_MAX_ID && ids[i]; ++i) device->id[i] = ids[i] < 0x80 ? (char)ids[i] : '?';
    device->idLength = i;
}

static NTSTATUS WINAPI onAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    PDEVICE_OBJECT object = NULL;
    RelayDevice* device;
    NTSTATUS status = IoCreateDevice(driver, sizeof(RelayDevice), NULL, FILE_DEVICE_UNKNOWN, 0, FALSE, &object);
    if (!NT_SUCCESS(status)) return status;
    device = (RelayDevice*)object->DeviceExtension;
    RtlZeroMemory(device, sizeof *device);
    KeInitializeMutex(&device->lock, 0);
    readHardwareId(pdo, device);
    status = IoRegisterDeviceInterface(pdo, &kCaptureCategory, NULL, &device->interfaceName);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(object);
        return status;
    }
    device->lower = IoAttachDeviceToDeviceStack(object, pdo);
    if (!device->lower) {
        RtlFreeUnicodeString(&device->interfaceName);
        IoDeleteDevice(object);
        return STATUS_NO_SUCH_DEVICE;
    }
    object->Flags |= DO_BUFFERED_IO;
    object->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

static void WINAPI onUnload(PDRIVER_OBJECT driver) { (void)driver; }

NTSTATUS WINAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    (void)registryPath;
    driver->MajorFunction[IRP_MJ_CREATE] = onCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = onClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = onDeviceControl;
    driver->MajorFunction[IRP_MJ_PNP] = onPnp;
    driver->DriverExtension->AddDevice = onAddDevice;
    driver->DriverUnload = onUnload;
    return STATUS_SUCCESS;
}
