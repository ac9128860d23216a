// The last step of every command that writes to standard output.
#pragma once

// Flushes standard output and says whether everything written to it
// reached its reader; when not, reports "stdout: " and the reason on
// standard error. Each caller turns false into its own failure status.
[[nodiscard]] bool flush_stdout();
