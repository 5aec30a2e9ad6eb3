// What tests need to know about the system they run on, and child processes for test tools
// (openssl and the like). Implemented in test_os_linux.cpp / test_os_windows.cpp.
#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velmora::test {

bool IsWindowsBuild();
bool RunningUnderWine();

// Linux: a TCP connection whose local end is 127.0.0.1:port waits in TIME_WAIT (from
// /proc/net/tcp). Windows: always false (not looked up there).
bool HasTimeWaitOnLocalPort(int port);

// Plants a symbolic link to a file (Windows: without privileges where the system allows that);
// false where links cannot be made.
bool MakeFileLink(const std::filesystem::path& target, const std::filesystem::path& link);

// Makes a FIFO (named pipe) at path; false where the system has none (Windows).
bool MakeFifo(const std::filesystem::path& path);

// The absolute path of an executable found on PATH, or empty.
std::string FindProgram(const std::string& name);

// Runs argv[0] (an absolute path) with the arguments, without a shell, output discarded (or, when
// output is given, standard output written to that file); waits up to timeout_ms and kills it
// after that. The exit code, or -1 when it could not run or was killed. Where test tools cannot
// be started (the Windows build) it returns -1.
int RunTool(const std::vector<std::string>& argv, int timeout_ms, const std::filesystem::path& output = {});

// Runs work on a new thread whose stack is stack_bytes (a Windows thread's default is 1 MiB) and
// joins it. False when no such thread could be started.
bool RunOnThreadWithStack(size_t stack_bytes, const std::function<void()>& work);

// A tool left running in the background; killed and reaped by Stop() or the destructor.
class ToolProcess {
 public:
  ToolProcess() = default;
  ~ToolProcess() { Stop(); }
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;
  bool Start(const std::vector<std::string>& argv);
  bool Running();
  void Stop();

 private:
  long pid_ = -1;
};

// A pipe whose write end this process holds open as inheritable (on Linux, without
// close-on-exec): what any child started meanwhile would keep when inheritance is not limited.
class InheritablePipe {
 public:
  InheritablePipe();
  ~InheritablePipe();
  InheritablePipe(const InheritablePipe&) = delete;
  InheritablePipe& operator=(const InheritablePipe&) = delete;
  bool Valid() const;
  void CloseWriteEnd();
  // True once the read end reports end of stream (no holder of the write end left), polled for
  // at most timeout_ms.
  bool ReadEndClosedWithin(int timeout_ms);

 private:
  long read_ = -1;
  long write_ = -1;
};

// While it lives, this process has no standard input (Windows: the standard input handle is
// null, as in a program without a console; Linux: descriptor 0 is closed).
class NoStandardInput {
 public:
  NoStandardInput();
  ~NoStandardInput();
  NoStandardInput(const NoStandardInput&) = delete;
  NoStandardInput& operator=(const NoStandardInput&) = delete;

 private:
  long saved_ = -1;
};

}  // namespace velmora::test
