// Linked into every fuzz target: a request for more than 256 MiB fails like an exhausted
// allocator (null), so a damaged header that declares gigabytes ends in the reader's
// out-of-memory path instead of taking the machine's memory or stopping the run.

extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=256";
}
