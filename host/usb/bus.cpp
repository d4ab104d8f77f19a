/*
 * Forwards calls on the public bus object to the engine it owns, which keeps the engine's maps and
 * thread out of the public header. The destructor is defined here because destroying the engine
 * needs its complete type.
 */
#include "host/usb/bus.h"

#include "host/usb/bus_core.h"

namespace host::usb {

Bus::Bus(UsbDevice& device, BusOptions options) : core_(std::make_unique<BusCore>(device, std::move(options))) {}

Bus::~Bus() = default;

PDEVICE_OBJECT Bus::PhysicalDeviceObject() const { return core_->PhysicalDevice(); }

PDEVICE_OBJECT Bus::LowerDeviceObject() const { return core_->PhysicalDevice(); }

bool Bus::SetTraceFile(const std::string& path) { return core_->Trace().OpenFile(path); }

void Bus::SetTraceSink(std::function<void(const std::string& line)> sink) { core_->Trace().SetSink(std::move(sink)); }

void Bus::Disconnect() { core_->Disconnect(); }

bool Bus::IsConnected() const { return core_->IsConnected(); }

int Bus::PendingRequests() const { return core_->PendingRequests(); }

}  // namespace host::usb
