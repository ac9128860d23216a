// The numbers of the system calls a run may trap as a 32-bit x86 program
// makes them, for a suite built for x86_64 that runs such a program
// natively. Apart from the rest of the harness, whose <sys/syscall.h>
// defines the same names with the suite's own numbers.
#include "harness_calls.h"

#if defined(__x86_64__)
#include <asm/unistd_32.h>

namespace e2e {

std::vector<long> i386_call_numbers(Call call)
{
    switch (call) {
    case Call::write: return {__NR_write};
    case Call::sendfile: return {__NR_sendfile, __NR_sendfile64};
    case Call::splice: return {__NR_splice};
    case Call::copy_file_range: return {__NR_copy_file_range};
    case Call::statx: return {__NR_statx};
    case Call::name_to_handle_at: return {__NR_name_to_handle_at};
    case Call::renameat2: return {__NR_renameat2};
    }
    return {};
}

} // namespace e2e
#endif
