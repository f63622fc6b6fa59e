/* A DLL that another process puts beside a wizard: loaded, it appends its host's module path to
   the file that BAIT_FILE names, and does nothing else. */
#include <windows.h>
#include <stdio.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    char file[MAX_PATH], host[MAX_PATH];
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        DWORD n = GetEnvironmentVariableA("BAIT_FILE", file, sizeof file);
        if (n && n < sizeof file) {
            FILE *f = fopen(file, "a");
            DWORD m = GetModuleFileNameA(NULL, host, sizeof host);
            if (f) {
                fprintf(f, "loaded by %.*s\n", (int)(m < sizeof host ? m : 0), host);
                fclose(f);
            }
        }
    }
    return TRUE;
}
