/*
 * Entry point of the benchmark binary: benchMain either runs one cold case or the benchmark
 * runner.
 */
#include "bench/Measure.h"

int main(int argc, char** argv)
{
    return marlux::bench::benchMain(argc, argv);
}
