// The thread checker's own settings for the executable it is linked into: an allocation
// too large to make is answered with none, as the C++ runtime answers it, rather than
// aborting the run, so that the code's own handling of it can be tested.
extern "C" const char* __tsan_default_options() // NOLINT(bugprone-reserved-identifier): the checker's hook
{
    return "allocator_may_return_null=1";
}
