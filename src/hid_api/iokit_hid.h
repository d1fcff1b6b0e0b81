// Stand-in declarations of the IOKit HID Manager and HID device calls the tool
// makes, with Apple's names, parameter order and underlying types.
#pragma once

#include <cstdint>

#include "hid_api/core_foundation.h"

using IOReturn = int;
using IOOptionBits = unsigned int;

// A seizing open asks for the device for this process alone; while another process holds it that
// way, an open can fail with kIOReturnExclusiveAccess.
enum : IOOptionBits {
  kIOHIDOptionsTypeNone = 0,
  kIOHIDOptionsTypeSeizeDevice = 1,
};

enum IOHIDReportType {
  kIOHIDReportTypeInput = 0,
  kIOHIDReportTypeOutput = 1,
  kIOHIDReportTypeFeature = 2,
};

inline constexpr IOReturn kIOReturnSuccess = 0;
// The casts are needed because these codes exceed the largest int: 0xE00002C5 becomes -536870203.
// MACH_SEND_INVALID_DEST below stays positive, so a failure is told by comparing with
// kIOReturnSuccess, not by the sign.
inline constexpr IOReturn kIOReturnError = static_cast<IOReturn>(0xE00002BCu);
inline constexpr IOReturn kIOReturnNoDevice = static_cast<IOReturn>(0xE00002C0u);
inline constexpr IOReturn kIOReturnNotPrivileged = static_cast<IOReturn>(0xE00002C1u);
inline constexpr IOReturn kIOReturnBadArgument = static_cast<IOReturn>(0xE00002C2u);
inline constexpr IOReturn kIOReturnExclusiveAccess = static_cast<IOReturn>(0xE00002C5u);
inline constexpr IOReturn kIOReturnNotOpen = static_cast<IOReturn>(0xE00002CDu);
inline constexpr IOReturn kIOReturnTimeout = static_cast<IOReturn>(0xE00002D6u);
inline constexpr IOReturn kIOReturnOffline = static_cast<IOReturn>(0xE00002D7u);
inline constexpr IOReturn kIOReturnNotAttached = static_cast<IOReturn>(0xE00002D9u);
inline constexpr IOReturn kIOReturnNotPermitted = static_cast<IOReturn>(0xE00002E2u);
// A Mach error a call can return instead: its connection's port is dead.
#define MACH_SEND_INVALID_DEST 0x10000003

// The keys are macros, not constants, because CFSTR pastes its argument between string literals,
// which a const char* variable would not survive.
#define kIOHIDVendorIDKey "VendorID"
#define kIOHIDProductIDKey "ProductID"
#define kIOHIDPrimaryUsagePageKey "PrimaryUsagePage"
#define kIOHIDMaxInputReportSizeKey "MaxInputReportSize"
#define kIOHIDMaxOutputReportSizeKey "MaxOutputReportSize"
#define kIOHIDProductKey "Product"
#define kIOHIDSerialNumberKey "SerialNumber"
#define kIOHIDLocationIDKey "LocationID"

struct KxIOHIDManager;
struct KxIOHIDDevice;
using IOHIDManagerRef = KxIOHIDManager*;
using IOHIDDeviceRef = KxIOHIDDevice*;

using IOHIDCallback = void (*)(void* context, IOReturn result, void* sender);
using IOHIDReportCallback = void (*)(void* context, IOReturn result, void* sender, IOHIDReportType type,
                                     uint32_t reportID, uint8_t* report, CFIndex reportLength);

// By Core Foundation's naming rule, a Create or Copy call hands its result to the caller, who ends
// with CFRelease.
IOHIDManagerRef IOHIDManagerCreate(CFAllocatorRef allocator, IOOptionBits options);
void IOHIDManagerSetDeviceMatching(IOHIDManagerRef manager, CFDictionaryRef matching);
// The set is the caller's to release, but the devices in it belong to the set: retain a device
// that must outlive it.
CFSetRef IOHIDManagerCopyDevices(IOHIDManagerRef manager);

IOReturn IOHIDDeviceOpen(IOHIDDeviceRef device, IOOptionBits options);
IOReturn IOHIDDeviceClose(IOHIDDeviceRef device, IOOptionBits options);
// A Get call lends its result: don't release it, and retain it to keep it. The type is open, so
// compare CFGetTypeID before casting to a string or number.
CFTypeRef IOHIDDeviceGetProperty(IOHIDDeviceRef device, CFStringRef key);
// The buffer is the caller's and is written anew for each report, so it must stay allocated while
// the callback is registered, and a report to be kept must be copied out. Callbacks arrive only
// while the device is scheduled on a run loop that is running.
void IOHIDDeviceRegisterInputReportCallback(IOHIDDeviceRef device, uint8_t* report, CFIndex reportLength,
                                            IOHIDReportCallback callback, void* context);
void IOHIDDeviceRegisterRemovalCallback(IOHIDDeviceRef device, IOHIDCallback callback, void* context);
void IOHIDDeviceScheduleWithRunLoop(IOHIDDeviceRef device, CFRunLoopRef runLoop, CFStringRef runLoopMode);
// Give the same run loop and mode as when scheduling, or the device stays scheduled there.
void IOHIDDeviceUnscheduleFromRunLoop(IOHIDDeviceRef device, CFRunLoopRef runLoop, CFStringRef runLoopMode);
IOReturn IOHIDDeviceSetReport(IOHIDDeviceRef device, IOHIDReportType reportType, CFIndex reportID,
                              const uint8_t* report, CFIndex reportLength);
// The timeout is in seconds; the callback comes through the run loop the device is scheduled on.
IOReturn IOHIDDeviceSetReportWithCallback(IOHIDDeviceRef device, IOHIDReportType reportType, CFIndex reportID,
                                          const uint8_t* report, CFIndex reportLength, CFTimeInterval timeout,
                                          IOHIDReportCallback callback, void* context);
