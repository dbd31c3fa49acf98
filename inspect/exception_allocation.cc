// Nothing in the inspector catches: when the heap runs out, the exception thrown ends the run by
// std::terminate, which aborts without a word (silent_terminate.cc). libstdc++'s allocation of
// the exception object comes with an emergency pool for when the heap is exhausted, which its
// static initialiser allocates at every start (about 73 KiB, the process's first heap block),
// for a catch that never comes. These definitions take the place of libstdc++'s, which the
// linker then leaves in its archive (were anything to need it, the duplicate definitions would
// stop the link): allocating an exception ends the program there, as throwing it would have.
// Nothing else changes: no handler would have run, and no destructor, since an exception nobody
// catches unwinds nothing.
#include <cstddef>
#include <exception>

#if defined(__GLIBCXX__)
extern "C" {

void* __cxa_allocate_exception(std::size_t) noexcept { std::terminate(); }
void __cxa_free_exception(void*) noexcept { std::terminate(); }
void* __cxa_allocate_dependent_exception() noexcept { std::terminate(); }
void __cxa_free_dependent_exception(void*) noexcept { std::terminate(); }

}  // extern "C"
#endif
