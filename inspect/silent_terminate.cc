// The inspector writes nothing but its report, on no stream, and its caller judges it by its
// exit status alone. libstdc++'s default terminate handler names the uncaught exception on
// standard error (an allocation failure ends the program that way), and it brings the C++
// demangler into the program to spell the type: about 50 KiB of text for one message. This
// definition takes the place of libstdc++'s, which the linker then leaves in its archive: the
// program still ends abnormally, by SIGABRT, and says nothing.
#include <cstdlib>
#include <exception>

#if defined(__GLIBCXX__)
namespace __gnu_cxx {

void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
#endif
