// The program's entry point; the tool lives in libmarlux beside it.
#include "marlux/Exports.h"

int main(int argc, char** argv)
{
    return marluxProgramMain(argc, argv);
}
