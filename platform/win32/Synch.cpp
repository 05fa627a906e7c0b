#include "platform/win32/Synch.h"

#include "platform/win32/HostCalls.h"

void Sleep(DWORD milliseconds)
{
    platform::win32::withClock([milliseconds](platform::win32::ClockHost& clock) { clock.sleep(milliseconds); });
}
