/*
 * Derives both time queries from the host clock; only system time adds the epoch.
 */
#include "driver/platform/kernel.h"
#include "host/kernel/clock.h"

extern "C" VOID KeQuerySystemTime(PLARGE_INTEGER CurrentTime) {
  CurrentTime->QuadPart = host::SystemTimeEpoch() + host::Now();
}

extern "C" ULONGLONG KeQueryInterruptTime(void) { return static_cast<ULONGLONG>(host::Now()); }
