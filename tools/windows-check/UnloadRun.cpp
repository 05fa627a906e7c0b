// Run under Wine by the Windows check: a host program that loads libmarlux.dll, runs the
// tool through its entry (which looks up the program's folder), lets the library go and
// checks that it is gone. A reference the tool took to its own module would keep it
// loaded in its host.
//   marlux-unload-run LIBRARY
// Exit code 0 when the library was unloaded.
#include <iostream>

#include "platform/win32/Library.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: marlux-unload-run LIBRARY\n";
        return 2;
    }
    HMODULE library = LoadLibraryA(argv[1]);
    if (library == nullptr) {
        std::cout << "Not loaded: " << argv[1] << "\n";
        return 1;
    }
    using Entry = int (*)(int, char**);
    const auto entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(library, "mainMarlux")));
    if (entry == nullptr) {
        std::cout << "No entry mainMarlux\n";
        return 1;
    }
    char program[] = "marlux";
    char command[] = "version";
    char* words[] = {program, command, nullptr};
    const int code = entry(2, words);
    std::cout << "Exit code: " << code << "\n";
    FreeLibrary(library);
    HMODULE still = nullptr;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, argv[1], &still)) {
        std::cout << "Still loaded after FreeLibrary\n";
        return 1;
    }
    std::cout << "Unloaded\n";
    return 0;
}
