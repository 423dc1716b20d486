#pragma once

#include <cstdio>
#include <string_view>

namespace sylke {

// Writes `text` and a line feed on `stream`, with its control characters and bytes that are
// not UTF-8 shown escaped: whatever a name holds, one line stays one line and cannot rewrite
// the terminal. A stream that nobody reads any more loses the line; the run goes on.
void WriteLine(std::FILE* stream, std::string_view text);

// One trouble line "sylke: <what>" on standard error. The run that writes it counts it.
void WriteTroubleLine(std::string_view what);

// The verdict line (its own line end included) on standard output, where it is the last line,
// and the exit status it goes with. Said once: a later call writes nothing.
void WriteVerdictLine(std::string_view line, int status);
// The status of the verdict written, or -1 while none is.
int VerdictStatus();

}  // namespace sylke
