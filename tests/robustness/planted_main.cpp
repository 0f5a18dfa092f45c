// A program to plant under another program's name (Cmd.exe, sqlplus.exe): when it runs it
// appends its own path to "ran.txt" beside itself, and answers as the Oracle client's
// version tool does, so a test sees both whether and which copy ran.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main() {
    char self[MAX_PATH * 2];
    DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    if (n == 0 || n >= sizeof self) return 2;
    char marker[MAX_PATH * 2 + 16];
    strcpy(marker, self);
    char* cut = strrchr(marker, '\\');
    strcpy(cut ? cut + 1 : marker, "ran.txt");
    if (FILE* f = fopen(marker, "ab")) {
        fprintf(f, "%s\n", self);
        fclose(f);
    }
    printf("SQL*Plus: Release 10.2.0.1.0 - Production\n");
    return 0;
}
