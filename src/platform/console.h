// Standard streams of the command-line tool: bytes pass unchanged (no CRLF translation) and
// UTF-8 shows correctly in a console.
#pragma once
#include <string>
#include <vector>

namespace velmora::platform {

void SetUpConsoleStreams();

// The program's arguments as UTF-8 (on Windows read from the wide command line, since argv
// there is in the ANSI code page and loses characters).
std::vector<std::string> CommandLineUtf8(int argc, char** argv);

}  // namespace velmora::platform
