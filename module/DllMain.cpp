// Entry routine of protoreg.dll.
//
// The library keeps no module-wide state: every CMultiUser owns its lists and
// objects share nothing, and there is no host class library to register with
// on load or to leave on unload. So there is nothing to set up or tear down:
// every loader notification (process and thread attach and detach, and any
// other) succeeds and does nothing else.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/) {
    return TRUE;
}
